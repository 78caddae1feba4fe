#pragma once
// A read-only memory map of a whole file: the analyser reads frame headers scattered through the file
// without copying it, and memory use stays flat however large the file is.
//
// Download folders change under a scan: a peer-to-peer client still writing, a tag editor rewriting a file, a
// removable disk. Reading a mapped page that a truncation has cut off raises SIGBUS. Reading through pread()
// into buffers would avoid that, but the analyser looks at the file as one span (frame headers found by
// searching, checksums run ahead of the walk, tags at both ends) and copying a large file into memory would
// cost its whole size. So the map stays, and a shrink is made harmless instead: while a MappedFile is open, a
// SIGBUS on one of its pages is caught, the rest of the mapping is replaced by zero pages so the read goes on,
// and the mapping says so (cutShort()). The checks before and after (size, modification time, inode) catch
// growth, rewrites and replacement, which raise no signal.
//
// Whoever reads the bytes asks the MappedFile itself whether they are still the file's: the analyser, the
// spectrum and the repair are handed it with the bytes (Options::mapping and the like), and bytes in memory that
// come from no file are never stopped by another file's fault.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/input/Bytes.h"

namespace quindle {

struct GuardedRange;

class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Opens without blocking (a FIFO or device named by mistake fails at once) and refuses anything but a
    // regular file. The mapping is guarded on the calling thread, which must be the one that reads it and
    // closes it; a thread may hold a few guarded mappings at once (kGuardedPerThread), and one more fails to
    // open with a sentence that says so.
    bool open(const std::filesystem::path& path, std::string& error);
    Bytes bytes() const { return {data_, size_}; }
    // The file's status as open() found it on the descriptor.
    const struct stat& status() const { return opened_; }

    // True once a read of this mapping hit a page the file no longer has: the file shrank while it was read, and
    // the bytes from there on read as zeros. Cheap: a check asks it between stretches of its work.
    bool cutShort() const;

    // How the file changed since open(), in words ("it shrank from 4,000 to 1,200 bytes"); empty when it did
    // not. `path` is looked at again to notice a file removed or replaced by another.
    std::string changeSinceOpened(const std::filesystem::path& path) const;

    static constexpr int kGuardedPerThread = 8;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
    int fd_ = -1;
    struct stat opened_ {};
    GuardedRange* guard_ = nullptr;  // this mapping's entry in its thread's list of guarded ranges
};

// How every user's file is opened for reading: without blocking, so that a named pipe or a device put in a
// song's place fails at once instead of holding the thread forever, and only when it is a regular file (checked
// on the opened descriptor, so a name swapped after a look cannot slip through). Returns the descriptor, which
// the caller closes, with its details in `opened`; -1 with a sentence in `error` ("A named pipe, not a file").
int openRegularFile(const std::filesystem::path& path, struct stat& opened, std::string& error);

}  // namespace quindle
