/*
 * Exercises CopyFile, MoveFile, RenameFile, DeleteFile, isReadOnly, BuildPath and describeError
 * directly, against real files in temporary folders. Each operation returns a std::error_code
 * holding either a standard errc value or a FileOpError. Every test first compares that code, then
 * inspects the disk with lstat, stat, getxattr and directory listings to show that nothing partial
 * or stray was left. Helpers create hostile conditions: a file-size rlimit, a child process killed
 * mid-copy, progress callbacks that grow, shrink or replace the source, and a second file system
 * from /dev/shm or a TmpfsMount that forces a move to copy. Tests that need permissions to matter
 * refuse to run as root, and one that changes owners runs only as root.
 */
#include "model/FileErrorText.h"
#include "support/TempFolder.h"
#include "support/TmpfsMount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace harbrook::fileops {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::TempFolder;

// Collects the raw byte names in a folder. A missing or unreadable folder stops the loop through
// the error code and yields an empty or partial set instead of throwing.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // native() keeps the bytes exactly as stored, so names that are not UTF-8 still compare
        // equal to the literals.
        names.insert(it->path().filename().native());
    }
    return names;
}

// Uses lstat, so a symlink counts as present whether or not its target exists, and it is never
// followed.
bool onDisk(const fs::path& path)
{
    struct stat details {};
    return lstat(path.c_str(), &details) == 0;
}

// A failed ASSERT here returns from setMode only; the calling test continues after recording the
// failure.
void setMode(const fs::path& path, mode_t mode)
{
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

class FileOperations : public testing::Test {
protected:
    // Each test gets a fresh temporary folder, removed when the fixture is destroyed.
    TempFolder dir;
};

// Names that broke file managers before: bytes that are not UTF-8, spaces, quotes, a leading dash.
TEST_F(FileOperations, UnusualNamesWorkThroughEveryOperation)
{
    const fs::path copies = dir.makeFolder("copies");
    const fs::path moved = dir.makeFolder("moved");
    for (const std::string name : {"caf\xe9.mp3", " two  spaces 'single' \"double\".mp3", "-rf --help.mp3"}) {
        SCOPED_TRACE(name);
        const fs::path source = dir.write(name, "data of " + name);
        // The copy keeps the same name, but inside copies.
        const fs::path copy = BuildPath(copies, name);
        ASSERT_FALSE(CopyFile(source, copy, false));
        EXPECT_EQ(readAll(copy), "data of " + name);

        const std::string renamed = name + ".renamed";
        // RenameFile takes a bare new name, so the file stays in copies under its new name.
        ASSERT_FALSE(RenameFile(copy, renamed));
        const fs::path target = BuildPath(moved, name);
        ASSERT_FALSE(MoveFile(BuildPath(copies, renamed), target));
        EXPECT_EQ(readAll(target), "data of " + name);

        ASSERT_FALSE(DeleteFile(target, false));
        // Deleting an ordinary writable file must succeed both without force and with it.
        ASSERT_FALSE(DeleteFile(source, true));
        EXPECT_FALSE(onDisk(target));
        EXPECT_FALSE(onDisk(source));
    }
    EXPECT_TRUE(namesIn(copies).empty());
    EXPECT_TRUE(namesIn(moved).empty());
}

TEST_F(FileOperations, CopyOntoItselfIsRefusedAndKeepsTheContent)
{
    const fs::path source = dir.write("song.mp3", "original");
    const fs::path hardLink = dir.path() / "hard link.mp3";
    const fs::path symLink = dir.path() / "sym link.mp3";
    ASSERT_EQ(link(source.c_str(), hardLink.c_str()), 0);
    ASSERT_EQ(symlink(source.c_str(), symLink.c_str()), 0);

    // These are four spellings of one file: the path itself, a hard link, a symlink and a path
    // through a '.' component. Whichever side each appears on, it must be recognised as the same
    // file before anything opens the destination for writing and truncates the source.
    for (const fs::path& destination : {source, hardLink, symLink, dir.path() / "." / "song.mp3"}) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(destination.native() + (overwrite ? " overwrite" : ""));
            EXPECT_EQ(CopyFile(source, destination, overwrite), FileOpError::SameFile);
            EXPECT_EQ(CopyFile(destination, source, overwrite), FileOpError::SameFile);
            EXPECT_EQ(readAll(source), "original");
        }
    }
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"song.mp3", "hard link.mp3", "sym link.mp3"}));
}

