/*
 * Builds the numbered names a file can take when its own name is already used.
 */
#include "fileops/FreeName.h"

#include <string>

namespace fs = std::filesystem;

namespace harbrook::fileops {

fs::path numberedName(const fs::path& name, int number)
{
    if (number <= 1) return name;
    // Only the last extension follows the number: "a.tar.gz" with 2 gives "a.tar (2).gz".
    return fs::path(name.stem().native() + " (" + std::to_string(number) + ")" + name.extension().native());
}

}  // namespace harbrook::fileops
