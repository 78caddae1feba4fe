#pragma once

#include <QString>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace harbrook {

// Failures the writer finds itself, beside the errno values the system reports.
enum class DocumentWriteError {
    ReadOnlyFile = 1,  // the existing file has its owner-write bit clear
    NotRegularFile,    // the name belongs to a folder, device, FIFO or socket
};
[[nodiscard]] const std::error_category& documentWriteCategory();
[[nodiscard]] std::error_code make_error_code(DocumentWriteError error);

// Writes `bytes` as the whole content of `target`: first into a temporary file beside it, then
// renamed over it, so the target is either the complete new document or left exactly as it was.
// An existing file keeps its permission bits (and owner, where allowed); a symbolic link keeps
// pointing where it did and the file it names is replaced. Never throws.
[[nodiscard]] std::error_code writeDocument(const std::filesystem::path& target, std::string_view bytes);

// The reason for the user, one short sentence: "Permission denied." "The file is read-only." ...
[[nodiscard]] QString describeWriteError(const std::error_code& error);

}  // namespace harbrook

template <>
struct std::is_error_code_enum<harbrook::DocumentWriteError> : std::true_type {
};