TEST_F(FileOperations, CopyCarriesContentPermissionsAndModificationTime)
{
    const fs::path source = dir.write("song.mp3", std::string(300000, 'x'));
    setMode(source, 0640);
    // times[0] is the access time and times[1] the modification time; only the latter is checked,
    // down to the nanosecond.
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    // This destination already exists with longer content, so a copy that wrote in place without
    // truncating would leave a tail and fail the content check.
    const fs::path replaced = dir.write("old.mp3", "old content, longer than nothing");

    for (const fs::path& destination : {dir.path() / "new.mp3", replaced}) {
        SCOPED_TRACE(destination);
        ASSERT_FALSE(CopyFile(source, destination, true));
        EXPECT_EQ(readAll(destination), readAll(source));
        struct stat details {};
        ASSERT_EQ(stat(destination.c_str(), &details), 0);
        // The 07777 mask keeps the setuid, setgid and sticky bits along with rwx, so only exactly
        // 0640 passes.
        EXPECT_EQ(details.st_mode & 07777, 0640u);
        EXPECT_EQ(details.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(details.st_mtim.tv_nsec, 123456789);
    }
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"song.mp3", "new.mp3", "old.mp3"}));
}

TEST_F(FileOperations, CopyRefusalsLeaveEverythingAsItWas)
{
    const fs::path source = dir.write("song.mp3", "new");
    const fs::path existing = dir.write("existing.mp3", "kept");
    const fs::path readOnly = dir.write("read-only.mp3", "kept");
    setMode(readOnly, 0444);
    const fs::path folder = dir.makeFolder("folder.mp3");
    const fs::path fifo = dir.path() / "fifo.mp3";
    // A FIFO that is opened for reading without O_NONBLOCK blocks until a writer appears, so its
    // type has to be judged without such an open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const fs::path fresh = dir.path() / "fresh.mp3";

    const struct {
        fs::path source;
        fs::path destination;
        bool overwrite;
        std::error_code expected;
    } cases[] = {
        {source, existing, false, std::make_error_code(std::errc::file_exists)},
        {source, readOnly, false, std::make_error_code(std::errc::file_exists)},
        {source, readOnly, true, FileOpError::ReadOnly},
        {source, folder, true, std::make_error_code(std::errc::is_a_directory)},
        {folder, fresh, true, FileOpError::NotRegularFile},
        {fifo, fresh, true, FileOpError::NotRegularFile},  // must not hang waiting for a writer
        {dir.path() / "missing.mp3", fresh, true, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.native() + " -> " + c.destination.native());
        EXPECT_EQ(CopyFile(c.source, c.destination, c.overwrite), c.expected);
    }
    EXPECT_EQ(readAll(existing), "kept");
    EXPECT_EQ(readAll(readOnly), "kept");
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"song.mp3", "existing.mp3", "read-only.mp3", "folder.mp3", "fifo.mp3"}));
    // The refused copy onto folder.mp3 did not create anything inside the folder.
    EXPECT_TRUE(namesIn(folder).empty());
}

// Stands in for a full disk: writes past the limit fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so exceeding the limit makes write fail with EFBIG instead of
    // killing the process. Only the soft limit is lowered; keeping the hard limit lets the
    // destructor raise it back without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        const struct rlimit limit = {bytes, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit first and then the handler, undoing the constructor in reverse order.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Copying is disabled because each copy would restore the saved limit and handler again on
    // destruction.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // The limits in force before the constructor ran, restored as they were.
    struct rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

TEST_F(FileOperations, CopyThatFailsHalfwayLeavesNoPartialFile)
{
    const fs::path source = dir.write("big.mp3", std::string(256 * 1024, 'b'));
    const fs::path existing = dir.write("existing.mp3", "kept");
    {
        // A 64 KiB limit against a 256 KiB source makes the copy fail partway, reported as
        // file_too_large. This happens both when replacing a file and when creating one.
        const FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(CopyFile(source, existing, true), std::errc::file_too_large);
        EXPECT_EQ(CopyFile(source, dir.path() / "fresh.mp3", false), std::errc::file_too_large);
    }
    EXPECT_EQ(readAll(existing), "kept");
    // Neither failure leaves a partial file or a temporary name behind.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"big.mp3", "existing.mp3"}));
}

