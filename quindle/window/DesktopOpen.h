#pragma once

#include <QString>

#include <filesystem>
#include <functional>

class QObject;

namespace quindle::window {

// Opens a file or folder with the desktop's default application (xdg-open). The path goes to the
// program as one argument of raw bytes, with no shell in between, so names with blanks, quotes or
// bytes that are not UTF-8 arrive intact. xdg-open may run as long as the application it starts,
// so its outcome is watched from `context`'s event loop, never waited for: `failed` gets a
// sentence for the user when xdg-open cannot be started or reports that it could not open the path
// (no application for that kind of file, say). Nothing is reported once `context` is gone, but xdg-open is
// still waited for when it ends: no child is left a zombie.
void openWithDefaultApplication(const std::filesystem::path& path, QObject* context,
                                std::function<void(const QString&)> failed);

// The sentence for an exit status of xdg-open other than 0.
QString openFailure(const std::filesystem::path& path, int exitStatus);

}  // namespace quindle::window
