#include "window/ScanJob.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "files/Mp3Listing.h"
#include "store/ResultStore.h"
#include "store/StoredCheck.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

constexpr auto kBatchInterval = std::chrono::milliseconds(100);

ScanResult scanResultOf(const fs::path& path, CheckedFile checked)
{
    ScanResult result;
    result.path = path;
    result.readable = checked.readable;
    result.error = std::move(checked.error);
    result.report = std::move(checked.report);
    result.checkedAt = checked.checkedAt;
    result.remembered = checked.remembered;
    return result;
}

}  // namespace

std::vector<fs::path> collectMp3Files(const fs::path& folder, bool recursive, std::string& error,
                                      const std::atomic<bool>* stop)
{
    std::vector<fs::path> files;
    for (ListedPath& listed : listMp3Files(folder, recursive, stop)) {
        if (!listed.folderError)
            files.push_back(std::move(listed.path));
        else if (error.empty())
            error = listed.path.string() + ": " + listed.folderError.message();
    }
    return files;
}

// What the threads of one scan share. The checks push their results; the scan's own worker hands them to the window
// in batches.
struct ScanJob::Run {
    fs::path folder;
    Options options;
    bool listFolder = true;
    bool recursive = false;
    bool fresh = false;  // check every file again, remembered or not
    std::vector<fs::path> files;
    std::atomic<std::size_t> next{0};

    std::mutex mutex;  // guards what follows
    std::condition_variable checked;
    std::vector<ScanResult> pending;
    unsigned checking = 0;  // threads still taking files
};

ScanJob::ScanJob(QObject* parent) : QObject(parent) {}

// Never waits: the workers own their share of the scan and end on their own.
ScanJob::~ScanJob() = default;

void ScanJob::cancel()
{
    if (!m_running) return;
    m_work.stop();
    m_running = false;
    emit finished(true);
}

void ScanJob::start(const fs::path& folder, bool deep, bool recursive)
{
    auto run = std::make_shared<Run>();
    run->folder = folder;
    run->options.deep = deep;
    run->recursive = recursive;
    launch(run);
}

void ScanJob::check(std::vector<fs::path> files, bool deep, bool fresh)
{
    auto run = std::make_shared<Run>();
    run->options.deep = deep;
    run->fresh = fresh;
    run->listFolder = false;
    run->files = std::move(files);
    launch(run);
}

void ScanJob::launch(const std::shared_ptr<Run>& run)
{
    run->options.checkpoint = m_checkpoint;
    ++m_generation;
    m_running = true;
    // The worker holds its own share of the scan, so the window may abandon it at any time; whatever an abandoned
    // scan still hands over is dropped.
    m_work.start([run, job = this](const WorkTicket& ticket) { runInBackground(*run, ticket, job); });
}

void ScanJob::finish()
{
    m_running = false;
    emit finished(false);
}