TEST_F(FileOperations, CopyOfASourceThatDoesNotMatchItsSizeIsRefused)
{
    // Pseudo files report a size of 0 yet hold data: the byte count must catch the mismatch.
    EXPECT_EQ(CopyFile("/proc/self/status", dir.path() / "status", true), FileOpError::IncompleteCopy);
    // The refused copy does not leave a partial status file behind.
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

// Several pieces of data, so the copy reports progress, and can be stopped or disturbed, midway.
const std::string kSeveralPieces = [] {
    // The buffer is 6 MiB of i*7 mod 251. That pattern repeats every 251 bytes, not on a
    // power-of-two boundary, so a piece written at the wrong offset changes the content and fails
    // a comparison.
    std::string data(std::size_t{6} << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    return data;
}();

TEST_F(FileOperations, CopyReportsProgressAndCopiesAGrowingSourceUpToItsStartingSize)
{
    const fs::path source = dir.write("incomplete.avi", kSeveralPieces);
    std::vector<std::int64_t> told;
    // A download still being written: every piece copied, the client appends more.
    const auto grow = [&](std::int64_t copied) {
        told.push_back(copied);
        const int fd = open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(write(fd, "more", 4), 4);
        close(fd);
        return true;
    };
    // Appending during the copy must not lengthen the copy: the expected content is exactly the
    // data present when the copy began.
    ASSERT_FALSE(CopyFile(source, dir.path() / "copy.avi", false, grow));
    EXPECT_TRUE(readAll(dir.path() / "copy.avi") == kSeveralPieces);
    ASSERT_GE(told.size(), 2u);
    // The reported counts never decrease and end at the full starting size, not at the grown one.
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.back(), static_cast<std::int64_t>(kSeveralPieces.size()));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"incomplete.avi", "copy.avi"}));
}

// A copy abandoned by its caller or spoilt by a shrinking source leaves the destination as it was,
// for a fresh name and for a file the copy would have replaced, and the source untouched.
TEST_F(FileOperations, AbandonedOrDisturbedCopyLeavesTheDestinationAsItWas)
{
    // Each case gives a progress callback that receives the source path, the error expected and
    // what the source must hold afterwards.
    const struct {
        const char* what;
        std::function<bool(const fs::path& source)> onProgress;
        std::error_code expected;
        std::string sourceAfter;
    } cases[] = {
        {"cancelled", [](const fs::path&) { return false; }, std::make_error_code(std::errc::operation_canceled),
         kSeveralPieces},
        {"shrinking",
         [](const fs::path& source) {
             // Cutting the source to 1000 bytes at the first progress call makes the copy end in
             // SourceChanged. The source keeps its first 1000 bytes.
             EXPECT_EQ(truncate(source.c_str(), 1000), 0);
             return true;
         },
         FileOpError::SourceChanged, kSeveralPieces.substr(0, 1000)},
    };
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? " over an existing file" : ""));
            const TempFolder folder;
            const fs::path source = folder.write("song.mp3", kSeveralPieces);
            const fs::path destination = folder.path() / "copy.mp3";
            if (existing) folder.write("copy.mp3", "kept");
            // Overwrite is on, so over an existing file a finished copy would replace it.
            // Cancelling and SourceChanged must both leave the old content in place.
            EXPECT_EQ(CopyFile(source, destination, true, [&](std::int64_t) { return c.onProgress(source); }),
                      c.expected);
            EXPECT_TRUE(readAll(source) == c.sourceAfter);
            EXPECT_EQ(onDisk(destination), existing);
            EXPECT_EQ(readAll(destination), existing ? "kept" : "");
            // Only the source remains, or the source and the untouched old destination; no
            // temporary file may remain.
            EXPECT_EQ(namesIn(folder.path()).size(), existing ? 2u : 1u);
        }
    }
}

TEST_F(FileOperations, CopyKilledMidwayLeavesNothingBehind)
{
    const fs::path source = dir.write("song.mp3", kSeveralPieces);
    const fs::path target = dir.makeFolder("target");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The program dies with the file half written, as on a kill or a power cut.
        (void)CopyFile(source, target / "song.mp3", false, [](std::int64_t) {
            // SIGKILL cannot be caught, so no cleanup runs in the child. Whatever is on disk at
            // that moment is what a crash would leave.
            raise(SIGKILL);
            return true;
        });
        // _exit skips the test runtime's own shutdown in the child. It is reached only if the
        // callback never ran.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have died by the signal, which proves the copy was stopped midway rather than
    // finishing.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The target folder holds neither the final name nor any temporary name that a killed process
    // could not have cleaned up.
    EXPECT_TRUE(namesIn(target).empty());
    EXPECT_TRUE(readAll(source) == kSeveralPieces);
}

TEST_F(FileOperations, MoveNeverReplaces)
{
    const fs::path source = dir.write("a.mp3", "source");
    const fs::path existing = dir.write("b.mp3", "existing");
    const fs::path hardLink = dir.path() / "a link.mp3";
    ASSERT_EQ(link(source.c_str(), hardLink.c_str()), 0);

    // An existing destination is refused, and a hard link to the source is recognised as the same
    // file rather than moved onto.
    EXPECT_EQ(MoveFile(source, existing), std::errc::file_exists);
    EXPECT_EQ(MoveFile(source, source), FileOpError::SameFile);
    EXPECT_EQ(MoveFile(source, hardLink), FileOpError::SameFile);
    EXPECT_EQ(readAll(source), "source");
    EXPECT_EQ(readAll(existing), "existing");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.mp3", "b.mp3", "a link.mp3"}));

    // A fresh destination succeeds, and the source name disappears because the move renamed it.
    EXPECT_FALSE(MoveFile(source, dir.path() / "c.mp3"));
    EXPECT_EQ(readAll(dir.path() / "c.mp3"), "source");
    EXPECT_FALSE(onDisk(source));
}

