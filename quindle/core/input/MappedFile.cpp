#include "core/input/MappedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/report/Wording.h"

namespace quindle {

namespace {

// The mapping open on this thread and whether a read of it faulted. A SIGBUS from a memory access is delivered
// to the thread that made it, so each worker guards its own file. Plain values with the initial-exec model:
// the signal handler reads them, and must not make the C library allocate thread storage.
[[gnu::tls_model("initial-exec")]] thread_local std::uint8_t* tGuardedBegin = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local std::uint8_t* tGuardedEnd = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local volatile sig_atomic_t tGuardedFaulted = 0;

struct sigaction gPreviousSigbus {};
std::uintptr_t gPageSize = 4096;

// Only system calls here: the handler interrupts the analyser at an arbitrary instruction.
void onSigbus(int signal, siginfo_t* info, void* context)
{
    auto* address = static_cast<std::uint8_t*>(info->si_addr);
    if (tGuardedBegin && address >= tGuardedBegin && address < tGuardedEnd) {
        // The file shrank under the mapping. Zero pages in place of the rest let the interrupted read finish; the
        // analyser sees the flag at its next checkpoint and stops.
        auto* page = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(address) & ~(gPageSize - 1));
        const std::size_t length = static_cast<std::size_t>(tGuardedEnd - page);
        if (mmap(page, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            tGuardedFaulted = 1;
            return;
        }
    }
    // Not a page of a guarded file: whoever handled SIGBUS before gets it, or it ends the program as usual.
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

bool mappedFileChanged()
{
    return tGuardedFaulted != 0;
}

MappedFile::~MappedFile()
{
    if (mapping_) {
        if (tGuardedBegin == mapping_) {
            tGuardedBegin = tGuardedEnd = nullptr;
            tGuardedFaulted = 0;
        }
        munmap(mapping_, size_);
    }
    if (fd_ >= 0) ::close(fd_);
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
    madvise(mapping, size_, MADV_SEQUENTIAL);
    mapping_ = mapping;
    data_ = static_cast<const std::uint8_t*>(mapping);
    tGuardedFaulted = 0;
    tGuardedBegin = static_cast<std::uint8_t*>(mapping);
    tGuardedEnd = tGuardedBegin + size_;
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
    if (mappedFileChanged() && tGuardedBegin == mapping_) return "it was cut short while it was being read";
    if (after > before) return "it grew from " + groupDigits(before) + " to " + groupDigits(after) + " bytes";
    if (!sameTime(now.st_mtim, opened_.st_mtim)) return "it was rewritten";
    return {};
}

}  // namespace quindle
