#include "DesktopOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace quindle::window {

bool openWithDefaultApplication(const std::filesystem::path& path, std::string& error)
{
    std::string program = "xdg-open";
    std::string argument = path.native();
    char* const argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int status = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (status != 0) {
        error = "xdg-open could not be started: " + std::string(std::strerror(status));
        return false;
    }
    // xdg-open may stay as long as the application it opened; someone must reap it without
    // holding up the window.
    std::thread([pid] {
        int ignored = 0;
        waitpid(pid, &ignored, 0);
    }).detach();
    return true;
}

}  // namespace quindle::window
