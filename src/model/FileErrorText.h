#pragma once

#include <QString>

#include <system_error>

#include "fileops/FileOperations.h"

namespace harbrook::fileops {

// A short sentence for the user: "A file of that name is already there.", "Permission denied." ...
[[nodiscard]] QString describeError(const std::error_code& error);

}  // namespace harbrook::fileops
