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

// Why a file goes, or went, to a free name instead of its own: what holds its place.
std::string whyAFreeName(const Restore& restore)
{
    const std::string place = displayName(restore.place.native());
    switch (restore.heldBy) {
        case PlaceHeldBy::RepairedCopy:
            return ", beside the repaired " + place + ", which stays";
        case PlaceHeldBy::ChangedRepairedCopy:
            return ": the repaired " + place + " has changed since the repair, and stays";
        case PlaceHeldBy::Nothing:
        case PlaceHeldBy::OtherFile:
            break;
    }
    return ": " + place + " is taken";
}

// "Goes back to dl/song.mp3; the repaired file there goes to the Trash." What --list says a restore will do.
std::string plannedSentence(const Restore& plan)
{
    std::string sentence = "Goes back to " + displayName(plan.to.native());
    if (plan.repairedCopyToTrash) return sentence + "; the repaired file there goes to the Trash.";
    if (plan.to != plan.place) sentence += whyAFreeName(plan);
    return sentence + ".";
}

// What a restore did, after "RESTORED   dl/song.mp3 - ".
std::string doneSentence(const Restore& done)
{
    if (done.to != done.place) return "Back from the Quarantine folder under a free name" + whyAFreeName(done) + ".";
    if (done.repairedCopyToTrash)
        return "Back from the Quarantine folder; the repaired file it replaces went to the Trash.";
    return "Back from the Quarantine folder.";
}

}  // namespace

int runRestoreCommand(const std::vector<std::string>& arguments, bool list, bool keepBoth, bool deep)
{
    const RestoreWay way = keepBoth ? RestoreWay::KeepBoth : RestoreWay::Undo;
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
        if (list) {
            Restore plan;
            if (const std::error_code failed = planRestore(item, way, plan)) {
                allWent = false;
                if (!printLine(textErrorLine(item.file.native(), failed.message()))) return notWritten(errno);
                continue;
            }
            if (!printLine(statusLine("HELD", item.file.native(), plannedSentence(plan)))) return notWritten(errno);
            continue;
        }
        Restore done;
        if (const std::error_code failed = restoreFile(item, way, done)) {
            allWent = false;
            if (!printLine(textErrorLine(item.file.native(), failed.message()))) return notWritten(errno);
            continue;
        }
        if (!printLine(statusLine("RESTORED", done.to.native(), doneSentence(done))) || !recheck(done.to, deep))
            return notWritten(errno);
    }
    return allWent ? kExitOk : kExitNotOk;
}

}  // namespace quindle
