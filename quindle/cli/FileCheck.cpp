#include "cli/FileCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/report/FindingKinds.h"
#include "store/ResultStore.h"

namespace quindle {

namespace fs = std::filesystem;

fs::path storedPath(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

CheckedFile checkFile(const fs::path& path, const Options& options, ResultStore* store, bool fresh)
{
    CheckedFile checked;
    const CheckKind kind = options.deep ? CheckKind::Deep : CheckKind::Structure;
    const fs::path key = store ? storedPath(path) : fs::path();
    if (store && !fresh) {
        // The name's status now; the result was tied to the status of the descriptor the check read.
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0) {
            if (auto remembered = store->lookup(key, FileState::of(status), kind)) {
                checked.readable = true;
                checked.report = std::move(remembered->report);
                checked.checkedAt = remembered->checkedAt;
                checked.remembered = true;
                return checked;
            }
        } else if (errno == ENOENT) {
            store->forget(key);
        }
    }
    struct stat read {};
    Options withStatus = options;
    withStatus.checkedStatus = &read;
    checked.readable = analyzeFile(path, withStatus, checked.report, checked.error);
    checked.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
    // A stopped check fails; a file that changed while it was read has no verdict of its own to remember.
    if (store && checked.readable && !checked.report.stopped && !hasFinding(checked.report, kind::Changed))
        store->save(key, FileState::of(read), kind, checked.report, checked.checkedAt);
    return checked;
}

}  // namespace quindle
