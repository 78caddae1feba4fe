#include "store/StoredCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "files/LossRecord.h"
#include "store/ResultStore.h"

namespace quindle {

namespace fs = std::filesystem;

fs::path storedPath(const fs::path& path)
{
    if (path.is_absolute()) return path.lexically_normal();
    // Quindle never changes its working folder: asked once, not once per file of a large scan.
    static const fs::path workingFolder = [] {
        std::error_code ec;
        return fs::current_path(ec);
    }();
    return (workingFolder.empty() ? path : workingFolder / path).lexically_normal();
}

namespace {

CheckKind kindOf(const Options& options)
{
    return options.deep ? CheckKind::Deep : CheckKind::Structure;
}

}  // namespace

std::optional<CheckedFile> rememberedResult(const fs::path& path, const Options& options, ResultStore& store)
{
    // The name's status now; the result was tied to the status of the descriptor the check read.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) store.forget(storedPath(path));
        return std::nullopt;
    }
    auto remembered = store.lookup(storedPath(path), FileState::of(status), kindOf(options));
    if (!remembered) return std::nullopt;
    CheckedFile checked;
    checked.readable = true;
    checked.report = std::move(remembered->report);
    checked.checkedAt = remembered->checkedAt;
    checked.remembered = true;
    return checked;
}

CheckedFile checkFile(const fs::path& path, const Options& options, ResultStore* store, bool fresh)
{
    if (store && !fresh)
        if (auto remembered = rememberedResult(path, options, *store)) return std::move(*remembered);
    CheckedFile checked;
    const CheckKind kind = kindOf(options);
    struct timespec began {};
    ::clock_gettime(CLOCK_REALTIME, &began);
    struct stat read {};
    Options withStatus = options;
    withStatus.checkedStatus = &read;
    checked.readable = analyzeFile(path, withStatus, checked.report, checked.error);
    // Audio a repair could not bring back is told by its record in a Quarantine folder, not by the file.
    if (checked.readable && checked.report.endedEarly == EndedEarly::No) addRecordedMissingAudio(path, checked.report);
    checked.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
    // A check that ended early (stopped, or the file changed while it was read) has no verdict of its own to
    // remember; nor has one of a file changed so shortly before the check began that a write after it could
    // leave the file with the very same times (a torrent's last piece, on a file system of whole seconds).
    const FileState state = FileState::of(read);
    const std::int64_t beganNs = static_cast<std::int64_t>(began.tv_sec) * 1'000'000'000 + began.tv_nsec;
    if (store && checked.readable && checked.report.endedEarly == EndedEarly::No && changedSafelyBefore(state, beganNs))
        store->save(storedPath(path), state, kind, checked.report, checked.checkedAt);
    return checked;
}

}  // namespace quindle
