#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace harbrook {

// Writes `bytes` as the whole content of `target`: first into a temporary file beside it, then
// renamed over it, so the target is either the complete new document or left exactly as it was.
// A read-only target fails with fileops::FileOpError::ReadOnly, a folder or device with
// NotRegularFile; fileops::describeError words any failure for the user.
// An existing file keeps its permission bits (and owner, where allowed); a symbolic link keeps
// pointing where it did and the file it names is replaced. Never throws.
[[nodiscard]] std::error_code writeDocument(const std::filesystem::path& target, std::string_view bytes);

}  // namespace harbrook
