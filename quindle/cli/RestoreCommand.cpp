#include "cli/RestoreCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/check/Analyzer.h"
#include "core/report/ResultLines.h"
#include "files/Quarantine.h"

namespace fs = std::filesystem;

namespace quindle {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotOk = 1;

// "Its record points outside the folder: /home/u/.config/autostart/x.desktop." The recorded path came with
// the folder, so it is escaped like a file name.
std::string refusalSentence(const QuarantinedFile& item)
{
    std::string sentence = item.refusal.message();
    if (!item.origin.empty()) sentence += ": " + displayName(item.origin.native());
    return sentence + ".";
}

// The files chosen by name, in the order named (every file when none is); a name that is not there has no file.
std::vector<std::pair<std::string, const QuarantinedFile*>> chosenFiles(const std::vector<QuarantinedFile>& held,
                                                                        const std::vector<std::string>& names)
{
    std::vector<std::pair<std::string, const QuarantinedFile*>> chosen;
    for (const QuarantinedFile& item : held)
        if (names.empty()) chosen.emplace_back(item.file.filename().native(), &item);
    for (const std::string& name : names) {
        const auto found =
            std::find_if(held.begin(), held.end(), [&](const auto& item) { return item.file.filename() == name; });
        chosen.emplace_back(name, found == held.end() ? nullptr : &*found);
    }
    return chosen;
}

bool recheck(const fs::path& file, bool deep)
{
    Options options;
    options.deep = deep;
    Report report;
    std::string error;
    return printLine(analyzeFile(file, options, report, error) ? textLine(file.native(), report)
                                                               : textErrorLine(file.native(), error));
}

}  // namespace

int runRestoreCommand(const std::vector<std::string>& arguments, bool list, bool deep)
{
    const fs::path folder = arguments.front();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        if (!printLine(textErrorLine(folder.native(), error ? error.message() : "Not a folder")))
            return notWritten(errno);
        return kExitNotOk;
    }
    const fs::path quarantine = quarantineFolder(folder);
    const std::vector<QuarantinedFile> held = quarantinedFiles(quarantine, error);
    if (error) {
        if (!printLine(textErrorLine(quarantine.native(), error.message()))) return notWritten(errno);
        return kExitNotOk;
    }
    if (held.empty() && arguments.size() == 1)
        std::fprintf(stderr, "quindle: %s: no files that Quindle put there\n",
                     displayName(quarantine.native()).c_str());

    // Like --repair, the restore stops at the first line that cannot be written, so that no file goes back
    // unreported.
    bool allWent = true;
    for (const auto& [name, found] :
         chosenFiles(held, std::vector<std::string>(arguments.begin() + 1, arguments.end()))) {
        if (!found) {
            allWent = false;
            if (!printLine(textErrorLine((quarantine / name).native(),
                                         "Not in the Quarantine folder, or without a record of where it came from")))
                return notWritten(errno);
            continue;
        }
        const QuarantinedFile& item = *found;
        if (item.refusal) {
            allWent = false;
            if (!printLine(statusLine("REFUSED", item.file.native(), refusalSentence(item)))) return notWritten(errno);
            continue;
        }
        fs::path place;
        placeInFolder(folder, item.origin, place);
        if (list) {
            if (!printLine(statusLine("HELD", item.file.native(),
                                      "Goes back to " + displayName((folder / place).native()) + ".")))
                return notWritten(errno);
            continue;
        }
        fs::path restoredTo;
        if (const std::error_code failed = restoreFile(item, restoredTo)) {
            allWent = false;
            if (!printLine(textErrorLine(item.file.native(), failed.message()))) return notWritten(errno);
            continue;
        }
        const bool renamed = restoredTo.filename() != place.filename();
        if (!printLine(statusLine("RESTORED", restoredTo.native(),
                                  renamed ? "Back from the Quarantine folder under a free name: " +
                                                displayName((folder / place).native()) + " is taken."
                                          : std::string("Back from the Quarantine folder."))) ||
            !recheck(restoredTo, deep))
            return notWritten(errno);
    }
    return allWent ? kExitOk : kExitNotOk;
}

}  // namespace quindle
