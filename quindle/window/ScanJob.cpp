#include "ScanJob.h"

#include <QMetaObject>

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

bool hasMp3Extension(const fs::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".mp3";
}

void collect(const fs::path& folder, const fs::path& skip, bool recursive, std::vector<fs::path>& files,
             std::string& error)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<fs::path> mp3s, subfolders;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        if (entry.is_symlink(typeError) && entry.is_directory(typeError)) continue;
        if (entry.is_directory(typeError)) {
            if (recursive && entry.path() != skip) subfolders.push_back(entry.path());
        } else if (entry.is_regular_file(typeError) && hasMp3Extension(entry.path())) {
            mp3s.push_back(entry.path());
        }
    }
    if (ec && error.empty()) error = folder.string() + ": " + ec.message();
    std::sort(mp3s.begin(), mp3s.end());
    std::sort(subfolders.begin(), subfolders.end());
    files.insert(files.end(), mp3s.begin(), mp3s.end());
    for (const fs::path& sub : subfolders) collect(sub, skip, recursive, files, error);
}

}  // namespace

fs::path quarantineFolder(const fs::path& scannedFolder)
{
    return scannedFolder / "Quarantine";
}

std::vector<fs::path> collectMp3Files(const fs::path& folder, bool recursive, std::string& error)
{
    std::vector<fs::path> files;
    collect(folder, quarantineFolder(folder), recursive, files, error);
    return files;
}

struct ScanJob::Run {
    fs::path folder;
    Options options;
    bool recursive = false;
    unsigned generation = 0;
    std::vector<fs::path> files;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};
};

ScanJob::ScanJob(QObject* parent) : QObject(parent) {}

// Results are posted to this object, so no worker may outlive it.
ScanJob::~ScanJob()
{
    stop();
}

void ScanJob::stop()
{
    if (m_run) m_run->cancelled = true;
    if (m_thread.joinable()) m_thread.join();
    m_run.reset();
    m_running = false;
}

void ScanJob::cancel()
{
    if (m_run) m_run->cancelled = true;
}

void ScanJob::start(const fs::path& folder, bool deep, bool recursive)
{
    stop();
    auto run = std::make_shared<Run>();
    run->folder = folder;
    run->options.deep = deep;
    run->recursive = recursive;
    run->generation = ++m_generation;
    m_run = run;
    m_running = true;
    // Listing a large folder tree takes time of its own, so it happens on the worker side too.
    m_thread = std::thread([this, run] {
        std::string error;
        try {
            run->files = collectMp3Files(run->folder, run->recursive, error);
        } catch (const std::exception& e) {
            // Out of memory on an enormous tree: what was found so far is dropped, the window goes on.
            run->files.clear();
            error = e.what();
        }
        quint64 bytes = 0;
        for (const fs::path& file : run->files) {
            std::error_code ec;
            const auto size = fs::file_size(file, ec);
            if (!ec) bytes += size;
        }
        const qsizetype count = qsizetype(run->files.size());
        QMetaObject::invokeMethod(
            this,
            [this, generation = run->generation, count, bytes, error = QString::fromStdString(error)] {
                if (generation == m_generation) emit listed(count, bytes, error);
            },
            Qt::QueuedConnection);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned helpers =
            unsigned(std::min<std::size_t>(cores, std::max<std::size_t>(run->files.size(), 1))) - 1;
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < helpers; ++i) threads.emplace_back([this, run] { work(run); });
        work(run);
        for (std::thread& thread : threads) thread.join();
        QMetaObject::invokeMethod(
            this,
            [this, generation = run->generation, cancelled = run->cancelled.load()] {
                if (generation != m_generation) return;
                m_running = false;
                emit finished(cancelled);
            },
            Qt::QueuedConnection);
    });
}

void ScanJob::work(const std::shared_ptr<Run>& run)
{
    while (!run->cancelled) {
        const std::size_t index = run->next++;
        if (index >= run->files.size()) return;
        auto result = std::make_shared<ScanResult>();
        result->path = run->files[index];
        try {
            result->readable = analyzeFile(result->path, run->options, result->report, result->error);
        } catch (const std::exception& e) {
            // A failure on one file (out of memory on a huge one) must not end the whole scan.
            result->readable = false;
            result->error = e.what();
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation = run->generation, result] {
                if (generation == m_generation) emit fileDone(*result);
            },
            Qt::QueuedConnection);
    }
}

}  // namespace quindle::window
