#pragma once

#include <filesystem>

namespace harbrook::bench {

// A temporary folder of `count` empty files with download-like names, made on first use and
// removed when the program ends.
const std::filesystem::path& downloadFolder(int count);

}  // namespace harbrook::bench
