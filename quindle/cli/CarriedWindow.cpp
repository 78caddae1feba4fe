#include "cli/CarriedWindow.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileops/FileCalls.h"
#include "fileops/UniqueFd.h"

namespace quindle {

using harbrook::fileops::UniqueFd;

namespace {

// Kernels since 6.3 want a memory file that is to be run to say so (and warn otherwise); older ones refuse the
// flag, and then every memory file may be run.
constexpr unsigned kMemfdExec = 0x0010U;

std::string failure(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

}  // namespace

std::string runCarriedWindowProgram(const std::vector<std::string>& arguments)
{
    const std::span<const unsigned char> program = carriedWindowProgram();
    if (program.empty()) return "this quindle was built without its window";
    // The bytes come from this program's own read-only data, which is what Harbrook verified; the memory file
    // has no name in any folder, and its seals keep it as written until it runs.
    // Close-on-exec: the window program does not inherit it (the kernel has read what it runs by then).
    UniqueFd file(::memfd_create("quindle-window", MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec));
    if (!file && errno == EINVAL) file.reset(::memfd_create("quindle-window", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file) return failure("no memory file for the window program");
    if (const std::error_code error = harbrook::fileops::writeAll(
            file.get(), std::string_view(reinterpret_cast<const char*>(program.data()), program.size())))
        return "the window program could not be written to memory: " + error.message();
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return failure("the window program's memory file could not be sealed");

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::fexecve(file.get(), argv.data(), environ);
    return failure("the window program could not be started");
}

}  // namespace quindle
