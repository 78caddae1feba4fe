#include "cli/WatchCommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/FileCheck.h"
#include "core/report/ResultLines.h"
#include "fileops/UniqueFd.h"
#include "files/FolderWatch.h"
#include "store/ResultStore.h"

namespace fs = std::filesystem;

namespace quindle {

namespace {

using Clock = FolderWatch::Clock;

// Where the watch stands: whether every line so far was OK, and the error that stopped the output.
struct Tally {
    bool allOk = true;
    int writeError = 0;
};

bool signalWaiting(int signalFd)
{
    pollfd pfd{signalFd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

bool print(const std::string& line, Tally& tally)
{
    if (quindle::printLine(line)) return true;
    tally.writeError = errno;
    return false;
}

// An ERROR line for a watched folder, in the form of a file that could not be read.
bool printError(const std::string& path, const std::string& error, const WatchSettings& settings, Tally& tally)
{
    tally.allOk = false;
    CheckedFile unreadable;
    unreadable.error = error;
    unreadable.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
    return print(resultLine(path, unreadable, settings.json, unreadable.checkedAt), tally);
}

// Checks the files that landed together, `jobs` at a time, and prints each line in the order they settled. A
// Ctrl+C between two lines ends the batch there: the files checked are reported whole, the rest are not started.
void checkBatch(const std::vector<fs::path>& files, const Options& options, const WatchSettings& settings,
                ResultStore* store, int signalFd, Tally& tally)
{
    struct Slot {
        bool ready = false;
        CheckedFile outcome;
    };
    std::vector<Slot> slots(files.size());
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            CheckedFile outcome = checkFile(files[i], options, store, false);
            const std::lock_guard lock(mutex);
            slots[i] = {true, std::move(outcome)};
            readyChanged.notify_all();
        }
    };
    const unsigned cores = settings.jobs ? settings.jobs : std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = static_cast<unsigned>(std::clamp<std::size_t>(files.size(), 1, cores));
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);

    for (std::size_t i = 0; i < files.size(); ++i) {
        CheckedFile outcome;
        {
            std::unique_lock lock(mutex);
            readyChanged.wait(lock, [&] { return slots[i].ready; });
            outcome = std::move(slots[i].outcome);
        }
        if (!resultOk(outcome)) tally.allOk = false;
        if (!print(resultLine(files[i].string(), outcome, settings.json, static_cast<std::int64_t>(std::time(nullptr))),
                   tally) ||
            signalWaiting(signalFd)) {
            next = files.size();  // the workers take no further file
            break;
        }
    }
    for (std::thread& worker : workers) worker.join();
}

// SIGINT and SIGTERM are read from a descriptor the watch waits on beside inotify's, so that Ctrl+C ends the
// watch between two lines, never inside one. Blocked before any thread starts, so no check thread takes them.
harbrook::fileops::UniqueFd takeTerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return harbrook::fileops::UniqueFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
}

int pollTimeout(const std::optional<Clock::duration>& wait)
{
    if (!wait) return -1;  // nothing settling: sleep until an event or a signal
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

}  // namespace

int runWatchCommand(const WatchSettings& settings)
{
    const harbrook::fileops::UniqueFd signals = takeTerminationSignals();
    if (!signals) {
        std::fprintf(stderr, "quindle: cannot watch: %s\n", std::strerror(errno));
        return 1;
    }
    FolderWatch watch(settings.recursive, FolderWatch::kSettleTime);
    if (watch.error()) {
        std::fprintf(stderr, "quindle: cannot watch: %s\n", watch.error().message().c_str());
        return 1;
    }
    Tally tally;
    for (const std::string& folder : settings.folders) {
        std::error_code ec;
        std::string error;
        if (!fs::is_directory(folder, ec))
            error = ec ? ec.message() : (fs::exists(folder, ec) ? "Not a folder" : "No such file or directory");
        else if (const std::error_code watchError = watch.addRoot(folder))
            error = watchError.message();
        if (error.empty()) continue;
        if (!printError(folder, error, settings, tally)) return notWritten(tally.writeError);
    }
    if (watch.rootsWatched() == 0) return 1;
    // Scripts and tests wait for this line: from here on, every file that lands is reported.
    std::fprintf(stderr, "quindle: watching %zu folder%s; Ctrl+C ends\n", watch.rootsWatched(),
                 watch.rootsWatched() == 1 ? "" : "s");

    // Results go to the store as they come, so that a later --check or the window takes them as they are.
    // A watch runs long: the whole store is checked for damage once, as for a scan of many files.
    const std::unique_ptr<ResultStore> store = openResultStore(SIZE_MAX);
    Options options;
    options.deep = settings.deep;
    for (;;) {
        pollfd fds[2] = {{watch.descriptor(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollTimeout(watch.untilNextDue(Clock::now())));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "quindle: the watch failed: %s\n", std::strerror(errno));
            tally.allOk = false;
            break;
        }
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & POLLIN) watch.readEvents(Clock::now());

        std::vector<fs::path> landed;
        for (const WatchReport& report : watch.takeReports(Clock::now())) {
            if (report.kind == WatchReport::Kind::FileLanded) {
                landed.push_back(report.path);
            } else if (report.kind == WatchReport::Kind::FolderGone) {
                if (!printError(report.path.string(), report.message, settings, tally)) break;
            } else {
                std::fprintf(stderr, "quindle: %s%s%s\n", displayName(report.path.string()).c_str(),
                             report.path.empty() ? "" : ": ", report.message.c_str());
            }
        }
        if (tally.writeError == 0 && !landed.empty()) {
            checkBatch(landed, options, settings, store.get(), signals.get(), tally);
            if (store) store->flush();
        }
        if (tally.writeError != 0) break;
        if (watch.rootsWatched() == 0) {
            std::fputs("quindle: no watched folder is left\n", stderr);
            break;
        }
        if (signalWaiting(signals.get())) break;
    }
    std::fflush(stdout);
    if (store) {
        store->flush();
        if (const std::string warning = store->takeWarning(); !warning.empty())
            std::fprintf(stderr, "quindle: %s\n", displayName(warning).c_str());
    }
    if (tally.writeError != 0) return notWritten(tally.writeError);
    return tally.allOk ? 0 : 1;
}

}  // namespace quindle
