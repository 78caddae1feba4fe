#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fileops/UniqueFd.h"

namespace harbrook::fileops {

// Whether a file may take the place of one that already has the name it is given.
enum class Existing { Keep, Replace };

// A new file in a folder that has no visible name until it is complete and published, so that a
// write cut short (a crash, a power loss, a full disk) never leaves a half-written file under a
// name anyone reads. Where the file system has unnamed files (O_TMPFILE: ext4, xfs, btrfs, tmpfs)
// it has no name at all until then; elsewhere it has a hidden one (the prefix and random letters,
// made exclusively, so that neither a file nor a planted link is ever taken over). Either way it is
// gone again unless it was published. Opened for reading and writing, with `mode` less the umask
// (the kernel applies it, as for any file created in place).
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // In the open folder `folder`, which must stay open while this file lives.
    [[nodiscard]] std::error_code create(int folder, std::string_view hiddenPrefix, mode_t mode = 0600);
    // In the folder at `folder` (the folder is opened, and held, here).
    [[nodiscard]] std::error_code create(const std::filesystem::path& folder, std::string_view hiddenPrefix,
                                         mode_t mode = 0600);

    [[nodiscard]] int fd() const { return m_fd.get(); }

    // Gives the complete file `name` in its folder, in one step. With Existing::Keep an existing file
    // of that name is never replaced: the call fails with file_exists. Once only.
    [[nodiscard]] std::error_code publish(const std::string& name, Existing existing);

private:
    [[nodiscard]] std::error_code linkUnnamed(const std::string& name) const;
    [[nodiscard]] std::error_code takeHiddenName();

    UniqueFd m_ownFolder;  // the folder, when this object opened it
    int m_folder = -1;
    UniqueFd m_fd;
    std::string m_prefix;
    std::string m_hidden;  // the hidden name while there is one
};

// The folder a file's path lies in ("." for a bare name).
[[nodiscard]] std::filesystem::path folderOf(const std::filesystem::path& file);

}  // namespace harbrook::fileops
