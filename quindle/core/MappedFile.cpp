#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace quindle {

MappedFile::~MappedFile()
{
    if (mapping_) munmap(mapping_, size_);
}

bool MappedFile::open(const std::filesystem::path& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISREG(info.st_mode) ? std::strerror(errno) : "not a regular file";
        ::close(fd);
        return false;
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ > 0) {
        // Populating the whole mapping at once costs far less than one page fault per page, which matters under
        // virtual machines where every fault is a trip to the hypervisor.
        void* mapping = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapping == MAP_FAILED) {
            error = std::strerror(errno);
            ::close(fd);
            size_ = 0;
            return false;
        }
        madvise(mapping, size_, MADV_SEQUENTIAL);
        mapping_ = mapping;
        data_ = static_cast<const std::uint8_t*>(mapping);
    }
    ::close(fd);
    return true;
}

}  // namespace quindle
