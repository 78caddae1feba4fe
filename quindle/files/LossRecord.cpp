/*
 * Keeps, beside a Quarantine folder, small text records of audio that was missing before a repair,
 * and later brings them back into a report. recordMissingAudio writes one record per repaired file
 * and audio into the Quarantine folder's ".quindle-missing" subfolder, in the format that
 * recordText writes and parseRecord reads. addRecordedMissingAudio fingerprints a scanned file's
 * audio and looks for a record with the same fingerprint in every Quarantine folder from the
 * file's folder up to the root. When one matches, it adds the recorded sentence as a finding.
 */
#include "files/LossRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "core/input/MappedFile.h"
#include "core/report/FindingKinds.h"
#include "fileops/FileCalls.h"
#include "fileops/NewFile.h"
#include "files/AtFolder.h"

namespace fs = std::filesystem;

namespace quindle {

namespace {

constexpr const char* kQuarantine = "Quarantine";
constexpr const char* kRecords = ".quindle-missing";
constexpr std::string_view kFormat = "quindle-missing 1\n";
constexpr std::size_t kLongestRecord = 64 * 1024;  // a sentence and a path; anything longer is not ours

// Used for both the Quarantine folder and its records folder; recordMissingAudio copies it with
// create set, while reading never creates either folder.
constexpr FolderRule kOwnFolder{false, true, QuarantineError::QuarantineNotFolder, QuarantineError::QuarantineNotYours};

std::string hex(std::uint64_t value)
{
    // A 64-bit value takes at most 16 hex digits. to_chars writes no terminator, so the string is
    // built from the digits up to end: 255 gives "ff".
    char text[17];
    const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    return std::string(text, end);
}

// "quindle-missing 1\n<frames> <bytes> <hash>\n<sentence>\n<path>"
std::string recordText(const fs::path& file, const AudioFingerprint& print, const std::string& missing)
{
    return std::string(kFormat) + std::to_string(print.frames) + " " + std::to_string(print.bytes) + " " +
           hex(print.hash) + "\n" + missing + "\n" + file.native();
}

struct Record {
    AudioFingerprint print;
    std::string missing;
    std::string file;  // the repaired file's path when it was repaired
};

template <typename T>
bool number(std::string_view& text, T& value, int base, char end)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (result.ec != std::errc() || result.ptr == text.data() + text.size() || *result.ptr != end) return false;
    text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()) + 1);
    return true;
}

std::optional<Record> parseRecord(std::string_view text)
{
    // Any other first line, including another format number, makes the record unreadable, and it
    // is skipped.
    if (!text.starts_with(kFormat)) return std::nullopt;
    text.remove_prefix(kFormat.size());
    Record record;
    if (!number(text, record.print.frames, 10, ' ') || !number(text, record.print.bytes, 10, ' ') ||
        !number(text, record.print.hash, 16, '\n'))
        return std::nullopt;
    const std::size_t line = text.find('\n');
    // The sentence must be non-empty. The path is everything after the sentence's newline, so it
    // may be empty.
    if (line == std::string_view::npos || line == 0) return std::nullopt;
    record.missing = std::string(text.substr(0, line));
    record.file = std::string(text.substr(line + 1));
    return record;
}

std::optional<std::string> readSmallFile(int folder, const char* name)
{
    // O_NOFOLLOW refuses a link. O_NONBLOCK keeps the open of a pipe from hanging, and fstat then
    // rejects everything but a regular file.
    const UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat details {};
    if (!fd || ::fstat(fd.get(), &details) != 0 || !S_ISREG(details.st_mode) ||
        std::size_t(details.st_size) > kLongestRecord)
        return std::nullopt;
    std::string text(std::size_t(details.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += std::size_t(got);
    }
    // A read that ends early leaves the text shorter, and parseRecord then judges what is there.
    text.resize(done);
    return text;
}

// The records folder of `folder`'s Quarantine folder, open, when there is one that may be trusted.
UniqueFd openRecords(const fs::path& folder)
{
    UniqueFd parent, quarantine, records;
    bool made = false;
    // A failure at any of the three steps gives an empty descriptor, and the folder is passed
    // over.
    if (openFolder(folder, parent) || openFolderAt(parent.get(), kQuarantine, kOwnFolder, quarantine, made) ||
        openFolderAt(quarantine.get(), kRecords, kOwnFolder, records, made))
        return {};
    return records;
}

// The records of every Quarantine folder from the file's folder up to the root; the window keeps the originals
// in the Quarantine folder of the folder it scanned, which may lie anywhere above.
std::vector<Record> recordsAbove(const fs::path& path)
{
    std::vector<Record> found;
    std::error_code error;
    // Starts at the file's own folder. For /a/b/song.mp3 it looks under /a/b, then /a, then /, and
    // stops once the folder has no relative path left.
    fs::path folder = fs::absolute(path, error).lexically_normal().parent_path();
    if (error) return found;
    while (true) {
        struct stat details {};
        // A cheap stat first, so that folders with no records are not opened.
        if (::stat((folder / kQuarantine / kRecords).c_str(), &details) == 0) {
            if (const UniqueFd records = openRecords(folder)) {
                // fdopendir takes over the descriptor it gets and closedir closes it. The
                // duplicate keeps `records` open for readSmallFile's openat.
                if (DIR* listing = ::fdopendir(::dup(records.get()))) {
                    while (const dirent* entry = ::readdir(listing)) {
                        // Skips ".", "..", and the ".quindle-record-" files that were never
                        // published.
                        if (entry->d_name[0] == '.') continue;
                        if (const auto text = readSmallFile(records.get(), entry->d_name))
                            if (auto record = parseRecord(*text)) found.push_back(std::move(*record));
                    }
                    ::closedir(listing);
                }
            }
        }
        if (!folder.has_relative_path()) break;
        folder = folder.parent_path();
    }
    return found;
}

}  // namespace

