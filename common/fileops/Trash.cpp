#include "fileops/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "fileops/FileCalls.h"
#include "fileops/FileOperations.h"
#include "fileops/FreeName.h"
#include "fileops/UniqueFd.h"

namespace fs = std::filesystem;

namespace harbrook::fileops {

namespace {

constexpr mode_t kPrivateFolder = 0700;

std::optional<dev_t> deviceOf(const fs::path& path)
{
    struct stat details {};
    if (::stat(path.c_str(), &details) != 0) return std::nullopt;
    return details.st_dev;
}

fs::path dataHome()
{
    const char* configured = std::getenv("XDG_DATA_HOME");
    if (configured && configured[0] == '/') return configured;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local" / "share";
}

// A folder of the trash that only this user may enter; one that is a link or someone else's is
// refused, since files put there could be read or swapped by others.
bool privateFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return false;
    struct stat details {};
    return ::lstat(folder.c_str(), &details) == 0 && S_ISDIR(details.st_mode) && details.st_uid == ::geteuid();
}

bool usableTrash(const fs::path& trash)
{
    return privateFolder(trash) && privateFolder(trash / "files") && privateFolder(trash / "info");
}

// The top folder of the file system that holds `folder`.
fs::path topFolderOf(const fs::path& folder, dev_t device)
{
    fs::path top = folder;
    while (top.has_relative_path()) {
        const fs::path parent = top.parent_path();
        if (deviceOf(parent) != device) break;
        top = parent;
    }
    return top;
}

std::string percentEncoded(const std::string& bytes)
{
    std::string encoded;
    for (const unsigned char c : bytes) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            encoded += char(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Where the file goes and how its record names it.
struct TrashPlace {
    fs::path trash;
    std::string recordedPath;
};

std::optional<TrashPlace> trashFor(const fs::path& file)
{
    const fs::path absolute = fs::absolute(file).lexically_normal();
    const auto device = deviceOf(absolute.parent_path());
    if (!device) return std::nullopt;
    const fs::path home = dataHome();
    std::error_code ignored;
    fs::create_directories(home, ignored);
    if (deviceOf(home) == device && usableTrash(home / "Trash")) return TrashPlace{home / "Trash", absolute.native()};

    // Another file system: its own trash, with the path recorded from its top folder.
    const fs::path top = topFolderOf(absolute.parent_path(), *device);
    const std::string relative = absolute.lexically_relative(top).native();
    const std::string uid = std::to_string(::geteuid());
    struct stat shared {};
    const fs::path sharedTrash = top / ".Trash";
    // The administrator's shared trash counts only as the specification allows: a real folder
    // with the sticky bit, so that users cannot remove each other's files.
    if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
        usableTrash(sharedTrash / uid)) {
        return TrashPlace{sharedTrash / uid, relative};
    }
    if (usableTrash(top / (".Trash-" + uid))) return TrashPlace{top / (".Trash-" + uid), relative};
    return std::nullopt;
}

}  // namespace

TrashOutcome moveToTrash(const fs::path& file)
{
    struct stat details {};
    if (::lstat(file.c_str(), &details) != 0) return {lastError(), false, {}};
    const auto place = trashFor(file);
    if (!place) return {std::make_error_code(std::errc::operation_not_supported), true, {}};

    // The record is made first, exclusively: it reserves the name against other programs that
    // put files into the same trash at the same moment.
    const fs::path files = place->trash / "files";
    const fs::path info = place->trash / "info";
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const fs::path name = numberedName(file.filename(), attempt);
        const fs::path record = info / (name.native() + ".trashinfo");
        UniqueFd fd(::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return {lastError(), false, {}};
        }
        const std::string text =
            "[Trash Info]\nPath=" + percentEncoded(place->recordedPath) + "\nDeletionDate=" + deletionDate() + "\n";
        std::error_code error = writeAll(fd.get(), text);
        fd.reset();
        if (!error) error = MoveFile(file, files / name);
        if (error == std::errc::file_exists) {
            ::unlink(record.c_str());
            continue;
        }
        // A file saved over the name during a move across file systems leaves the older version in the trash:
        // its record stays, so that it can still be found and put back.
        if (error && error != FileOpError::ReplacedDuringMove) ::unlink(record.c_str());
        return {error, false, error ? fs::path() : files / name};
    }
    return {std::make_error_code(std::errc::file_exists), false, {}};
}

}  // namespace harbrook::fileops
