// Copy Selected Files against cp: 2,000 files of 64 KiB, one file of 512 MiB, and a sparse file of
// 2 GiB holding 16 MiB of data (against cp --sparse=always, counting the bytes each copy takes on
// disk as well as its time). Each pair runs in
// one program on one file system (the sources and every destination live in one temporary
// folder), with the sources in the page cache and a fresh destination folder per iteration. The
// command runs as the button runs it, questions answered and the folder chosen by a scripted
// desktop, with the real batch runner (worker thread and progress window) and the rescan at its end.
#include "commands/SelectionCommands.h"
#include "platform/QtPlatform.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kSmallFiles = 2000;
constexpr std::size_t kSmallSize = std::size_t{64} << 10;
constexpr std::size_t kLargeSize = std::size_t{512} << 20;
constexpr off_t kSparseSize = off_t{2} << 30;
constexpr std::size_t kSparseData = std::size_t{16} << 20;
constexpr int kSparseStretches = 16;  // the data in as many stretches, spread over the file

// A temporary folder removed with everything in it when the program ends.
struct BenchData {
    fs::path root;
    BenchData()
    {
        std::string pattern = (fs::temp_directory_path() / "harbrook-bench-copy.XXXXXX").native();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create the benchmark folder");
        root = pattern;
    }
    ~BenchData()
    {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

BenchData& benchData()
{
    static BenchData data;
    return data;
}

void writeFile(const fs::path& path, std::size_t size, char seed)
{
    std::string block(std::size_t{1} << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write the benchmark data");
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(block.size(), size - done);
        if (::write(fd, block.data(), piece) != static_cast<ssize_t>(piece)) throw std::runtime_error("short write");
        done += piece;
    }
    // On disk before any measuring starts, so no pair pays for writing back the sources.
    ::fsync(fd);
    ::close(fd);
}

// The source folder of `count` files of `size` bytes, made on first use.
const fs::path& sourceFolder(int count, std::size_t size)
{
    static std::map<int, fs::path> folders;
    fs::path& folder = folders[count];
    if (folder.empty()) {
        folder = benchData().root / ("source-" + std::to_string(count));
        fs::create_directory(folder);
        for (int i = 0; i < count; ++i) {
            writeFile(folder / ("Artist " + std::to_string(i % 97) + " - Track " + std::to_string(i) + ".mp3"), size,
                      static_cast<char>(i));
        }
    }
    return folder;
}

// A folder holding one sparse download: stretches of data amid holes, as a P2P client leaves a
// preallocated file it has received part of. Made on first use.
const fs::path& sparseFolder()
{
    static fs::path folder;
    if (folder.empty()) {
        folder = benchData().root / "source-sparse";
        fs::create_directory(folder);
        const fs::path file = folder / "Incomplete download.avi";
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot write the benchmark data");
        std::string block(kSparseData / kSparseStretches, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251);
        for (int i = 0; i < kSparseStretches; ++i) {
            const off_t at = kSparseSize / kSparseStretches * i;
            if (::pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size()))
                throw std::runtime_error("short write");
        }
        if (::ftruncate(fd, kSparseSize) != 0) throw std::runtime_error("cannot size the benchmark data");
        ::fsync(fd);
        ::close(fd);
    }
    return folder;
}

// The bytes the files of a folder take on disk, holes not counted.
double bytesOnDisk(const fs::path& folder)
{
    double bytes = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        struct stat details {};
        if (::stat(entry.path().c_str(), &details) == 0) bytes += static_cast<double>(details.st_blocks) * 512;
    }
    return bytes;
}

// A destination folder that did not exist before, on the sources' file system.
fs::path freshDestination()
{
    static int serial = 0;
    fs::path folder = benchData().root / ("destination-" + std::to_string(++serial));
    fs::create_directory(folder);
    return folder;
}

// The desktop answering as the user would: Yes to the question, the target folder in the chooser.
class ScriptedDesktop : public harbrook::QtPlatform {
public:
    fs::path target;
    harbrook::MessageAnswer messageBox(const harbrook::MessageBoxSpec&) override
    {
        return harbrook::MessageAnswer::Yes;
    }
    fs::path chooseFolder(const QString&, const fs::path&) override { return target; }
};

// Every row of the loaded folder marked; the rescan reads the folder again, as the window's does.
class AllMarked : public harbrook::FileListPort {
public:
    explicit AllMarked(harbrook::FolderModel& model) : m_model(model) {}
    int cursorRow() const override { return -1; }
    void setCursorRow(int) override {}
    int rowCount() const override { return static_cast<int>(m_model.FileList.size()); }
    bool isChecked(int) const override { return true; }
    void setAllChecked(bool) override {}
    void rescan() override { (void)m_model.LoadFiles(m_model.CurrentFolder); }

private:
    harbrook::FolderModel& m_model;
};

void copySelectedFiles(benchmark::State& state, const fs::path& source)
{
    ScriptedDesktop desktop;
    harbrook::FolderModel model;
    AllMarked list(model);
    harbrook::CommandContext context{desktop, model, list};
    (void)model.LoadFiles(source);
    model.CurrentFolder = source;
    for (auto _ : state) {
        state.PauseTiming();
        desktop.target = freshDestination();
        state.ResumeTiming();
        harbrook::cmdCopySel_Click(context);
        state.PauseTiming();
        if (std::distance(fs::directory_iterator(desktop.target), {}) != static_cast<long>(model.FileList.size()))
            state.SkipWithError("not every file was copied");
        state.counters["bytes_on_disk"] = bytesOnDisk(desktop.target);
        fs::remove_all(desktop.target);
        state.ResumeTiming();
    }
}

// One cp -p process copying `files` into `target`, as a shell would start it.
void runCp(const std::vector<std::string>& files, const fs::path& target, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments{"cp", "-p"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), files.begin(), files.end());
    arguments.push_back(target.native());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start cp");
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
}

void copyWithCp(benchmark::State& state, const fs::path& source, const std::vector<std::string>& options = {})
{
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) files.push_back(entry.path().native());
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = freshDestination();
        state.ResumeTiming();
        runCp(files, target, options);
        state.PauseTiming();
        state.counters["bytes_on_disk"] = bytesOnDisk(target);
        fs::remove_all(target);
        state.ResumeTiming();
    }
}

void BM_CopyFiles(benchmark::State& state)
{
    copySelectedFiles(state, sourceFolder(static_cast<int>(state.range(0)), kSmallSize));
}
BENCHMARK(BM_CopyFiles)->Arg(kSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpCopy(benchmark::State& state)
{
    copyWithCp(state, sourceFolder(static_cast<int>(state.range(0)), kSmallSize));
}
BENCHMARK(BM_CpCopy)->Arg(kSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyLargeFile(benchmark::State& state)
{
    copySelectedFiles(state, sourceFolder(1, kLargeSize));
}
BENCHMARK(BM_CopyLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_CpLargeFile(benchmark::State& state)
{
    copyWithCp(state, sourceFolder(1, kLargeSize));
}
BENCHMARK(BM_CpLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_CopySparseFile(benchmark::State& state)
{
    copySelectedFiles(state, sparseFolder());
}
BENCHMARK(BM_CopySparseFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_CpSparseFile(benchmark::State& state)
{
    copyWithCp(state, sparseFolder(), {"--sparse=always"});
}
BENCHMARK(BM_CpSparseFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
