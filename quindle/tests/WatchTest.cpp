// `quindle --watch` as a download folder meets it: files written slowly, kept open across a pause, renamed from a
// temporary name, copied in bulk, a new subfolder, a watched folder removed, and Ctrl+C. The cases of one watch
// run at the same time, so that the suite waits for the 2 s settling time about once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/FolderWatch.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The quindle program watching folders, its output gathered in files; ended by SIGINT or at the end of the test.
class RunningWatch {
public:
    // `outputs`: a folder of its own, so that a line from an earlier run is never taken for this one's.
    RunningWatch(const std::string& arguments, const fs::path& outputs) : out_(outputs / "out"), err_(outputs / "err")
    {
        fs::create_directories(outputs);
        const std::string command = "exec timeout 120 " + std::string(QUINDLE_EXECUTABLE) + " --watch " + arguments +
                                    " >'" + out_.string() + "' 2>'" + err_.string() + "'";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~RunningWatch()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Waits until stderr says the watches are in place (or the program ended).
    bool waitUntilWatching() const
    {
        for (auto waited = 0ms; waited < 20s; waited += 20ms) {
            if (readText(err_).find("quindle: watching") != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Waits until `lines` lines were written, or gives up after `limit`.
    std::string waitForLines(std::size_t lines, std::chrono::milliseconds limit) const
    {
        std::string out;
        for (auto waited = 0ms; waited < limit; waited += 50ms) {
            out = readText(out_);
            if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(50ms);
        }
        return out;
    }
    // Sends SIGINT as Ctrl+C does and gives the exit status (-1 when it did not exit normally).
    int interrupt()
    {
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out() const { return readText(out_); }
    std::string err() const { return readText(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// Lines per reported path, with the verdict column of the last.
std::map<std::string, std::pair<int, std::string>> linesByPath(const std::string& out)
{
    std::map<std::string, std::pair<int, std::string>> byPath;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string verdict = line.substr(0, line.find(' '));
        std::string path = line.substr(11);
        path = path.substr(0, path.find(" - "));
        auto& entry = byPath[path];
        ++entry.first;
        entry.second = verdict;
    }
    return byPath;
}

// An empty folder of this process's own under the temporary folder, for a FolderWatch of its own.
fs::path emptyTemporaryFolder(const std::string& name)
{
    const fs::path folder = fs::temp_directory_path() / ("quindle-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// What a FolderWatch told of `file` while it was kept running for `span`.
struct Told {
    int landed = 0;
    int notices = 0;
};
Told watchFor(FolderWatch& watch, const fs::path& file, std::chrono::milliseconds span)
{
    Told told;
    for (const auto end = FolderWatch::Clock::now() + span; FolderWatch::Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
        watch.readEvents(FolderWatch::Clock::now());
        for (const WatchReport& report : watch.takeReports(FolderWatch::Clock::now())) {
            if (report.path != file) continue;
            if (report.kind == WatchReport::Kind::FileLanded) ++told.landed;
            if (report.kind == WatchReport::Kind::Notice) ++told.notices;
        }
    }
    return told;
}

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error();
        folder_ = Corpus::get().folderForThisTest("watch");
        fs::create_directories(folder_ / "downloads");
        fs::create_directories(folder_ / "other");
    }
    fs::path folder_;
};

TEST_F(WatchTest, EachFileThatLandsIsCheckedOnceWhenItHasSettled)
{
    const ByteVector song = readBytes(Corpus::get().path("cbr.mp3"));
    const fs::path downloads = folder_ / "downloads";
    const fs::path other = folder_ / "other";
    writeBytes(downloads / "before.mp3", song);  // there before the watch: not reported
    RunningWatch watch("--recursive '" + downloads.string() + "' '" + other.string() + "'", folder_ / "outputs");
    ASSERT_TRUE(watch.waitUntilWatching()) << watch.err();

    // Written slowly, and kept open across a pause longer than the settling time: a check of the first half would
    // find the last frame cut short.
    std::thread slowWriter([&] {
        std::ofstream out(downloads / "slow.mp3", std::ios::binary);
        const std::size_t half = song.size() / 2 + 77;
        out.write(reinterpret_cast<const char*>(song.data()), std::streamsize(half));
        out.flush();
        std::this_thread::sleep_for(3s);
        out.write(reinterpret_cast<const char*>(song.data() + half), std::streamsize(song.size() - half));
    });
    // Written under a temporary name, then renamed, as P2P clients finish a download.
    writeBytes(downloads / "renamed.mp3.part", song);
    fs::rename(downloads / "renamed.mp3.part", downloads / "renamed.mp3");
    // Made without a name and linked into the folder while still open: its close names no file of the folder.
    {
        const int fd = open(downloads.c_str(), O_TMPFILE | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(write(fd, song.data(), song.size()), ssize_t(song.size()));
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        EXPECT_EQ(linkat(AT_FDCWD, name.c_str(), AT_FDCWD, (downloads / "tmpfile.mp3").c_str(), AT_SYMLINK_FOLLOW), 0);
        close(fd);
    }
    // A file cut short gets its verdict too.
    // (100 bytes past the middle, inside a frame: half of this file ends exactly between two frames, where nothing
    // shows that the rest is its end.)
    writeBytes(downloads / "cut.mp3", ByteVector(song.begin(), song.begin() + std::ptrdiff_t(song.size() / 2 + 100)));
    // Many files copied in at once.
    constexpr int kBulk = 200;
    fs::create_directories(folder_ / "bulk");
    for (int i = 0; i < kBulk; ++i)
        fs::copy_file(Corpus::get().path("cbr.mp3"), folder_ / "bulk" / (std::to_string(i) + ".mp3"));
    EXPECT_TRUE(run("cp '" + (folder_ / "bulk").string() + "'/*.mp3 '" + downloads.string() + "'"));
    // A new subfolder, filled at once (possibly before its watch is in place) and later.
    fs::create_directories(downloads / "album");
    writeBytes(downloads / "album" / "first.mp3", song);
    // A hard link names a file that was written elsewhere.
    fs::create_hard_link(folder_ / "bulk" / "0.mp3", downloads / "linked.mp3");
    // The second folder goes away; the watch goes on with the first.
    fs::remove_all(other);
    std::this_thread::sleep_for(500ms);
    writeBytes(downloads / "album" / "second.mp3", song);
    writeBytes(downloads / "after-removal.mp3", song);
    slowWriter.join();

    const std::size_t expected = kBulk + 9;
    const std::string out = watch.waitForLines(expected, 60s);
    std::this_thread::sleep_for(2500ms);  // time for a second, wrong line of any file
    EXPECT_EQ(watch.interrupt(), 1);      // the folder that went away and the cut file are not OK
    const auto byPath = linesByPath(watch.out());
    EXPECT_EQ(byPath.size(), expected) << watch.out();
    for (const auto& [path, seen] : byPath) EXPECT_EQ(seen.first, 1) << path << " reported " << seen.first << " times";

    const auto verdict = [&](const fs::path& path) {
        const auto found = byPath.find(path.string());
        return found == byPath.end() ? std::string("(none)") : found->second.second;
    };
    EXPECT_EQ(verdict(downloads / "slow.mp3"), "OK") << watch.out();
    EXPECT_EQ(verdict(downloads / "renamed.mp3"), "OK");
    EXPECT_EQ(verdict(downloads / "cut.mp3"), "INCOMPLETE");
    EXPECT_EQ(verdict(downloads / "album" / "first.mp3"), "OK");
    EXPECT_EQ(verdict(downloads / "album" / "second.mp3"), "OK");
    EXPECT_EQ(verdict(downloads / "linked.mp3"), "OK");
    EXPECT_EQ(verdict(downloads / "tmpfile.mp3"), "OK");
    EXPECT_EQ(verdict(downloads / "after-removal.mp3"), "OK");
    EXPECT_EQ(verdict(other), "ERROR");
    EXPECT_NE(watch.out().find("ERROR      " + other.string() + " - The watched folder was removed."),
              std::string::npos);
    for (int i = 0; i < kBulk; ++i) EXPECT_EQ(verdict(downloads / (std::to_string(i) + ".mp3")), "OK") << i;
    EXPECT_EQ(byPath.count((downloads / "before.mp3").string()), 0u);
    EXPECT_EQ(byPath.count((downloads / "renamed.mp3.part").string()), 0u);
}

TEST_F(WatchTest, CtrlCEndsAnIdleWatchWithTheUsualStatus)
{
    const fs::path downloads = folder_ / "downloads";
    {
        RunningWatch idle("'" + downloads.string() + "'", folder_ / "idle");
        ASSERT_TRUE(idle.waitUntilWatching()) << idle.err();
        EXPECT_EQ(idle.interrupt(), 0);
        EXPECT_EQ(idle.out(), "");
    }
    {
        // JSON lines, and a path that is no folder: reported, and the watch goes on with the folder.
        RunningWatch json("--json '" + downloads.string() + "' '" + (folder_ / "missing").string() + "'",
                          folder_ / "json");
        ASSERT_TRUE(json.waitUntilWatching()) << json.err();
        writeBytes(downloads / "song.mp3", readBytes(Corpus::get().path("cbr.mp3")));
        const std::string out = json.waitForLines(2, 20s);
        EXPECT_EQ(json.interrupt(), 1);
        EXPECT_NE(out.find("{\"path\":\"" + (folder_ / "missing").string() + "\",\"verdict\":\"ERROR\""),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("{\"path\":\"" + (downloads / "song.mp3").string() + "\",\"verdict\":\"OK\""),
                  std::string::npos)
            << out;
    }
    // Only a folder can be watched, and --watch goes with the check's options only.
    const std::string program = QUINDLE_EXECUTABLE;
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --watch 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --watch --check . 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --watch /dev/null >/dev/null 2>&1").c_str())), 1);
}

// More events than the kernel queues (IN_Q_OVERFLOW) lose none of the files: the folder is listed again, and each
// file that landed is reported once, the file that was there before not at all.
TEST(FolderWatchTest, AnOverflowingEventQueueLosesNoFile)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    std::size_t limit = 0;
    if (!(limitFile >> limit) || limit > 100'000) GTEST_SKIP() << "the inotify queue is too long to overflow quickly";
    const fs::path folder = emptyTemporaryFolder("overflow");
    writeBytes(folder / "before.mp3", textBytes("there before the watch"));

    FolderWatch watch(false, 50ms);
    ASSERT_FALSE(watch.addRoot(folder));
    // Each file written brings IN_CREATE, IN_MODIFY and IN_CLOSE_WRITE: half the limit in files is too many.
    const std::size_t files = limit / 2 + 100;
    for (std::size_t i = 0; i < files; ++i) writeBytes(folder / (std::to_string(i) + ".mp3"), textBytes("x"));
    watch.readEvents(FolderWatch::Clock::now());

    std::map<fs::path, int> reported;
    bool relisted = false;
    const auto deadline = FolderWatch::Clock::now() + 30s;
    while (reported.size() < files && FolderWatch::Clock::now() < deadline) {
        std::this_thread::sleep_for(60ms);
        watch.readEvents(FolderWatch::Clock::now());
        for (const WatchReport& report : watch.takeReports(FolderWatch::Clock::now())) {
            if (report.kind == WatchReport::Kind::FileLanded) ++reported[report.path];
            if (report.kind == WatchReport::Kind::Notice) relisted = true;
        }
    }
    EXPECT_TRUE(relisted);
    EXPECT_EQ(reported.size(), files);
    EXPECT_EQ(reported.count(folder / "before.mp3"), 0u);
    for (const auto& [path, count] : reported) EXPECT_EQ(count, 1) << path;
    EXPECT_FALSE(watch.untilNextDue(FolderWatch::Clock::now()));  // nothing settling: wait without a timeout
    fs::remove_all(folder);
}

// A torrent client makes a song's file at its full size, fills it piece by piece, and may close it between pieces
// or while the download is paused: a file with a part never written is not reported, however long it is quiet,
// and is reported once when the last part is there.
// The user is told once, not at each look, why such a file is not checked.
TEST(FolderWatchTest, AFileWithPiecesStillMissingWaitsForThem)
{
    const fs::path folder = emptyTemporaryFolder("pieces");
    const fs::path song = folder / "song.mp3";
    constexpr off_t kSize = 1 << 20;
    const std::string piece(64 * 1024, 'p');
    const auto writePiece = [&](off_t at) {
        const harbrook::fileops::UniqueFd fd(::open(song.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
        ASSERT_EQ(::pwrite(fd.get(), piece.data(), piece.size(), at), ssize_t(piece.size()));
    };

    // Short enough that the notice, due after some tens of settling times, comes within the first span.
    FolderWatch watch(false, 20ms);
    ASSERT_FALSE(watch.addRoot(folder));

    writePiece(kSize - off_t(piece.size()));  // the last piece first, as a swarm may give it
    {
        const harbrook::fileops::UniqueFd fd(::open(song.c_str(), O_RDONLY | O_CLOEXEC));
        if (::lseek(fd.get(), 0, SEEK_HOLE) >= kSize) GTEST_SKIP() << "this file system does not tell holes";
    }
    const Told waiting = watchFor(watch, song, 1500ms);
    EXPECT_EQ(waiting.landed, 0) << "reported with pieces missing, closed and quiet";
    EXPECT_EQ(waiting.notices, 1) << "not told once that it waits for its missing pieces";
    for (off_t at = 0; at < kSize - off_t(piece.size()); at += off_t(piece.size())) writePiece(at);
    const Told complete = watchFor(watch, song, 500ms);
    EXPECT_EQ(complete.landed, 1) << "not reported once all its pieces were there";
    EXPECT_EQ(complete.notices, 0);
    fs::remove_all(folder);
}

// A tag editor rewrites a file in place with tags of the same length and puts its modification time back: only its
// change time tells, and the file is checked again. Closed again without a change, it is not.
TEST(FolderWatchTest, AFileRewrittenInPlaceWithItsTimeKeptIsReportedAgain)
{
    const fs::path folder = emptyTemporaryFolder("retagged");
    const fs::path song = folder / "song.mp3";
    FolderWatch watch(false, 50ms);
    ASSERT_FALSE(watch.addRoot(folder));
    writeBytes(song, textBytes("TAG title: first"));
    EXPECT_EQ(watchFor(watch, song, 400ms).landed, 1);

    struct stat before {};
    ASSERT_EQ(::stat(song.c_str(), &before), 0);
    std::this_thread::sleep_for(20ms);  // a change time the clock can tell from the first
    {
        const harbrook::fileops::UniqueFd fd(::open(song.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        const std::string tags = "TAG title: other";
        ASSERT_EQ(::pwrite(fd.get(), tags.data(), tags.size(), 0), ssize_t(tags.size()));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd.get(), times), 0);
    }
    struct stat after {};
    ASSERT_EQ(::stat(song.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(watchFor(watch, song, 400ms).landed, 1) << "rewritten in place, not reported again";

    {
        const harbrook::fileops::UniqueFd fd(::open(song.c_str(), O_WRONLY | O_CLOEXEC));
    }
    EXPECT_EQ(watchFor(watch, song, 400ms).landed, 0) << "closed without a change, reported again";
    fs::remove_all(folder);
}

// A folder named with a trailing separator, or named twice, is one watch: when it goes away, everything below it
// goes with it (no watch left on its subfolders, no file left waiting), and the watch ends.
TEST(FolderWatchTest, AFolderNamedWithATrailingSlashOrTwiceIsOneWatch)
{
    const fs::path base = emptyTemporaryFolder("named");
    const fs::path downloads = base / "downloads";
    fs::create_directories(downloads / "album");
    FolderWatch watch(true, 10s);  // the files written stay waiting to settle
    ASSERT_FALSE(watch.addRoot(downloads / ""));
    ASSERT_FALSE(watch.addRoot(downloads));
    ASSERT_FALSE(watch.addRoot(downloads / "album" / ".." / ""));
    EXPECT_EQ(watch.rootsWatched(), 1u);

    writeBytes(downloads / "song.mp3", textBytes("x"));
    writeBytes(downloads / "album" / "song.mp3", textBytes("x"));
    watch.readEvents(FolderWatch::Clock::now());
    EXPECT_EQ(watch.pendingFiles(), 2u);

    fs::rename(downloads, base / "moved");
    watch.readEvents(FolderWatch::Clock::now());
    const std::vector<WatchReport> reports = watch.takeReports(FolderWatch::Clock::now());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, WatchReport::Kind::FolderGone);
    EXPECT_EQ(reports[0].path, downloads);
    EXPECT_EQ(watch.rootsWatched(), 0u);
    EXPECT_EQ(watch.pendingFiles(), 0u);
    // Nothing is heard from the folder where it went.
    writeBytes(base / "moved" / "album" / "later.mp3", textBytes("x"));
    watch.readEvents(FolderWatch::Clock::now());
    EXPECT_EQ(watch.pendingFiles(), 0u);
    fs::remove_all(base);
}

// A listing made alongside the setting up of a watch may miss a file that lands in between: the watch takes the
// files changed since it was asked for as landed, and those from before as known.
TEST(FolderWatchTest, FilesChangedSinceTheWatchWasAskedForAreTakenAsLanded)
{
    const fs::path folder = fs::temp_directory_path() / ("quindle-since-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeBytes(folder / "before.mp3", textBytes("there before"));
    std::this_thread::sleep_for(100ms);  // past the file system's coarse clock
    const std::int64_t since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::this_thread::sleep_for(100ms);
    writeBytes(folder / "between.mp3", textBytes("landed while the watch was set up"));

    FolderWatch watch(false, 20ms);
    ASSERT_FALSE(watch.addRoot(folder, since));
    std::map<fs::path, int> reported;
    for (const auto end = FolderWatch::Clock::now() + 500ms; FolderWatch::Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        watch.readEvents(FolderWatch::Clock::now());
        for (const WatchReport& report : watch.takeReports(FolderWatch::Clock::now()))
            if (report.kind == WatchReport::Kind::FileLanded) ++reported[report.path.filename()];
    }
    EXPECT_EQ(reported, (std::map<fs::path, int>{{"between.mp3", 1}}));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quindle::test
