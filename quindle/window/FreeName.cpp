/*
 * Picks a name that is free in a folder by trying the plain name, then "name (2)", "name (3)" and
 * on, taking the first free one.
 */
#include "FreeName.h"

#include <string>

namespace fs = std::filesystem;

namespace quindle::window {

fs::path numberedName(const fs::path& name, int number)
{
    // Numbers below 2 give the name unchanged, so counting starts at 1.
    if (number <= 1) return name;
    return fs::path(name.stem().native() + " (" + std::to_string(number) + ")" + name.extension().native());
}

fs::path freeName(const fs::path& folder, const fs::path& name)
{
    for (int number = 1;; ++number) {
        const fs::path candidate = numberedName(name, number);
        std::error_code ec;
        // A dangling link holds the name too.
        if (!fs::exists(fs::symlink_status(folder / candidate, ec))) return candidate;
    }
}

}  // namespace quindle::window
