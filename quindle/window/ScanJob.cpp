#include "window/ScanJob.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "files/Mp3Listing.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

constexpr auto kBatchInterval = std::chrono::milliseconds(100);

// Every scan thread of the process, abandoned scans' included, so that a program about to exit
// can give them a moment to end instead of pulling the memory from under them.
struct WorkerCount {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;

    void enter()
    {
        const std::lock_guard lock(mutex);
        ++running;
    }
    void leave()
    {
        {
            const std::lock_guard lock(mutex);
            --running;
        }
        changed.notify_all();
    }
};

WorkerCount& workerCount()
{
    static WorkerCount count;
    return count;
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

// What the workers of one scan share with the window's side. Only the window's side reads it, and
// only while it is the current scan.
struct ScanJob::Run {
    fs::path folder;
    Options options;
    bool listFolder = true;
    bool recursive = false;
    std::vector<fs::path> files;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};

    std::mutex mutex;  // guards what follows
    bool listed = false;
    bool listReported = false;
    qsizetype count = 0;
    quint64 bytes = 0;
    std::string error;
    bool folderMissing = false;
    std::vector<ScanResult> pending;
    bool done = false;
};

ScanJob::ScanJob(QObject* parent) : QObject(parent)
{
    m_collector.setInterval(kBatchInterval);
    connect(&m_collector, &QTimer::timeout, this, &ScanJob::collect);
}

// Never waits: the workers own their share of the scan and end on their own.
ScanJob::~ScanJob()
{
    if (m_run) m_run->cancelled = true;
}

CountedWorker::CountedWorker()
{
    workerCount().enter();
}

CountedWorker::~CountedWorker()
{
    workerCount().leave();
}

bool ScanJob::waitForAllWorkers(std::chrono::milliseconds timeout)
{
    WorkerCount& count = workerCount();
    std::unique_lock lock(count.mutex);
    return count.changed.wait_for(lock, timeout, [&] { return count.running == 0; });
}

void ScanJob::startWorker(std::function<void()> work)
{
    workerCount().enter();
    std::thread([work = std::move(work)] {
        work();
        workerCount().leave();
    }).detach();
}

void ScanJob::abandon()
{
    if (m_run) m_run->cancelled = true;
    m_run.reset();
    m_collector.stop();
}

void ScanJob::cancel()
{
    if (!m_run) return;
    abandon();
    emit finished(true);
}

void ScanJob::start(const fs::path& folder, bool deep, bool recursive)
{
    auto run = std::make_shared<Run>();
    run->folder = folder;
    run->options.deep = deep;
    run->options.stop = &run->cancelled;
    run->recursive = recursive;
    launch(run);
}

void ScanJob::check(std::vector<fs::path> files, bool deep)
{
    auto run = std::make_shared<Run>();
    run->options.deep = deep;
    run->options.stop = &run->cancelled;
    run->listFolder = false;
    run->files = std::move(files);
    launch(run);
}

void ScanJob::launch(const std::shared_ptr<Run>& run)
{
    run->options.checkpoint = m_checkpoint;
    abandon();
    ++m_generation;
    m_run = run;
    m_collector.start();
    workerCount().enter();
    // The thread holds its own share of the scan, so the window may abandon it at any time.
    std::thread([share = run]() mutable {
        runInBackground(*share);
        share.reset();
        workerCount().leave();
    }).detach();
}

void ScanJob::runInBackground(Run& run)
{
    // Listing a large folder tree takes time of its own, so it happens on the worker side too.
    std::string error;
    bool missing = false;
    if (run.listFolder) {
        try {
            std::error_code ec;
            missing = !fs::exists(run.folder, ec) && !ec;
            run.files = collectMp3Files(run.folder, run.recursive, error, &run.cancelled);
        } catch (const std::exception& e) {
            // Out of memory on an enormous tree: what was found so far is dropped, the window goes on.
            run.files.clear();
            error = e.what();
        }
    }
    quint64 bytes = 0;
    for (const fs::path& file : run.files) {
        if (run.cancelled) break;
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (!ec) bytes += size;
    }
    {
        const std::lock_guard lock(run.mutex);
        run.listed = true;
        run.count = qsizetype(run.files.size());
        run.bytes = bytes;
        run.error = std::move(error);
        run.folderMissing = missing;
    }
    const auto work = [&run] {
        while (!run.cancelled) {
            const std::size_t index = run.next++;
            if (index >= run.files.size()) return;
            ScanResult result;
            result.path = run.files[index];
            try {
                result.readable = analyzeFile(result.path, run.options, result.report, result.error);
            } catch (const std::exception& e) {
                // A failure on one file (out of memory on a huge one) must not end the whole scan.
                result.readable = false;
                result.error = e.what();
            }
            // A check cut short by the stop flag belongs to an abandoned scan: nobody reads it.
            if (run.cancelled) return;
            const std::lock_guard lock(run.mutex);
            run.pending.push_back(std::move(result));
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned helpers = unsigned(std::min<std::size_t>(cores, std::max<std::size_t>(run.files.size(), 1))) - 1;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    const std::lock_guard lock(run.mutex);
    run.done = true;
}

// Runs on the window's thread every 100 ms while a scan is current: hands over what the workers
// found since the last time, in one batch.
void ScanJob::collect()
{
    if (!m_run) return;
    const std::shared_ptr<Run> run = m_run;
    std::vector<ScanResult> batch;
    bool reportList = false, done = false;
    {
        const std::lock_guard lock(run->mutex);
        batch.swap(run->pending);
        reportList = run->listed && !run->listReported;
        run->listReported = run->listed;
        done = run->done;
    }
    if (reportList) emit listed(run->count, run->bytes, QString::fromStdString(run->error), run->folderMissing);
    // A slot above may have started another scan; this one's results then no longer count.
    if (m_run != run) return;
    if (!batch.empty()) emit resultsReady(batch);
    if (m_run != run || !done) return;
    m_run.reset();
    m_collector.stop();
    emit finished(false);
}

}  // namespace quindle::window
