#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "fileops/NewFile.h"

namespace harbrook::fileops {

// How far a written file is made safe before the call returns.
enum class Durability {
    Cached,  // in the system's cache: a power cut may lose it (it then is the old file or absent, never half)
    OnDisk,  // the file and its name flushed to the disk
};

struct WholeFileRules {
    Existing existing = Existing::Replace;
    Durability durability = Durability::OnDisk;
    // The file's permission bits. Without them: those of the file it replaces (and its owner, where the
    // system allows), else 0666 less the umask, as for a file created in place.
    std::optional<mode_t> mode;
    std::string_view hiddenPrefix = ".harbrook-new-";  // where the file system has no unnamed files
};

// Writes `bytes` as the whole content of `target`, atomically: into a new file beside it (see NewFile) that
// takes the target's name only once it is complete, so the target is the whole new content or what it was
// before, never half of it. A symbolic link at `target` is replaced by the file, not followed.
[[nodiscard]] std::error_code writeWholeFile(const std::filesystem::path& target, std::string_view bytes,
                                             const WholeFileRules& rules);

}  // namespace harbrook::fileops
