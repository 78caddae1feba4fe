#pragma once

#include <filesystem>

namespace harbrook::fileops {

// "name.mp3" for 1, then "name (2).mp3", "name (3).mp3" ...: the names a file takes where its own
// name is already in use. Bytes of the name are kept as they are.
std::filesystem::path numberedName(const std::filesystem::path& name, int number);

}  // namespace harbrook::fileops
