/*
 * Carries out the window's commands on checked files: quarantine, restore from quarantine, repair,
 * move to the trash, open, open containing folders and copy paths. Each command works through the
 * shared file operations, asks the user through WindowPrompts when it must confirm or choose,
 * takes the files that left the folder out of the ResultModel, and tells the outcome by the status
 * signal. Files that come back or are rewritten are announced by changed, so the window can check
 * them again. Repair alone runs off the window's thread, on m_repair, and its answer reaches
 * repaired on the window's thread; repairRunning is emitted around it.
 */
#include "window/FileActions.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <atomic>

#include "fileops/FileOperations.h"
#include "fileops/Trash.h"
#include "files/Quarantine.h"
#include "window/ResultModel.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

// The shared file operations' sentence for a failure, as the window shows it.
QString describeError(const std::error_code& error)
{
    return QString::fromLocal8Bit(harbrook::fileops::errorSentence(error));
}

// Names the files a command is about to act on: all of them up to ten, else ten and how many more.
QString listOfNames(const std::vector<fs::path>& paths, const fs::path& folder)
{
    // With 13 paths the list is ten names and the line "and 3 more"; with exactly 10 it is just
    // the ten names.
    constexpr std::size_t kNamed = 10;
    QStringList names;
    for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) names << displayName(paths[i], folder);
    if (paths.size() > kNamed) names << QObject::tr("and %1 more").arg(paths.size() - kNamed);
    return names.join(u'\n');
}

// What restoring a file does, or did, in the dialog's words: "goes back to song.mp3; the repaired file there goes
// to the Trash".
QString plannedRestore(const Restore& plan, const fs::path& folder)
{
    // to is where the file lands and place the spot it came from; they differ when something holds
    // that spot, and heldBy says what.
    const QString to = displayName(plan.to, folder), place = displayName(plan.place, folder);
    // A repaired copy bound for the trash is checked first; the other cases are then not looked
    // at.
    if (plan.repairedCopyToTrash)
        return QObject::tr("goes back to %1; the repaired file there goes to the Trash").arg(to);
    if (plan.to == plan.place) return QObject::tr("goes back to %1").arg(to);
    switch (plan.heldBy) {
        case PlaceHeldBy::RepairedCopy:
            return QObject::tr("goes back to %1, beside the repaired %2, which stays").arg(to, place);
        case PlaceHeldBy::ChangedRepairedCopy:
            return QObject::tr("goes back to %1: the repaired %2 has changed since the repair, and stays")
                .arg(to, place);
        case PlaceHeldBy::Nothing:
        case PlaceHeldBy::OtherFile:
            break;
    }
    // Nothing and OtherFile both fall through to this sentence, as does any other case where to
    // and place differ.
    return QObject::tr("goes back to %1: %2 is taken").arg(to, place);
}

}  // namespace

QString countOf(qsizetype count, const QString& one, const QString& many)
{
    // countOf(1, "file", "files") gives "1 file" and countOf(3, ...) gives "3 files"; zero takes
    // the plural, "0 files".
    return QString::number(count) + u' ' + (count == 1 ? one : many);
}

