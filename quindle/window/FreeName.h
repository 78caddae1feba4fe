#pragma once

#include <filesystem>

namespace quindle::window {

// "name.mp3" for 1, then "name (2).mp3", "name (3).mp3" ...: the names a file takes where its own
// name is already in use. Bytes of the name are kept as they are.
std::filesystem::path numberedName(const std::filesystem::path& name, int number);

// The first of those names that nothing in `folder` carries yet.
std::filesystem::path freeName(const std::filesystem::path& folder, const std::filesystem::path& name);

}  // namespace quindle::window
