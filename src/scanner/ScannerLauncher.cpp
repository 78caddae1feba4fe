/*
 * Puts the Quindle scanner program, carried as a Qt resource, into a data folder and starts it on
 * the current folder. writeProgramFile rewrites the file unless holdsExactly finds the same bytes
 * already there, owned by this user with mode 0700. cmdFake_Click runs that check before every
 * start, then asks the platform to raise an open scanner, and starts a new one only when none
 * answers.
 */
#include "scanner/ScannerLauncher.h"

#include "fileops/UniqueFd.h"
#include "fileops/WholeFile.h"
#include "model/FileErrorText.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace harbrook {
namespace {

constexpr int kErrorOk = MessageStyle::Ok | MessageStyle::Error;
constexpr mode_t kOwnerOnlyProgram = 0700;

bool holdsExactly(const std::filesystem::path& file, const QByteArray& bytes)
{
    // O_NOFOLLOW makes a symbolic link at the destination fail to open, and O_NONBLOCK keeps a
    // FIFO from blocking the open. Either way the answer is false and the file is written anew.
    const fileops::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat details {};
    if (!in || ::fstat(in.get(), &details) != 0 || !S_ISREG(details.st_mode)) return false;
    if (details.st_size != bytes.size() || (details.st_mode & 0777) != kOwnerOnlyProgram) return false;
    if (details.st_uid != ::geteuid()) return false;
    QByteArray content(bytes.size(), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(in.get(), content.data() + done, static_cast<std::size_t>(content.size() - done));
        // A file that shrank or fails to read counts as different.
        if (got <= 0) return false;
        done += got;
    }
    return content == bytes;
}

void showError(Platform& platform, const QString& text)
{
    platform.messageBox(MessageBoxSpec::fromStyle(text, kErrorOk, applicationTitle()));
}

QString quoted(const std::filesystem::path& path)
{
    return u"\"" + QString::fromStdString(path.native()) + u"\"";
}

}  // namespace

QByteArray carriedResource(int id)
{
    QFile resource(u":/CUSTOM/" + QString::number(id));
    // A missing resource reads as empty, which callers treat the same as no such file.
    if (!resource.open(QIODevice::ReadOnly)) return {};
    return resource.readAll();
}

const char* scannerProgramName()
{
#ifdef Q_OS_WIN
    return "Quindle.exe";
#else
    return "quindle";
#endif
}

std::error_code writeProgramFile(const QByteArray& bytes, const std::filesystem::path& destination)
{
    if (holdsExactly(destination, bytes)) return {};
    std::error_code error;
    const std::filesystem::path folder = destination.parent_path();
    std::filesystem::create_directories(folder, error);
    if (error) return error;

    // Written whole and flushed before it takes the name, so a start never runs half a program.
    fileops::WholeFileRules rules;
    rules.mode = kOwnerOnlyProgram;
    rules.hiddenPrefix = ".quindle-";
    return fileops::writeWholeFile(destination,
                                   std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), rules);
}

std::error_code ExtractResourceFile(int id, const std::filesystem::path& destination)
{
    const QByteArray bytes = carriedResource(id);
    // An empty resource is reported as missing rather than written as an empty program.
    if (bytes.isEmpty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    return writeProgramFile(bytes, destination);
}

void cmdFake_Click(Platform& platform, const FolderModel& model, const QByteArray& carried,
                   const std::filesystem::path& dataFolder)
{
    const std::filesystem::path program = dataFolder / scannerProgramName();
    // Checked before every start: a changed or replaced file is never run.
    if (const std::error_code error = carried.isEmpty() ? std::make_error_code(std::errc::no_such_file_or_directory)
                                                        : writeProgramFile(carried, program)) {
        showError(platform, u"The Quindle scanner could not be written to " + quoted(program) + u".\r\n" +
                                fileops::describeError(error));
        return;
    }
    // An open scanner is switched to the folder instead of a second one being started; the program
    // file was still checked first.
    if (platform.raiseScanner(model.CurrentFolder)) return;
    // The folder goes as one argument, its bytes unchanged.
    if (!platform.startProgram(program, {model.CurrentFolder.native()})) {
        showError(platform, u"The Quindle scanner could not be started from " + quoted(program) + u".");
    }
}

}  // namespace harbrook
