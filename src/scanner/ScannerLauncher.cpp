#include "scanner/ScannerLauncher.h"

#include "model/FileOperations.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace harbrook {
namespace {

constexpr int kErrorOk = 16;
constexpr mode_t kOwnerOnlyProgram = 0700;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Closes a descriptor however the function leaves.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

bool holdsExactly(const std::filesystem::path& file, const QByteArray& bytes)
{
    Descriptor in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    struct stat details {};
    if (in.fd < 0 || ::fstat(in.fd, &details) != 0 || !S_ISREG(details.st_mode)) return false;
    if (details.st_size != bytes.size() || (details.st_mode & 0777) != kOwnerOnlyProgram) return false;
    if (details.st_uid != ::geteuid()) return false;
    QByteArray content(bytes.size(), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(in.fd, content.data() + done, static_cast<std::size_t>(content.size() - done));
        if (got <= 0) return false;
        done += got;
    }
    return content == bytes;
}

std::error_code writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        done += written;
    }
    return {};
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

    std::string temporary = (folder / ".quindle-XXXXXX").native();
    Descriptor out{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (out.fd < 0) return lastError();
    error = writeAll(out.fd, bytes);
    if (!error && ::fchmod(out.fd, kOwnerOnlyProgram) != 0) error = lastError();
    if (!error && ::fsync(out.fd) != 0) error = lastError();
    if (!error && ::rename(temporary.c_str(), destination.c_str()) != 0) error = lastError();
    if (error) ::unlink(temporary.c_str());
    return error;
}

std::error_code ExtractResourceFile(int id, const std::filesystem::path& destination)
{
    const QByteArray bytes = carriedResource(id);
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
    if (platform.raiseScanner(model.CurrentFolder)) return;
    if (!platform.startProgram(program, {model.CurrentFolder.native()})) {
        showError(platform, u"The Quindle scanner could not be started from " + quoted(program) + u".");
    }
}

}  // namespace harbrook