std::error_code recordMissingAudio(const fs::path& quarantine, const fs::path& file,
                                   const AudioFingerprint& fingerprint, const std::string& missing)
{
    // A trailing separator leaves no filename: "q/" is taken as "q".
    const fs::path folder = quarantine.has_filename() ? quarantine : quarantine.parent_path();
    UniqueFd parent, quarantineFd, records;
    if (const std::error_code error = openFolder(harbrook::fileops::folderOf(folder), parent)) return error;
    FolderRule rule = kOwnFolder;
    rule.create = true;
    bool madeQuarantine = false, madeRecords = false;
    if (const std::error_code error =
            openFolderAt(parent.get(), folder.filename().native(), rule, quarantineFd, madeQuarantine))
        return error;
    if (const std::error_code error = openFolderAt(quarantineFd.get(), kRecords, rule, records, madeRecords))
        return error;
    // The record is written and synced under a temporary name before publish gives it its lasting
    // name.
    harbrook::fileops::NewFile record;
    if (const std::error_code error = record.create(records.get(), ".quindle-record-")) return error;
    if (const std::error_code error = harbrook::fileops::writeAll(record.fd(), recordText(file, fingerprint, missing)))
        return error;
    if (const std::error_code error = syncAt(record.fd())) return error;
    // Named by the file and its audio: the same repair recorded twice is one record.
    const std::error_code published =
        record.publish(file.filename().native() + "." + hex(fingerprint.hash), harbrook::fileops::Existing::Keep);
    // Keep leaves an earlier record of the same name in place. That counts as done, since it
    // records the same repair.
    if (published && published != std::errc::file_exists) return published;
    if (const std::error_code error = syncAt(records.get())) return error;
    // A folder just made is a new entry in its parent, so the parent is synced too.
    if (madeRecords)
        if (const std::error_code error = syncAt(quarantineFd.get())) return error;
    if (madeQuarantine)
        if (const std::error_code error = syncAt(parent.get())) return error;
    return {};
}

void addRecordedMissingAudio(const fs::path& path, Report& report)
{
    // Nothing is added to a report already judged Incomplete or worse, or to one with no frames.
    if (report.verdict >= Verdict::Incomplete || report.stream.frames == 0) return;
    const std::vector<Record> records = recordsAbove(path);
    if (records.empty()) return;
    MappedFile file;
    std::string error;
    // A size other than the report's means the file changed since it was scanned, so its
    // fingerprint would not describe the report.
    if (!file.open(path, error) || file.bytes().size() != report.fileSize) return;
    const AudioFingerprint print = audioFingerprint(file.bytes(), report);
    if (file.cutShort()) return;
    // The same audio may have been mended from several damaged copies: the record made for this name tells best.
    std::error_code absoluteError;
    const std::string self = fs::absolute(path, absoluteError).lexically_normal().native();
    const Record* told = nullptr;
    for (const Record& record : records)
        if (record.print == print && (!told || record.file == self)) told = &record;
    if (!told) return;
    addFinding(report, {Severity::Incomplete, kind::RepairedMissing, -1,
                        told->missing + " (So it was before Quindle repaired it; the record is in the Quarantine "
                                        "folder.)"});
}

}  // namespace quindle
