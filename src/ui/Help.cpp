#include "ui/Help.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>

#include <array>
#include <system_error>

#ifndef HARBROOK_DATA_FROM_BIN
#define HARBROOK_DATA_FROM_BIN "../share/harbrook"
#endif

namespace harbrook {
namespace {

bool isOrdinaryFile(const std::filesystem::path& file)
{
    struct stat details {};
    return stat(file.c_str(), &details) == 0 && S_ISREG(details.st_mode);
}

}  // namespace

std::filesystem::path programFolder()
{
    // /proc keeps the bytes of a folder name that is not UTF-8; Qt's answer is the fallback.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && program.has_parent_path()) return program.parent_path();
    return std::filesystem::path(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString());
}

std::optional<std::filesystem::path> findHelpPage(const std::filesystem::path& programFolder)
{
    // An empty folder would make the path relative, and so the current folder: never look there.
    if (programFolder.empty() || programFolder.is_relative()) return std::nullopt;
    const std::array candidates = {
        programFolder / "help.html",
        programFolder / HARBROOK_DATA_FROM_BIN / "help.html",
    };
    for (const std::filesystem::path& candidate : candidates) {
        if (isOrdinaryFile(candidate)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

void mnuHLP_Click(Platform& platform, const std::filesystem::path& folder)
{
    if (const std::optional<std::filesystem::path> page = findHelpPage(folder)) {
        // What the default application makes of the page is its own affair; nothing is reported.
        platform.openFile(*page);
        return;
    }
    platform.messageBox(MessageBoxSpec::fromStyle(
        QStringLiteral("The help file (help.html) could not be found. Please re-install Harbrook to restore the file."),
        MessageStyle::Ok | MessageStyle::Error, QStringLiteral("File Not Found")));
}

}  // namespace harbrook