TEST_F(FileOperations, DeleteHonoursReadOnlyUnlessForced)
{
    // Root may delete anything, so these pass only because the owner-write bit is tested itself.
    const struct {
        mode_t mode;
        bool force;
        std::error_code expected;
    } cases[] = {
        {0644, false, {}},
        {0444, false, FileOpError::ReadOnly},
        {0444, true, {}},
        {0200, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.force ? " forced" : ""));
        const fs::path file = dir.write("file.mp3", "data");
        setMode(file, c.mode);
        // isReadOnly must agree with the owner-write bit for every mode in the table.
        EXPECT_EQ(isReadOnly(file), (c.mode & S_IWUSR) == 0);
        EXPECT_EQ(DeleteFile(file, c.force), c.expected);
        // bool(error) is true only on failure, so the file remains exactly when the delete failed.
        EXPECT_EQ(onDisk(file), bool(c.expected));
        std::error_code ignored;
        // Whatever survived is removed quietly, so the next case can write the same name afresh.
        fs::remove(file, ignored);
    }
    // Force does not hide a missing file: it is still reported as no_such_file_or_directory.
    EXPECT_EQ(DeleteFile(dir.path() / "missing.mp3", true), std::errc::no_such_file_or_directory);
}

TEST_F(FileOperations, DeleteRemovesALinkAndNotItsTarget)
{
    const fs::path target = dir.write("target.mp3", "data");
    setMode(target, 0444);
    const fs::path linkPath = dir.path() / "link.mp3";
    ASSERT_EQ(symlink(target.c_str(), linkPath.c_str()), 0);
    // Without force the delete succeeds even though the link's target is read-only. Only the
    // link's name goes.
    EXPECT_FALSE(DeleteFile(linkPath, false));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"target.mp3"});
    EXPECT_EQ(readAll(target), "data");
}

TEST_F(FileOperations, RenameRefusesBadNamesAndExistingFiles)
{
    const fs::path file = dir.write("song.mp3", "song");
    dir.write("other.mp3", "other");
    dir.makeFolder("sub");
    const struct {
        std::string newName;
        std::error_code expected;
    } cases[] = {
        {"", FileOpError::InvalidName},
        {".", FileOpError::InvalidName},
        {"..", FileOpError::InvalidName},
        {"sub/song.mp3", FileOpError::InvalidName},
        {"/tmp/song.mp3", FileOpError::InvalidName},
        {"../song.mp3", FileOpError::InvalidName},
        {std::string("a\0b", 3), FileOpError::InvalidName},
        {"other.mp3", std::make_error_code(std::errc::file_exists)},
        {"song.mp3", std::make_error_code(std::errc::file_exists)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newName);
        EXPECT_EQ(RenameFile(file, c.newName), c.expected);
    }
    EXPECT_EQ(readAll(file), "song");
    EXPECT_EQ(readAll(dir.path() / "other.mp3"), "other");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"song.mp3", "other.mp3", "sub"}));
    EXPECT_TRUE(namesIn(dir.path() / "sub").empty());
}