QString shownPath(const fs::path& path)
{
    // Unlike displayName, the whole path is given, decoded from its native bytes by Qt's file-name
    // decoding.
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

FileActions::FileActions(QWidget* window, const WindowPrompts& prompts, ResultModel& model, const fs::path& folder)
    : m_window(window), m_prompts(prompts), m_model(model), m_folder(folder)
{
}

FileActions::~FileActions() = default;

void FileActions::quarantine(const std::vector<fs::path>& paths)
{
    // An empty selection only warns; nothing is moved and no status is sent.
    if (paths.empty()) return m_prompts.warn(m_window, tr("Check the files to move first."));
    const fs::path folder = quarantineFolder(m_folder);
    std::vector<fs::path> moved;
    QStringList failures;
    for (const fs::path& path : paths) {
        fs::path movedTo;
        // Each file is tried on its own, so one failure does not stop the rest; movedTo is filled
        // but not used here.
        const std::error_code error = quarantineFile(path, folder, movedTo);
        if (error)
            failures << displayName(path, m_folder) + u": " + describeError(error);
        else
            moved.push_back(path);
    }
    // Only moved files leave the table, and failed ones keep their rows; with 3 of 5 moved, the
    // warning lists 2 and the status says "3 files moved".
    m_model.remove(moved);
    if (!failures.isEmpty()) m_prompts.warn(m_window, tr("Some files were not moved:\n%1").arg(failures.join(u'\n')));
    emit status(
        tr("%1 moved to the Quarantine folder.").arg(countOf(qsizetype(moved.size()), tr("file"), tr("files"))));
}

void FileActions::restoreFromQuarantine()
{
    std::error_code listError;
    const std::vector<QuarantinedFile> listed = quarantinedFiles(quarantineFolder(m_folder), listError);
    // A folder that cannot be listed ends the command before any dialog.
    if (listError)
        return m_prompts.warn(m_window, tr("The Quarantine folder cannot be read: %1").arg(describeError(listError)));
    // A record that would send its file outside the scanned folder came with the folder, not from Quindle:
    // such files are named and stay where they are.
    std::vector<QuarantinedFile> held;
    QStringList kept;
    // Every listed file goes either to held or to kept, so the two lists together cover the whole
    // listing.
    for (const QuarantinedFile& item : listed) {
        if (!item.refusal) {
            held.push_back(item);
            continue;
        }
        QString line = displayName(item.file, m_folder);
        // The origin is given as a whole path, not relative to the scanned folder.
        if (!item.origin.empty()) line += u" \u2192 " + shownPath(item.origin);
        kept << line + u": " + describeError(item.refusal);
    }
    if (!kept.isEmpty())
        m_prompts.warn(m_window, tr("These files stay in the Quarantine folder:\n%1").arg(kept.join(u'\n')));
    // An empty listing gives this one warning; when every file was refused, the command ends after
    // the warning about them; otherwise the dialog follows.
    if (held.empty() && kept.isEmpty())
        return m_prompts.warn(m_window, tr("The Quarantine folder holds no files that Quindle put there."));
    if (held.empty()) return;
    // What each restore will do, either way the user may choose; the restore itself looks again.
    std::vector<RestoreOffer> offers;
    for (const QuarantinedFile& item : held) {
        // Both ways are planned for every file so the dialog can describe either; a plan's error
        // sentence takes the place of its description.
        RestoreOffer offer{displayName(item.origin, m_folder), {}, {}};
        for (const RestoreWay way : {RestoreWay::Undo, RestoreWay::KeepBoth}) {
            Restore plan;
            const std::error_code error = planRestore(item, way, plan);
            (way == RestoreWay::Undo ? offer.undo : offer.keepBoth) =
                error ? describeError(error) : plannedRestore(plan, m_folder);
        }
        offers.push_back(std::move(offer));
    }
    // choice.files holds indexes that serve both held and offers, which were filled in the same
    // order.
    const RestoreChoice choice = m_prompts.chooseRestore(m_window, offers);
    if (choice.files.empty()) return;
    const RestoreWay way = choice.keepBoth ? RestoreWay::KeepBoth : RestoreWay::Undo;
    std::vector<fs::path> restored;
    QStringList failures, unforeseen;
    qsizetype trashed = 0;
    for (const int index : choice.files) {
        const QuarantinedFile& item = held[std::size_t(index)];
        const RestoreOffer& offer = offers[std::size_t(index)];
        Restore done;
        if (const std::error_code error = restoreFile(item, way, done)) {
            failures << offer.name + u": " + describeError(error);
            continue;
        }
        // done.to records where the file actually went, which may differ from its origin.
        restored.push_back(done.to);
        if (done.repairedCopyToTrash) ++trashed;
        // Something changed in the folder since the dialog said what would happen.
        if (const QString what = plannedRestore(done, m_folder);
            what != (way == RestoreWay::Undo ? offer.undo : offer.keepBoth))
            unforeseen << offer.name + u": " + what;
    }
    if (!failures.isEmpty())
        m_prompts.warn(m_window, tr("Some files were not put back:\n%1").arg(failures.join(u'\n')));
    if (!unforeseen.isEmpty())
        m_prompts.warn(m_window,
                       tr("The folder changed meanwhile; these files went elsewhere:\n%1").arg(unforeseen.join(u'\n')));
    // A status is sent even when every restore failed, as "0 files put back."
    QString message = tr("%1 put back.").arg(countOf(qsizetype(restored.size()), tr("file"), tr("files")));
    if (trashed)
        message += u' ' + tr("%1 moved to the Trash.").arg(countOf(trashed, tr("repaired file"), tr("repaired files")));
    emit status(message);
    if (restored.empty()) return;
    // The files come back into the table: checked again on their own, or with the whole folder
    // when a scan is under way (its list of files was made before they returned).
    emit changed(restored);
}

void FileActions::repair(const std::vector<fs::path>& paths, bool deep)
{
    if (paths.empty()) return m_prompts.warn(m_window, tr("Check the files to repair first."));
    // Starting another request would set the running repair's stop flag and drop its results, so a
    // second request is refused instead.
    if (m_repair.isBusy()) return m_prompts.warn(m_window, tr("A repair is under way; wait until it is done."));
    emit repairRunning(true);
    emit status(tr("Repairing %1...").arg(countOf(qsizetype(paths.size()), tr("file"), tr("files"))));
    m_repair.start<std::vector<FileRepair>>(
        [paths, quarantine = quarantineFolder(m_folder), deep](const std::atomic<bool>& stop) {
            RepairOptions options;
            options.deep = deep;
            // The flag belongs to the request, which the worker thread holds for the whole run, so
            // repairFile may look at it during a file too.
            options.stop = &stop;
            std::vector<FileRepair> results;
            for (const fs::path& path : paths) {
                // The stop flag is checked between files, so a stopped run ends after the file
                // under way.
                if (stop) break;
                results.push_back(repairFile(path, quarantine, options));
            }
            return results;
        },
        [this, paths](const std::vector<FileRepair>& results) { repaired(paths, results); });
}

namespace {

// What a repair came to, as its row and details tell it.
const char* outcomeOf(const FileRepair& result)
{
    // Error, and any status not listed, fall to "Repair failed".
    switch (result.status) {
        case FileRepairStatus::Repaired:
            return result.stillIncomplete ? "Repaired, still INCOMPLETE" : "Repaired";
        case FileRepairStatus::NothingToRepair:
            return "Nothing to repair";
        case FileRepairStatus::Refused:
            return "Not repaired";
        case FileRepairStatus::Error:
            break;
    }
    return "Repair failed";
}

}  // namespace

// Every outcome is told: in the file's row and details (the repaired files are checked again, and their rows then
// show the new verdicts with it), and counted in the status line; what was refused or failed also with the reason.
void FileActions::repaired(const std::vector<fs::path>& paths, const std::vector<FileRepair>& results)
{
    emit repairRunning(false);
    std::vector<fs::path> repaired;
    qsizetype unchanged = 0, incomplete = 0;
    QStringList problems;
    // Result i belongs to paths[i]: the worker filled results in the order of paths.
    for (std::size_t i = 0; i < results.size(); ++i) {
        const FileRepair& result = results[i];
        const QString name = displayName(paths[i], m_folder);
        // Every file's row gets its outcome and message, repaired or not.
        m_model.noteRepair(paths[i], outcomeOf(result), result.message);
        if (result.status == FileRepairStatus::Repaired) repaired.push_back(paths[i]);
        // A file counts both as repaired and as incomplete; for example, 2 repaired with 1
        // incomplete gives "2 files repaired; ..." followed by "1 file is still INCOMPLETE: ...".
        if (result.status == FileRepairStatus::Repaired && result.stillIncomplete) ++incomplete;
        if (result.status == FileRepairStatus::NothingToRepair) ++unchanged;
        if (result.status == FileRepairStatus::Refused || result.status == FileRepairStatus::Error)
            problems << name + u": " + QString::fromStdString(result.message);
    }
    QString message = repaired.empty() ? tr("Nothing was repaired.")
                                       : tr("%1 repaired; the originals are in the Quarantine folder.")
                                             .arg(countOf(qsizetype(repaired.size()), tr("file"), tr("files")));
    if (incomplete > 0)
        message += u' ' + tr("%1 still INCOMPLETE: the audio missing at the start or end cannot be brought back.")
                              .arg(countOf(incomplete, tr("file is"), tr("files are")));
    if (unchanged > 0)
        message += u' ' + tr("%1 had nothing to repair.").arg(countOf(unchanged, tr("file"), tr("files")));
    // The status line names only the first problem; the warning below lists them all.
    if (!problems.isEmpty())
        message += u' ' + tr("%1 not repaired: %2")
                              .arg(countOf(qsizetype(problems.size()), tr("file"), tr("files")), problems.front());
    emit status(message);
    if (!problems.isEmpty())
        m_prompts.warn(m_window, tr("Some files were not repaired:\n%1").arg(problems.join(u'\n')));
    if (repaired.empty()) return;
    // Repaired files leave the table before changed asks for them to be checked again, so they
    // return with new verdicts.
    m_model.remove(repaired);
    emit changed(repaired);
}

void FileActions::moveToTrash(const std::vector<fs::path>& paths)
{
    if (paths.empty()) return m_prompts.warn(m_window, tr("Check the files to delete first."));
    // The question names at most ten files, the rest by count.
    const QString question =
        tr("Move %1 to the Trash?\n\n%2")
            .arg(countOf(qsizetype(paths.size()), tr("file"), tr("files")), listOfNames(paths, m_folder));
    if (!m_prompts.confirm(m_window, question)) return;
    std::vector<fs::path> gone, noTrash;
    QStringList failures;
    for (const fs::path& path : paths) {
        const harbrook::fileops::TrashOutcome outcome = harbrook::fileops::moveToTrash(path);
        // Each file ends in one of three lists: no trash on its drive, an error, or moved.
        if (outcome.noTrash)
            noTrash.push_back(path);
        else if (outcome.error)
            failures << displayName(path, m_folder) + u": " + describeError(outcome.error);
        else
            gone.push_back(path);
    }
    const qsizetype trashed = qsizetype(gone.size());
    // Only where no trash can be had, and only when the user says so once more.
    qsizetype deleted = 0;
    // The second question comes only when some files had no trash; a no leaves them in place, with
    // rows kept and no failure line.
    if (!noTrash.empty() &&
        m_prompts.confirm(
            m_window,
            tr("There is no Trash for %1 on its drive. Delete for good? This cannot be undone.\n\n%2")
                .arg(countOf(qsizetype(noTrash.size()), tr("file"), tr("files")), listOfNames(noTrash, m_folder)))) {
        for (const fs::path& path : noTrash) {
            // Failures here join those of the trash step in one warning.
            if (const std::error_code error = harbrook::fileops::DeleteFile(path, false))
                failures << displayName(path, m_folder) + u": " + describeError(error);
            else
                gone.push_back(path), ++deleted;
        }
    }
    // gone holds both trashed and deleted files, while trashed was counted before the deletions,
    // so the status tells the two apart, such as 4 trashed and 2 deleted for good.
    m_model.remove(gone);
    if (!failures.isEmpty()) m_prompts.warn(m_window, tr("Some files were not deleted:\n%1").arg(failures.join(u'\n')));
    QString message = tr("%1 moved to the Trash.").arg(countOf(trashed, tr("file"), tr("files")));
    if (deleted) message += u' ' + tr("%1 deleted for good.").arg(countOf(deleted, tr("file"), tr("files")));
    emit status(message);
}

void FileActions::openEach(const std::vector<fs::path>& paths)
{
    for (const fs::path& path : paths) {
        // Reported when it happens: xdg-open may stay until the application it started ends.
        m_prompts.openWithDefault(m_window, path, [this, alive = QPointer<FileActions>(this)](const QString& failure) {
            if (alive) m_prompts.warn(m_window, failure);
        });
    }
}

void FileActions::openContainingFolders(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> folders;
    for (const fs::path& path : paths) {
        const fs::path parent = path.parent_path();
        // Each folder is opened once, in first-seen order; three files of one album open that
        // folder a single time.
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
    }
    // The list is empty only when paths was.
    if (folders.empty()) return m_prompts.warn(m_window, tr("Check a file or select one first."));
    openEach(folders);
}

void FileActions::play(const std::vector<fs::path>& paths)
{
    if (paths.empty()) return m_prompts.warn(m_window, tr("Check a file or select one first."));
    openEach(paths);
}

void FileActions::copyPaths(const std::vector<fs::path>& paths)
{
    QStringList lines;
    for (const fs::path& path : paths) lines << shownPath(path);
    // An empty list still sets empty clipboard text and reports "0 paths copied."
    QGuiApplication::clipboard()->setText(lines.join(u'\n'));
    emit status(tr("%1 copied.").arg(countOf(qsizetype(lines.size()), tr("path"), tr("paths"))));
}

}  // namespace quindle::window
