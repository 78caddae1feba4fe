#include "support/TmpfsMount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace harbrook::test {

TmpfsMount::TmpfsMount(std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", m_folder.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        m_mounted = true;
    } else {
        m_reason = std::strerror(errno);
    }
}

TmpfsMount::~TmpfsMount()
{
    // Lazily, so a file a failed test left open cannot keep the mount, and the folder, behind.
    if (m_mounted) umount2(m_folder.path().c_str(), MNT_DETACH);
}

}  // namespace harbrook::test