void ScanJob::runInBackground(Run& run, const WorkTicket& ticket, ScanJob* job)
{
    const std::atomic<bool>& stop = ticket.stopFlag();
    run.options.stop = &stop;
    // Listing a large folder tree takes time of its own, so it happens on the worker side too.
    std::string error;
    bool missing = false;
    if (run.listFolder) {
        try {
            std::error_code ec;
            missing = !fs::exists(run.folder, ec) && !ec;
            run.files = collectMp3Files(run.folder, run.recursive, error, &stop);
        } catch (const std::exception& e) {
            // Out of memory on an enormous tree: what was found so far is dropped, the window goes on.
            run.files.clear();
            error = e.what();
        }
    }
    // Opened after the listing, so that a scan of an empty folder costs nothing more.
    std::string storeWarning;
    std::unique_ptr<ResultStore> store;
    // A file or two that landed in a watched folder are checked without reading the whole store for damage first.
    if (!run.files.empty() && !stop)
        store = ResultStore::open(ResultStore::defaultLocation(), storeWarning,
                                  ResultStore::verificationFor(run.files.size()));
    // The remembered results first, in one read of the store before any check starts, as on the command line: an
    // unchanged tree then costs about a stat walk, and the workers only get the files that need a check. They wait
    // in `pending` and reach the window after the listing.
    std::vector<char> taken(run.files.size(), 0);
    if (store && !run.fresh) {
        store->beginReading();
        for (std::size_t i = 0; i < run.files.size() && !stop; ++i) {
            try {
                if (auto remembered = rememberedResult(run.files[i], run.options, *store)) {
                    ScanResult result = scanResultOf(run.files[i], std::move(*remembered));
                    const std::lock_guard lock(run.mutex);
                    run.pending.push_back(std::move(result));
                    taken[i] = 1;
                }
            } catch (const std::exception&) {
                // Out of memory: the file is simply checked.
            }
        }
        store->endReading();
    }
    // The bytes still to read, for the time left: a remembered file is never read.
    quint64 bytes = 0;
    for (std::size_t i = 0; i < run.files.size() && !stop; ++i) {
        if (taken[i]) continue;
        std::error_code ec;
        const auto size = fs::file_size(run.files[i], ec);
        if (!ec) bytes += size;
    }
    ticket.deliver([job, count = qsizetype(run.files.size()), bytes, error = QString::fromStdString(error), missing] {
        emit job->listed(count, bytes, error, missing);
    });
    const auto warn = [&ticket, job](const std::string& message) {
        if (!message.empty())
            ticket.deliver([job, text = QString::fromStdString(message)] { emit job->storeWarning(text); });
    };
    warn(storeWarning);
    const auto work = [&run, &stop, &taken, store = store.get()] {
        while (!stop) {
            const std::size_t index = run.next++;
            if (index >= run.files.size()) break;
            if (taken[index]) continue;
            ScanResult result;
            result.path = run.files[index];
            try {
                // Looked up already, before the checks began: not looked up again (fresh), only checked and saved.
                result = scanResultOf(run.files[index], checkFile(run.files[index], run.options, store, true));
            } catch (const std::exception& e) {
                // A failure on one file (out of memory on a huge one) must not end the whole scan.
                result.readable = false;
                result.error = e.what();
            }
            // A check cut short by the stop flag belongs to an abandoned scan: nobody reads it.
            if (stop) break;
            const std::lock_guard lock(run.mutex);
            run.pending.push_back(std::move(result));
        }
        {
            const std::lock_guard lock(run.mutex);
            --run.checking;
        }
        run.checked.notify_all();
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto threads = unsigned(std::min<std::size_t>(cores, std::max<std::size_t>(run.files.size(), 1)));
    std::vector<std::thread> checks;
    run.checking = threads;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            checks.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than cores to be had: the ones started take every file between them.
            const std::lock_guard lock(run.mutex);
            run.checking -= threads - i;
            break;
        }
    }
    if (checks.empty()) {
        run.checking = 1;
        work();
    }
    // What the checks found since the last time goes to the window in one batch, every 100 ms.
    bool done = false;
    while (!done) {
        std::vector<ScanResult> batch;
        {
            std::unique_lock lock(run.mutex);
            run.checked.wait_for(lock, kBatchInterval, [&] { return run.checking == 0; });
            done = run.checking == 0;
            batch.swap(run.pending);
        }
        if (!batch.empty()) ticket.deliver([job, batch = std::move(batch)] { emit job->resultsReady(batch); });
    }
    for (std::thread& check : checks) check.join();
    if (store) {
        // Files gone from the folder just listed are forgotten; a stopped scan may not have listed it all.
        if (run.listFolder && !stop) {
            std::unordered_set<std::string> present;
            for (const fs::path& file : run.files) present.insert(storedPath(file).native());
            store->forgetMissing(storedPath(run.folder), present);
        }
        store->flush();
        warn(store->takeWarning());
        store.reset();
    }
    if (!stop) ticket.deliver([job] { job->finish(); });
}

}  // namespace quindle::window
