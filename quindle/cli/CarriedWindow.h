#pragma once
// The scanner window and the spectrum picture need Qt's GUI libraries; checks, repairs and restores need none.
// So the command line links no Qt, and what needs it is a program of its own carried inside this one: Harbrook
// (and a package) still carry and check one file, and there is no second file beside it that anybody could
// replace or plant. It runs from a sealed memory file, never from a path on disk.

#include <span>
#include <string>
#include <vector>

namespace quindle {

// The window program's bytes, as this program was built with them.
std::span<const unsigned char> carriedWindowProgram();

// Runs the carried window program in place of this process with `arguments` (the first being the name it goes
// by). Returns only when it could not be run, with a message saying why.
std::string runCarriedWindowProgram(const std::vector<std::string>& arguments);

}  // namespace quindle
