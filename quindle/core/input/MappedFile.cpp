#include "core/input/MappedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/report/Wording.h"

namespace quindle {

// An address range whose SIGBUS means "the file shrank under its mapping". It is written by the thread that owns
// it and read by the signal handler, which runs on that same thread: compiler barriers (atomic_signal_fence)
// order the two, and no memory barrier is needed. A plain aggregate, so that the thread-local list of them needs
// no constructor call the handler could trigger.
struct GuardedRange {
    const std::uint8_t* begin;  // null while the entry is free
    const std::uint8_t* end;
    volatile std::sig_atomic_t faulted;  // a read in the range hit a page the file no longer has
};

namespace {

// How the guard works, and what it takes for granted:
// - One handler for the whole process, installed once, the first time a file is mapped. It is chained: a SIGBUS
//   outside every guarded range of the faulting thread goes on to whatever handled SIGBUS before (a sanitiser,
//   a crash reporter), else the default action ends the program as it always would.
// - A SIGBUS from a memory access is delivered to the thread that made it, so each thread lists its own ranges.
//   The list is thread-local with the initial-exec model: the handler must not make the C library allocate
//   thread storage. It has a fixed number of entries; a mapping past them is refused, never left unguarded.
// - The handler is async-signal-safe: it reads the list, calls only mmap(), sigaction() and raise(), takes no
//   lock, and leaves errno as it found it.
// - An entry is listed before the first read of its mapping and taken off before the mapping is unmapped; a
//   mapping is opened, read and closed on one thread.
[[gnu::tls_model("initial-exec")]] thread_local GuardedRange tGuarded[MappedFile::kGuardedPerThread];

struct sigaction gPreviousSigbus {};
std::uintptr_t gPageSize = 4096;

GuardedRange* guardedRangeHolding(const std::uint8_t* address)
{
    for (GuardedRange& range : tGuarded)
        if (range.begin && address >= range.begin && address < range.end) return &range;
    return nullptr;
}

// Zero pages in place of the rest of the range from the page of `address` on: the interrupted read then finishes,
// and the reads after it see zeros instead of faulting again.
bool zeroFromPageOf(const std::uint8_t* address, const GuardedRange& range)
{
    auto* page = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(address) & ~(gPageSize - 1));
    const auto length = static_cast<std::size_t>(range.end - page);
    return mmap(page, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

// Not a page of a guarded file: whoever handled SIGBUS before gets it, or it ends the program as usual.
void passOn(int signal, siginfo_t* info, void* context)
{
    if ((gPreviousSigbus.sa_flags & SA_SIGINFO) && gPreviousSigbus.sa_sigaction) {
        gPreviousSigbus.sa_sigaction(signal, info, context);
        return;
    }
    if (!(gPreviousSigbus.sa_flags & SA_SIGINFO) && gPreviousSigbus.sa_handler != SIG_DFL &&
        gPreviousSigbus.sa_handler != SIG_IGN) {
        gPreviousSigbus.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);
    if (info->si_code <= 0) raise(signal);  // sent by a process: a fault would have repeated by itself
}

// Only system calls here: the handler interrupts the analyser at an arbitrary instruction.
void onSigbus(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;  // mmap() may set it, and the interrupted code may be about to read it
    std::atomic_signal_fence(std::memory_order_seq_cst);
    GuardedRange* range = guardedRangeHolding(static_cast<const std::uint8_t*>(info->si_addr));
    if (range && zeroFromPageOf(static_cast<const std::uint8_t*>(info->si_addr), *range)) {
        // The reader sees the flag at its next checkpoint and stops.
        range->faulted = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        passOn(signal, info, context);
    }
    errno = savedErrno;
}

void installSigbusHandlerOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (const long size = sysconf(_SC_PAGESIZE); size > 0) gPageSize = static_cast<std::uintptr_t>(size);
        struct sigaction action {};
        action.sa_sigaction = onSigbus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &gPreviousSigbus);
    });
}

