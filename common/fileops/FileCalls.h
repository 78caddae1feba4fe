#pragma once
// The small steps every file operation here is made of, in their error-code forms: a failed system
// call reports errno, a short write is written on, and nothing throws.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace harbrook::fileops {

// errno as an error code; call it right after the call that failed.
[[nodiscard]] std::error_code lastError();

// Writes all of `bytes` at the file's position, again after a signal or a short write.
[[nodiscard]] std::error_code writeAll(int fd, std::string_view bytes);

// Writes all of `bytes` at `offset`, leaving the file's position alone.
[[nodiscard]] std::error_code writeAllAt(int fd, const void* bytes, std::size_t size, off_t offset);

// Flushes a file's or an open folder's changes to the disk.
std::error_code syncAt(int fd);

// Flushes a folder's entries (a name just given, a name just removed) to the disk.
std::error_code syncFolder(const std::filesystem::path& folder);

// Renames inside or between open folders without ever replacing a file (file_exists). File systems
// that reject RENAME_NOREPLACE get a hard link and an unlink instead, which fail on an existing name
// just the same; a folder cannot take that way and is refused there with the system's error.
[[nodiscard]] std::error_code renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to);

}  // namespace harbrook::fileops
