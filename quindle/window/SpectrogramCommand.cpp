#include "window/SpectrogramCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/check/Analyzer.h"
#include "core/report/ResultLines.h"
#include "core/signal/Spectrogram.h"
#include "fileops/WholeFile.h"
#include "window/SpectrogramImage.h"

namespace fs = std::filesystem;

namespace quindle {

namespace {

// Wide enough to tell a cut at 16 kHz from one at 17, tall enough to read the scale every 2 kHz.
constexpr int kWidth = 1000;
constexpr int kHeight = 400;

int fail(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "quindle: %s: %s\n", displayName(path).c_str(), displayName(reason).c_str());
    return 1;
}

// Into a new file beside the target that takes its name only when whole and on disk: the target is the whole
// picture or what it was before, never half of one. A new picture gets the permissions of any new file (0666 less
// the umask, applied by the system). Empty on success, else the reason.
std::string writeWhole(const fs::path& target, const QByteArray& bytes)
{
    harbrook::fileops::WholeFileRules rules;
    rules.hiddenPrefix = ".quindle-picture-";
    const std::error_code error = harbrook::fileops::writeWholeFile(
        target, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), rules);
    return error ? error.message() : std::string();
}

bool hasPngExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png";
}

}  // namespace

int writeSpectrogramPicture(int& argc, char** argv, const std::string& file, const std::string& target)
{
    // Writing the picture over the file it shows would destroy the file (a slip of the shell's completion).
    std::error_code sameError;
    if (fs::equivalent(file, target, sameError))
        return fail(target, "this is the file to draw; the picture would replace it");
    // The deep check first, so that the picture can mark where an earlier encode cut the audio.
    Options deep;
    deep.deep = true;
    Report report;
    std::string error;
    if (!analyzeFile(file, deep, report, error)) return fail(file, error);
    const int lineError = printLine(textLine(file, report)) ? 0 : errno;

    // Fonts for the scales need a platform, not a display: the picture is drawn the same with or without one.
    // Qt's own notes (no XDG_RUNTIME_DIR for root, say) are not the user's business on this command's stderr.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    const QGuiApplication app(argc, argv);
    SpectrogramOptions options;
    options.columns = window::spectrogramPlotArea({kWidth, kHeight}).width();
    Spectrogram spectrogram;
    if (!spectrogramOfFile(file, options, spectrogram, error)) return fail(file, error);
    const QByteArray png =
        window::pngBytes(window::spectrogramImage(spectrogram, {kWidth, kHeight}, report.transcodeCutHz));
    if (png.isEmpty()) return fail(target, "the picture could not be made");
    if (const std::string failure = writeWhole(target, png); !failure.empty()) return fail(target, failure);
    // A viewer that goes by the name would be puzzled by PNG bytes under another one, so the user hears of it.
    if (!hasPngExtension(target))
        std::fprintf(stderr, "quindle: %s: written as a PNG picture, whatever its name says\n",
                     displayName(target).c_str());
    if (lineError != 0) return notWritten(lineError);
    // The picture is what was asked for; whether the file is good is --check's answer.
    return 0;
}

}  // namespace quindle