TEST(BuildPath, JoinsWithExactlyOneSeparator)
{
    const struct {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/music", "a.mp3", "/music/a.mp3"},           {"/music/", "a.mp3", "/music/a.mp3"},
        {"/music//", "/a.mp3", "/music/a.mp3"},        {"/", "a.mp3", "/a.mp3"},
        {"music", "caf\xe9.mp3", "music/caf\xe9.mp3"}, {"", "a.mp3", "a.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildPath(c.folder, c.name).native(), c.expected) << c.folder;
}

TEST(DescribeError, GivesAShortSentence)
{
    // An empty error code gives an empty string, so callers can append the result without checking
    // for success first.
    EXPECT_EQ(describeError({}), QString());
    EXPECT_EQ(describeError(std::make_error_code(std::errc::file_exists)), u"A file of that name is already there.");
    EXPECT_EQ(describeError(std::make_error_code(std::errc::no_space_on_device)), u"No space left on the device.");
    EXPECT_EQ(describeError(FileOpError::ReadOnly), u"The file is read-only.");
    EXPECT_EQ(describeError(std::make_error_code(std::errc::io_error)), u"Input/output error.");
}

// A folder on a second file system, so that a move has to copy. TempFolder follows TMPDIR.
std::unique_ptr<TempFolder> tempFolderOn(const char* base)
{
    const char* previous = std::getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", base, 1);
    auto folder = std::make_unique<TempFolder>();
    if (previous != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    return folder;
}

// Moves between the usual temporary folder and /dev/shm, which is a tmpfs of its own on Linux.
class CrossFileSystem {
public:
    // separate is true only when both folders can be statted and lie on different devices. Tests
    // skip when the two share a file system.
    CrossFileSystem() : other(tempFolderOn("/dev/shm"))
    {
        struct stat a {};
        struct stat b {};
        separate = stat(here.path().c_str(), &a) == 0 && stat(other->path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }
    TempFolder here;
    std::unique_ptr<TempFolder> other;
    bool separate = false;
};

// GTEST_SKIP returns from the function it appears in, so this is a macro and must be used in the
// test body itself, not in a helper.
#define SKIP_UNLESS_SEPARATE(fixture)                                                                          \
    if (!(fixture).separate) {                                                                                 \
        GTEST_SKIP() << "/dev/shm and the temporary folder are on one file system: no cross-device move here"; \
    }

TEST_F(FileOperations, MoveAcrossFileSystemsCopiesThenRemovesTheSource)
{
    const CrossFileSystem fsys;
    SKIP_UNLESS_SEPARATE(fsys);
    const fs::path source = fsys.here.write("caf\xe9.mp3", std::string(200000, 'm'));
    setMode(source, 0600);
    const fs::path existing = fsys.other->write("existing.mp3", "kept");
    const fs::path linkPath = fsys.here.path() / "link.mp3";
    // The link target is relative, so the link reads back the same after it lands in another
    // folder.
    ASSERT_EQ(symlink("caf\xe9.mp3", linkPath.c_str()), 0);

    // The existing destination is refused before any data is copied, and its content is untouched.
    EXPECT_EQ(MoveFile(source, existing), std::errc::file_exists);
    EXPECT_EQ(readAll(existing), "kept");

    const fs::path destination = fsys.other->path() / "caf\xe9.mp3";
    ASSERT_FALSE(MoveFile(source, destination));
    EXPECT_EQ(readAll(destination), std::string(200000, 'm'));
    struct stat details {};
    ASSERT_EQ(stat(destination.c_str(), &details), 0);
    // The source's 0600 mode is carried across file systems.
    EXPECT_EQ(details.st_mode & 0777, 0600u);

    // A link moves as a link, as it does within one file system.
    ASSERT_FALSE(MoveFile(linkPath, fsys.other->path() / "link.mp3"));
    EXPECT_EQ(fs::read_symlink(fsys.other->path() / "link.mp3"), "caf\xe9.mp3");

    // Every source, the file and the link alike, is gone from the first file system after a
    // successful move.
    EXPECT_TRUE(namesIn(fsys.here.path()).empty());
    EXPECT_EQ(namesIn(fsys.other->path()), (std::set<std::string>{"caf\xe9.mp3", "existing.mp3", "link.mp3"}));
}

TEST_F(FileOperations, MoveAcrossFileSystemsAbandonedMidwayKeepsTheSource)
{
    const CrossFileSystem fsys;
    SKIP_UNLESS_SEPARATE(fsys);
    const fs::path source = fsys.here.write("song.mp3", kSeveralPieces);
    // Cancelling at the first progress call reports operation_canceled. The source stays whole and
    // no partial copy remains on the other file system.
    EXPECT_EQ(MoveFile(source, fsys.other->path() / "song.mp3", [](std::int64_t) { return false; }),
              std::errc::operation_canceled);
    EXPECT_TRUE(readAll(source) == kSeveralPieces);
    EXPECT_TRUE(namesIn(fsys.other->path()).empty());
}

// A download still being written cannot be moved away whole: the move fails and keeps the source,
// with everything the client appended, instead of removing it after copying what was there first.
TEST_F(FileOperations, MoveAcrossFileSystemsOfAGrowingSourceKeepsTheSource)
{
    const CrossFileSystem fsys;
    SKIP_UNLESS_SEPARATE(fsys);
    const fs::path source = fsys.here.write("incomplete.avi", kSeveralPieces);
    const auto grow = [&](std::int64_t) {
        const int fd = open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(write(fd, "more", 4), 4);
        close(fd);
        return true;
    };
    // Growth during the copy is detected as SourceChanged. The partial destination is removed and
    // the source is kept.
    EXPECT_EQ(MoveFile(source, fsys.other->path() / "incomplete.avi", grow), FileOpError::SourceChanged);
    const std::string kept = readAll(source);
    EXPECT_GT(kept.size(), kSeveralPieces.size());
    // The kept source starts with the original data and has the appended bytes after it.
    EXPECT_TRUE(kept.compare(0, kSeveralPieces.size(), kSeveralPieces) == 0);
    EXPECT_TRUE(namesIn(fsys.other->path()).empty());
}

using test::TmpfsMount;

// A program saving by "write a new file, rename it over the old name" while the move copies: the
// newer file under the old name must survive, and the copy of the older one too.
TEST_F(FileOperations, MoveAcrossFileSystemsKeepsAFileSavedOverTheSourceMeanwhile)
{
    // A private 64 MiB tmpfs supplies the second file system; the test skips when it cannot be
    // mounted.
    const TmpfsMount other(64 << 20);
    SKIP_UNLESS_MOUNTED(other);
    const fs::path source = dir.write("song.mp3", kSeveralPieces);
    const fs::path destination = other.path() / "song.mp3";
    bool saved = false;
    // The save happens once, at the first progress call. Renaming the new file over the old name
    // replaces that name while the move is still reading the file it opened.
    const auto saveOver = [&](std::int64_t) {
        if (!saved) {
            const fs::path temporary = dir.write(".song.mp3.tmp", "newer tags");
            EXPECT_EQ(rename(temporary.c_str(), source.c_str()), 0);
            saved = true;
        }
        return true;
    };
    // The move reports ReplacedDuringMove. The old name keeps the newer file, and the destination
    // holds the complete older data.
    EXPECT_EQ(MoveFile(source, destination, saveOver), FileOpError::ReplacedDuringMove);
    EXPECT_EQ(readAll(source), "newer tags");
    EXPECT_TRUE(readAll(destination) == kSeveralPieces);
    EXPECT_EQ(namesIn(other.path()), std::set<std::string>{"song.mp3"});
    EXPECT_EQ(describeError(FileOpError::ReplacedDuringMove),
              u"The file was replaced while it was being moved; both versions were kept.");
}

// A sparse file: `size` bytes of which only the stretches in `data` (offset, length) are written.
fs::path writeSparse(const fs::path& file, off_t size, std::initializer_list<std::pair<off_t, std::size_t>> data)
{
    // O_TRUNC empties any earlier file of this name, so each call starts from a file with no data.
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    for (const auto& [offset, length] : data) {
        // Each stretch is filled with a letter chosen by offset % 26, so stretches at different
        // offsets usually differ.
        const std::string bytes(length, static_cast<char>('a' + offset % 26));
        EXPECT_EQ(pwrite(fd, bytes.data(), length, offset), static_cast<ssize_t>(length));
    }
    // ftruncate sets the final size; any length beyond the last stretch becomes a hole that reads
    // back as zeros.
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return file;
}

// Whether two files hold the same bytes, read in pieces: large sparse files are compared quickly.
bool sameContent(const fs::path& a, const fs::path& b)
{
    const int first = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int second = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = first >= 0 && second >= 0;
    std::string one(std::size_t{1} << 20, '\0');
    std::string two(one.size(), '\0');
    // The loop reads 1 MiB from each file at the same offset. It stops on a mismatch, on a read
    // error, or once the first file returns zero bytes at its end. A longer second file fails
    // because its read there returns more than zero; a shorter one fails because it returns fewer
    // bytes.
    for (off_t at = 0; same;) {
        const ssize_t got = pread(first, one.data(), one.size(), at);
        same = got >= 0 && pread(second, two.data(), two.size(), at) == got &&
               std::memcmp(one.data(), two.data(), static_cast<std::size_t>(got)) == 0;
        if (got <= 0) break;
        at += got;
    }
    if (first >= 0) close(first);
    if (second >= 0) close(second);
    return same;
}

std::int64_t bytesOnDisk(const fs::path& file)
{
    struct stat details {};
    // st_blocks counts 512-byte units whatever the file system's block size, so this gives
    // allocated bytes; it returns -1 when stat fails.
    return stat(file.c_str(), &details) == 0 ? std::int64_t{details.st_blocks} * 512 : -1;
}

// Copies and moves write a sparse file's data only: its holes stay holes, at the start, in the
// middle and at the end, and a file of nothing but hole takes no space at all.
TEST_F(FileOperations, CopiesAndMovesKeepHoles)
{
    const TmpfsMount other(64 << 20);
    SKIP_UNLESS_MOUNTED(other);
    // The file is 32 MiB in size, and each written stretch is 64 KiB.
    constexpr off_t kSize = off_t{32} << 20;
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    const struct {
        const char* what;
        std::initializer_list<std::pair<off_t, std::size_t>> data;
        bool move;
    } cases[] = {
        {"copy, data at both ends and amid holes", {{0, kPiece}, {kSize / 2, kPiece}, {kSize - kPiece, kPiece}}, false},
        {"copy, a hole at the end", {{kSize / 3, kPiece}}, false},
        {"copy, nothing but hole", {}, false},
        {"move, data amid holes", {{kSize / 4, kPiece}, {kSize / 2, kPiece}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = writeSparse(dir.path() / "download.dat", kSize, c.data);
        const fs::path original = dir.path() / "original.dat";
        // The hard link keeps the original content after a move removes the source name, so the
        // destination can still be compared against it.
        ASSERT_EQ(link(source.c_str(), original.c_str()), 0);
        const fs::path destination = other.path() / "download.dat";
        const std::error_code error = c.move ? MoveFile(source, destination) : CopyFile(source, destination, false);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(fs::file_size(destination), static_cast<std::uintmax_t>(kSize));
        // A page more for each stretch that does not start on a page boundary.
        EXPECT_LE(bytesOnDisk(destination), static_cast<std::int64_t>(c.data.size() * (kPiece + 4096)));
        EXPECT_TRUE(sameContent(destination, original));
        EXPECT_EQ(onDisk(source), !c.move);
        fs::remove(destination);
        fs::remove(source);
        fs::remove(original);
    }
}

// Free space counts the bytes a copy writes: a large sparse file fits a small disk, while data that
// cannot fit is refused before anything is written, leaving no file behind.
TEST_F(FileOperations, CopyChecksFreeSpaceAgainstTheDataItWrites)
{
    // 4 MiB of space. The sparse file is 64 MiB long but holds only 100000 bytes of data at offset
    // 4096, so it must fit.
    const TmpfsMount small(4 << 20);
    SKIP_UNLESS_MOUNTED(small);
    const fs::path sparse = writeSparse(dir.path() / "sparse.dat", off_t{64} << 20, {{4096, 100000}});
    ASSERT_FALSE(CopyFile(sparse, small.path() / "sparse.dat", false));
    EXPECT_TRUE(sameContent(small.path() / "sparse.dat", sparse));

    const fs::path full = dir.write("full.mp3", std::string(std::size_t{8} << 20, 'f'));
    // 8 MiB of real data cannot fit in 4 MiB. Both copy and move are refused with
    // no_space_on_device before writing, and the move keeps its full-sized source.
    EXPECT_EQ(CopyFile(full, small.path() / "full.mp3", false), std::errc::no_space_on_device);
    EXPECT_EQ(MoveFile(full, small.path() / "full.mp3"), std::errc::no_space_on_device);
    EXPECT_EQ(namesIn(small.path()), std::set<std::string>{"sparse.dat"});
    EXPECT_EQ(fs::file_size(full), std::uintmax_t{8} << 20);
}

std::string attribute(const fs::path& file, const char* name)
{
    // The buffer allows up to 4096 bytes. A missing attribute or a failed read gives an empty
    // string rather than an error.
    std::string value(4096, '\0');
    const ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
}

// An access ACL in the form the kernel stores it in "system.posix_acl_access": the owner rw-, user
// 1234 r--, the owning group r-x, the mask r-x, others nothing.
std::string accessAcl()
{
    std::string acl;
    // Appends each integer's raw bytes in host order: one 32-bit header value, then for each entry
    // a 16-bit tag, a 16-bit permission and a 32-bit id.
    const auto put = [&acl](const auto value) { acl.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(std::uint32_t{2});
    const struct {
        std::uint16_t tag, perm;
        std::uint32_t id;
    } entries[] = {{0x01, 6, ~0u}, {0x02, 4, 1234}, {0x04, 5, ~0u}, {0x10, 5, ~0u}, {0x20, 0, ~0u}};
    for (const auto& entry : entries) {
        put(entry.tag);
        put(entry.perm);
        put(entry.id);
    }
    return acl;
}

// A move leaves the file as it was: permissions with setuid, times, owner, extended attributes and
// ACL. A copy keeps permissions without setuid, times and the user's extended attributes.
TEST_F(FileOperations, MoveKeepsTheFileAsItWasAndCopyKeepsWhatDescribesTheContent)
{
    const TmpfsMount other(16 << 20);
    SKIP_UNLESS_MOUNTED(other);
    // chown to another user needs root, so this test skips otherwise. Run as root, the copy then
    // belongs to uid and gid 0.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    const auto makeSource = [&](const std::string& name) {
        const fs::path file = dir.write(name, "tagged song");
        EXPECT_EQ(setxattr(file.c_str(), "user.xdg.origin.url", "https://example.org/a", 21, 0), 0);
        const std::string acl = accessAcl();
        EXPECT_EQ(setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        EXPECT_EQ(chown(file.c_str(), 4321, 4322), 0);
        // Mode 04750 includes the setuid bit. A move must keep it, while a copy is expected to
        // drop it and keep 0750.
        setMode(file, 04750);
        const struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
        EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        return file;
    };
    const struct {
        const char* what;
        bool move;
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool keepsAcl;
    } cases[] = {
        {"move", true, 04750, 4321, 4322, true},
        {"copy", false, 0750, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = makeSource(std::string(c.what) + ".mp3");
        // The ACL as the file system keeps it, its owner entry following the mode set after it.
        const std::string acl = attribute(source, "system.posix_acl_access");
        ASSERT_FALSE(acl.empty());
        const fs::path destination = other.path() / source.filename();
        // Both go to the tmpfs, so the move copies across file systems as well and has to carry
        // the metadata itself.
        ASSERT_FALSE(c.move ? MoveFile(source, destination) : CopyFile(source, destination, false));
        struct stat details {};
        ASSERT_EQ(stat(destination.c_str(), &details), 0);
        EXPECT_EQ(details.st_mode & 07777, c.mode);
        EXPECT_EQ(details.st_uid, c.owner);
        EXPECT_EQ(details.st_gid, c.group);
        EXPECT_EQ(details.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(details.st_mtim.tv_nsec, 123456789);
        EXPECT_EQ(attribute(destination, "user.xdg.origin.url"), "https://example.org/a");
        // The move carries the ACL bytes exactly, while the copy carries none; the user attribute
        // is carried by both.
        EXPECT_EQ(attribute(destination, "system.posix_acl_access"), c.keepsAcl ? acl : "");
        EXPECT_EQ(readAll(destination), "tagged song");
    }
}

TEST_F(FileOperations, MovingAFolderIntoItselfSaysSo)
{
    const fs::path folder = dir.makeFolder("album");
    dir.makeFolder("album/disc 1");
    dir.write("album/song.mp3", "song");
    // Each destination lies inside album, one of them reached only through a '.' component, so
    // each must be recognised as IntoItself.
    for (const fs::path& destination : {folder / "album", folder / "disc 1" / "album", dir.path() / "album/./x"}) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(MoveFile(folder, destination), FileOpError::IntoItself);
    }
    EXPECT_EQ(describeError(FileOpError::IntoItself),
              u"A folder cannot be moved into itself or into one of its own subfolders.");
    // After the refused moves the folder still holds both of its entries.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"disc 1", "song.mp3"}));
    // Elsewhere a folder still moves, and never onto an existing name.
    dir.makeFolder("taken");
    // A folder is not moved onto an existing folder name either; that is file_exists.
    EXPECT_EQ(MoveFile(folder, dir.path() / "taken"), std::errc::file_exists);
    ASSERT_FALSE(MoveFile(folder, dir.path() / "moved album"));
    EXPECT_EQ(readAll(dir.path() / "moved album" / "song.mp3"), "song");
}

// Permissions mean nothing to root, so these run as an ordinary user and fail loudly otherwise.
class FileOperationsUnprivileged : public FileOperations {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp stops the test before its body runs, so running as root fails
        // these tests instead of letting them pass.
        ASSERT_NE(geteuid(), 0u) << "permission tests prove nothing as root; run them through scripts/as-test-user.sh";
    }
};

TEST_F(FileOperationsUnprivileged, FailedCopyLeavesNoFileBehind)
{
    const fs::path source = dir.write("song.mp3", "data");
    const fs::path unreadable = dir.write("unreadable.mp3", "data");
    // Mode 0200 makes the file unreadable to its owner, so opening it as a source is refused.
    setMode(unreadable, 0200);
    const fs::path readOnlyFolder = dir.makeFolder("read-only folder");
    // Mode 0555 prevents creating files in the folder, so no destination can be made there.
    setMode(readOnlyFolder, 0555);
    const fs::path target = dir.makeFolder("target");

    EXPECT_EQ(CopyFile(source, readOnlyFolder / "song.mp3", true), std::errc::permission_denied);
    EXPECT_EQ(CopyFile(unreadable, target / "song.mp3", true), std::errc::permission_denied);
    EXPECT_TRUE(namesIn(readOnlyFolder).empty());
    // Neither refusal left a file, or a temporary name, in the folder it was aimed at.
    EXPECT_TRUE(namesIn(target).empty());
}

TEST_F(FileOperationsUnprivileged, MoveAcrossFileSystemsThatCannotRemoveTheSourceLeavesNoCopy)
{
    const CrossFileSystem fsys;
    SKIP_UNLESS_SEPARATE(fsys);
    const fs::path folder = fsys.here.makeFolder("locked");
    const fs::path source = fsys.here.write("locked/caf\xe9.mp3", "source");
    // With the folder at 0555 the source cannot be unlinked. Across file systems the move must not
    // leave a copy behind when it cannot finish by removing the source.
    setMode(folder, 0555);

    EXPECT_EQ(MoveFile(source, fsys.other->path() / "moved.mp3"), std::errc::permission_denied);
    EXPECT_EQ(readAll(source), "source");
    // The source keeps its data, and the other file system is left empty.
    EXPECT_TRUE(namesIn(fsys.other->path()).empty());
}

}  // namespace
}  // namespace harbrook::fileops
