#include "cli/FileCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/report/ResultLines.h"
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
    struct stat read {};
    Options withStatus = options;
    withStatus.checkedStatus = &read;
    checked.readable = analyzeFile(path, withStatus, checked.report, checked.error);
    checked.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
    // A check that ended early (stopped, or the file changed while it was read) has no verdict of its own to
    // remember.
    if (store && checked.readable && checked.report.endedEarly == EndedEarly::No)
        store->save(storedPath(path), FileState::of(read), kind, checked.report, checked.checkedAt);
    return checked;
}

std::unique_ptr<ResultStore> openResultStore(std::size_t files)
{
    // Checking the whole store costs about a microsecond per remembered result: nothing beside a scan, more than
    // the check itself for a file or two.
    constexpr std::size_t kFewFiles = 8;
    const auto verification = files > kFewFiles ? ResultStore::Verification::Whole : ResultStore::Verification::Light;
    std::string warning;
    auto store = ResultStore::open(ResultStore::defaultLocation(), warning, verification);
    if (!warning.empty()) std::fprintf(stderr, "quindle: %s\n", displayName(warning).c_str());
    return store;
}

std::string resultLine(const std::string& path, const CheckedFile& checked, bool json, std::int64_t now)
{
    if (!checked.readable)
        return json ? withCheckedAt(jsonErrorLine(path, checked.error), checked.checkedAt)
                    : textErrorLine(path, checked.error);
    if (json) return withCheckedAt(jsonLine(path, checked.report), checked.checkedAt);
    std::string line = textLine(path, checked.report);
    if (checked.remembered) line += " (" + checkedAgo(checked.checkedAt, now) + ")";
    return line;
}

bool resultOk(const CheckedFile& checked)
{
    return checked.readable && checked.report.verdict == Verdict::Ok;
}

}  // namespace quindle