// Lists a mapping on this thread before it is first read; null when the list is full.
GuardedRange* guard(const std::uint8_t* begin, std::size_t size)
{
    for (GuardedRange& range : tGuarded) {
        if (range.begin) continue;
        range.faulted = 0;
        range.end = begin + size;
        // The end and the flag are in place before `begin` makes the entry count, and the entry counts before
        // the first read of the mapping.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        range.begin = begin;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return &range;
    }
    return nullptr;
}

void unguard(GuardedRange& range)
{
    // Every read of the mapping is done before the entry goes, and the entry is gone before the mapping.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    range.begin = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

const char* kindOfFile(mode_t mode)
{
    if (S_ISDIR(mode)) return "A folder, not a file";
    if (S_ISFIFO(mode)) return "A named pipe, not a file";
    if (S_ISSOCK(mode)) return "A socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "A device, not a file";
    return "Not a regular file";
}

// Files up to this size are read in with the mapping: populating it at once costs far less than one page fault
// per page, which matters under virtual machines where every fault is a trip to the hypervisor. Larger files
// are read as the walk reaches them, so that a check that is stopped does not wait for the whole file first.
constexpr std::size_t kPopulateLimit = 64 << 20;

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

MappedFile::~MappedFile()
{
    if (guard_) unguard(*guard_);
    if (mapping_) munmap(mapping_, size_);
    if (fd_ >= 0) ::close(fd_);
}

bool MappedFile::cutShort() const
{
    if (!guard_) return false;
    // The reads of the mapping that came before this call are done before the flag is looked at.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return guard_->faulted != 0;
}

int openRegularFile(const std::filesystem::path& path, struct stat& opened, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int openError = errno;
        struct stat link {};
        // "No such file" for a name that `ls` lists would puzzle: say that it is a link to nothing.
        if (openError == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            error = "A link to a file that does not exist";
        else
            error = std::strerror(openError);
        return -1;
    }
    if (fstat(fd, &opened) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        error = kindOfFile(opened.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool MappedFile::open(const std::filesystem::path& path, std::string& error)
{
    fd_ = openRegularFile(path, opened_, error);
    if (fd_ < 0) return false;
    size_ = static_cast<std::size_t>(opened_.st_size);
    if (size_ == 0) return true;
    installSigbusHandlerOnce();
    void* mapping = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | (size_ <= kPopulateLimit ? MAP_POPULATE : 0), fd_, 0);
    if (mapping == MAP_FAILED) {
        error = std::strerror(errno);
        size_ = 0;
        return false;
    }
    mapping_ = mapping;
    guard_ = guard(static_cast<const std::uint8_t*>(mapping), size_);
    if (!guard_) {
        error = "Too many files are open for reading at once on this thread";
        munmap(mapping, size_);  // never read unguarded: no bytes are offered
        mapping_ = nullptr;
        size_ = 0;
        return false;
    }
    madvise(mapping, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(mapping);
    return true;
}

std::string MappedFile::changeSinceOpened(const std::filesystem::path& path) const
{
    if (fd_ < 0) return {};
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) return "it was removed";
    } else if (named.st_ino != opened_.st_ino || named.st_dev != opened_.st_dev) {
        return "it was replaced by another file";
    }
    struct stat now {};
    if (fstat(fd_, &now) != 0) return {};
    const auto before = static_cast<std::uint64_t>(opened_.st_size);
    const auto after = static_cast<std::uint64_t>(now.st_size);
    if (after < before) return "it shrank from " + groupDigits(before) + " to " + groupDigits(after) + " bytes";
    if (cutShort()) return "it was cut short while it was being read";
    if (after > before) return "it grew from " + groupDigits(before) + " to " + groupDigits(after) + " bytes";
    if (!sameTime(now.st_mtim, opened_.st_mtim)) return "it was rewritten";
    return {};
}

}  // namespace quindle
