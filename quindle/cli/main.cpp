// quindle: finds corrupt and fake MP3 files.
//
//   quindle --check [--deep] [--fresh] [--recursive] [--json] [--jobs N] PATH...
//   quindle --watch [--deep] [--recursive] [--json] [--jobs N] FOLDER...
//   quindle --spectrogram FILE OUT.png
//   quindle --repair [--deep] FILE...
//   quindle --restore [--list] [--keep-both] [--deep] FOLDER [NAME...]
//   quindle FOLDER      (opens the scanner window)
//   quindle --version

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cli/CarriedWindow.h"
#include "cli/FileCheck.h"
#include "cli/RestoreCommand.h"
#include "cli/WatchCommand.h"
#include "core/check/Analyzer.h"
#include "core/report/ResultLines.h"
#include "files/Mp3Listing.h"
#include "files/Quarantine.h"
#include "files/RepairFile.h"
#include "store/ResultStore.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotOk = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage: quindle --check [--deep] [--fresh] [--recursive] [--json] [--jobs N] PATH...\n"
    "       quindle --watch [--deep] [--recursive] [--json] [--jobs N] FOLDER...\n"
    "       quindle --repair [--deep] FILE...\n"
    "       quindle --restore [--list] [--keep-both] [--deep] FOLDER [NAME...]\n"
    "       quindle --spectrogram FILE OUT.png\n"
    "       quindle FOLDER\n"
    "       quindle --version\n"
    "\n"
    "Checks MP3 files for damage and fakes. PATH may be files or folders; in folders only files named *.mp3\n"
    "are checked (and subfolders only with --recursive).\n"
    "\n"
    "  --check       check on the command line and print one line per file: OK, SUSPICIOUS, CORRUPT or FAKE\n"
    "  --deep        also decode all audio and look for decoys (silence, loops, noise) and upscaled\n"
    "                transcodes (a lower-quality encode blown up to a higher bit rate)\n"
    "  --fresh       check every file again instead of taking the result remembered from an earlier check of\n"
    "                the unchanged file (kept in $XDG_CACHE_HOME/quindle/results.sqlite3)\n"
    "  --recursive   descend into subfolders\n"
    "  --json        print one JSON object per line instead\n"
    "  --jobs N      files checked at the same time (default: one per processor core)\n"
    "  --watch       check each MP3 file that lands in the FOLDERs until Ctrl+C: once it is written and closed,\n"
    "                or renamed or moved in, and then unchanged for 2 s; a file still open for writing waits for\n"
    "                its close. Files already there are not checked (use --check). With --recursive, new\n"
    "                subfolders are followed. A folder removed or renamed gets an ERROR line; the watch goes on\n"
    "                with the others and ends when none is left\n"
    "  --spectrogram FILE OUT.png\n"
    "                check FILE deeply, print its verdict and draw its spectrum into OUT.png as a PNG picture\n"
    "                (time across, frequency up, loudness as colour with a dB scale), marking where an earlier\n"
    "                encode cut the high frequencies off\n"
    "  --repair      mend structural faults without re-encoding (junk around or between frames, a cut-off last\n"
    "                frame, wrong Xing/VBRI counts, a tag past the end, a WAV wrapper); the original goes into\n"
    "                the Quarantine folder beside it. With --deep, decoys and transcodes are refused too\n"
    "  --restore     put the files of FOLDER's Quarantine folder (all, or those NAMEd) back where they came from,\n"
    "                inside FOLDER only, and check them again. The original of a repair takes its name back and\n"
    "                the repaired file goes to the Trash (--keep-both keeps it and gives the original a free name\n"
    "                beside it); a name another file took by now gives a free name. --list shows what each would\n"
    "                do instead\n"
    "\n"
    "  --version     print the version and end\n"
    "\n"
    "Exit status: 0 every file OK (or repaired; for --spectrogram: the picture was written, whatever the\n"
    "verdict), 1 some file not OK, refused or not readable (or no picture written), 2 usage error or the\n"
    "results could not be written to standard output. --watch ends with the same status for the files it\n"
    "reported (a watched folder that went away counts as not readable), after Ctrl+C as well.\n";

struct Settings {
    bool check = false;
    bool watch = false;
    bool spectrogram = false;
    bool repair = false;
    bool restore = false;
    bool list = false;
    bool keepBoth = false;
    bool deep = false;
    bool recursive = false;
    bool json = false;
    bool fresh = false;
    unsigned jobs = 0;
    std::vector<std::string> paths;
    std::string checkOnlyOption;  // the first option given that means something only with --check
};

int usageError(const std::string& message)
{
    if (!message.empty()) std::fprintf(stderr, "quindle: %s\n", quindle::displayName(message).c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

std::optional<Settings> parseArguments(int argc, char** argv, std::string& error)
{
    Settings settings;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            settings.paths.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--check") {
            settings.check = true;
        } else if (arg == "--watch") {
            settings.watch = true;
        } else if (arg == "--spectrogram") {
            settings.spectrogram = true;
        } else if (arg == "--repair") {
            settings.repair = true;
        } else if (arg == "--restore") {
            settings.restore = true;
        } else if (arg == "--list") {
            settings.list = true;
        } else if (arg == "--keep-both") {
            settings.keepBoth = true;
        } else if (arg == "--deep") {
            settings.deep = true;
        } else if (arg == "--recursive" || arg == "-r") {
            settings.recursive = true;
            if (settings.checkOnlyOption.empty()) settings.checkOnlyOption = arg;
        } else if (arg == "--fresh") {
            settings.fresh = true;
            if (settings.checkOnlyOption.empty()) settings.checkOnlyOption = arg;
        } else if (arg == "--json") {
            settings.json = true;
            if (settings.checkOnlyOption.empty()) settings.checkOnlyOption = arg;
        } else if (arg == "--jobs" || arg == "-j") {
            if (settings.checkOnlyOption.empty()) settings.checkOnlyOption = arg;
            if (i + 1 >= argc) {
                error = arg + " needs a number";
                return std::nullopt;
            }
            const std::string value = argv[++i];
            char* end = nullptr;
            const unsigned long jobs = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || jobs == 0 || jobs > 256) {
                error = "--jobs needs a number from 1 to 256";
                return std::nullopt;
            }
            settings.jobs = static_cast<unsigned>(jobs);
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    return settings;
}

// What the command line will report on: a file to check, or a path that could not be read, reported in its
// place in the order.
struct Entry {
    std::string path;
    std::string error;  // not empty: reported as ERROR without a check
};

// A folder's MP3 files, by the rule the window lists them by; a folder that cannot be read is an entry of its own.
// Whatever is named like a song (a pipe, a device, a dangling link) gets an ERROR line, as it does when named on
// the command line: the check opens it without blocking and says what it is.
void collectFolder(const fs::path& folder, bool recursive, std::vector<Entry>& entries)
{
    for (const quindle::ListedPath& listed : quindle::listMp3Files(folder, recursive)) {
        const std::string error = listed.folderError.message();
        if (!listed.folderError)
            entries.push_back({listed.path.string(), {}});
        else
            entries.push_back(
                {listed.path.string(), listed.partly ? "the folder could not be read to the end: " + error : error});
    }
}

// The paths of the command line, in their order: files as they are (whatever their name), folders as their
// .mp3 files. Never opens a file: a named pipe given by mistake must not block here.
std::vector<Entry> collectEntries(const Settings& settings)
{
    std::vector<Entry> entries;
    for (const std::string& arg : settings.paths) {
        std::error_code ec;
        const fs::file_status status = fs::status(arg, ec);
        std::error_code linkError;
        if (status.type() == fs::file_type::not_found && fs::is_symlink(fs::symlink_status(arg, linkError))) {
            entries.push_back({arg, {}});  // a dangling link: the check names it as one
        } else if (ec || !fs::exists(status)) {
            entries.push_back({arg, ec ? ec.message() : "No such file or directory"});
        } else if (fs::is_directory(status)) {
            const std::size_t before = entries.size();
            collectFolder(arg, settings.recursive, entries);
            if (entries.size() == before)
                std::fprintf(stderr, "quindle: %s: no .mp3 files in this folder%s\n", quindle::displayName(arg).c_str(),
                             settings.recursive ? " or its subfolders" : "");
        } else {
            entries.push_back({arg, {}});
        }
    }
    return entries;
}

struct Outcome {
    bool ready = false;
    quindle::CheckedFile checked;
};

class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}
    void show(std::size_t done, std::size_t total, std::size_t remembered, const std::string& path)
    {
        if (!enabled_) return;
        const std::string name = quindle::displayName(path);
        std::size_t from = name.size() > 60 ? name.size() - 57 : 0;
        while (from > 0 && from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
        const std::string shown = from > 0 ? "..." + name.substr(from) : name;
        if (remembered > 0)
            std::fprintf(stderr, "\r\033[K[%zu/%zu, %zu remembered] %s", done, total, remembered, shown.c_str());
        else
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total, shown.c_str());
        std::fflush(stderr);
    }
    void clear()
    {
        if (!enabled_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    bool enabled_;
};

// Forgets the remembered results of files gone from the folders just listed.
void forgetMissingFiles(quindle::ResultStore& store, const Settings& settings, const std::vector<Entry>& entries)
{
    std::unordered_set<std::string> present;
    for (const Entry& entry : entries)
        if (entry.error.empty()) present.insert(quindle::storedPath(entry.path).native());
    for (const std::string& arg : settings.paths) {
        std::error_code ec;
        if (fs::is_directory(arg, ec)) store.forgetMissing(quindle::storedPath(arg), present);
    }
}

int runCheck(const Settings& settings)
{
    const std::vector<Entry> entries = collectEntries(settings);
    const std::unique_ptr<quindle::ResultStore> store = quindle::openResultStore(entries.size());

    quindle::Options options;
    options.deep = settings.deep;
    std::vector<Outcome> outcomes(entries.size());
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::atomic<std::size_t> nextFile{0};
    // The remembered results first, in one read of the store before any check starts: an unchanged tree then
    // costs about a stat walk, and the workers only get the files that need a check.
    std::vector<char> taken(entries.size(), 0);  // the workers' own copy of which files are done already
    if (store && !settings.fresh) {
        store->beginReading();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].error.empty()) continue;
            if (auto remembered = quindle::rememberedResult(entries[i].path, options, *store)) {
                outcomes[i] = {true, std::move(*remembered)};
                taken[i] = 1;
            }
        }
        store->endReading();
    }
    const auto work = [&] {
        for (std::size_t i = nextFile++; i < entries.size(); i = nextFile++) {
            if (taken[i]) continue;
            Outcome outcome;
            if (entries[i].error.empty()) {
                // Looked up already, before the checks began: not looked up again (fresh), only checked and saved.
                outcome.checked = quindle::checkFile(entries[i].path, options, store.get(), true);
            } else {
                outcome.checked.error = entries[i].error;
                outcome.checked.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
            }
            outcome.ready = true;
            const std::lock_guard lock(mutex);
            outcomes[i] = std::move(outcome);
            readyChanged.notify_all();
        }
    };
    const unsigned jobs =
        std::max(1u, std::min<unsigned>(settings.jobs ? settings.jobs : std::thread::hardware_concurrency(),
                                        static_cast<unsigned>(std::max<std::size_t>(entries.size(), 1))));
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);

    // Print in the order the files were named, each as soon as it and all before it are done.
    const bool terminal = isatty(STDERR_FILENO);
    ProgressLine progress(terminal);
    bool allOk = true;
    int writeError = 0;
    std::size_t remembered = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i].path;
        progress.show(i, entries.size(), remembered, path);
        Outcome outcome;
        {
            std::unique_lock lock(mutex);
            readyChanged.wait(lock, [&] { return outcomes[i].ready; });
            outcome = std::move(outcomes[i]);
        }
        progress.clear();
        const quindle::CheckedFile& checked = outcome.checked;
        if (!quindle::resultOk(checked)) allOk = false;
        if (checked.remembered) ++remembered;
        const std::string line =
            quindle::resultLine(path, checked, settings.json, static_cast<std::int64_t>(std::time(nullptr)));
        if (!quindle::printLine(line)) {
            writeError = errno;
            nextFile = entries.size();  // the workers take no further file: nobody would read its line
            break;
        }
    }
    for (std::thread& worker : workers) worker.join();
    progress.clear();
    if (store) {
        if (writeError == 0) forgetMissingFiles(*store, settings, entries);
        store->flush();
        if (const std::string warning = store->takeWarning(); !warning.empty())
            std::fprintf(stderr, "quindle: %s\n", quindle::displayName(warning).c_str());
    }
    // Someone watching the scan learns what it cost; a script reading stderr is not given a line it never had.
    if (terminal && writeError == 0 && !entries.empty())
        std::fprintf(stderr, "quindle: %zu remembered, %zu checked\n", remembered, entries.size() - remembered);
    if (writeError != 0) return quindle::notWritten(writeError);
    return allOk ? kExitOk : kExitNotOk;
}

// Repairs the named files one after the other: two of them may share a folder and its Quarantine folder.
int runRepair(const Settings& settings)
{
    quindle::RepairOptions options;
    options.deep = settings.deep;
    bool allMended = true;
    int writeError = 0;
    for (const std::string& path : settings.paths) {
        const fs::path file(path);
        const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
        const auto result = quindle::repairFile(file, quindle::quarantineFolder(folder), options);
        std::string line;
        switch (result.status) {
            case quindle::FileRepairStatus::Repaired:
                // Mended, but the audio missing at an edge is not brought back: the file reads INCOMPLETE.
                line = quindle::statusLine(
                    "REPAIRED", path,
                    result.message + (result.stillIncomplete ? " It is still INCOMPLETE: the audio missing at its "
                                                               "start or end cannot be brought back."
                                                             : ""));
                break;
            case quindle::FileRepairStatus::NothingToRepair:
                line = quindle::statusLine("OK", path, "Nothing to repair.");
                break;
            case quindle::FileRepairStatus::Refused:
                allMended = false;
                line = quindle::statusLine("REFUSED", path, result.message);
                break;
            case quindle::FileRepairStatus::Error:
                allMended = false;
                line = quindle::textErrorLine(path, result.message);
                break;
        }
        // Nobody would learn what the next repairs did: they are not made.
        if (!quindle::printLine(line)) {
            writeError = errno;
            break;
        }
    }
    if (writeError != 0) return quindle::notWritten(writeError);
    return allMended ? kExitOk : kExitNotOk;
}

// The window and the spectrum picture need Qt's GUI libraries, which the rest of the command line does without:
// they are left to the carried window program, started in this process's place.
int runWindowProgram(const char* programName, const char* mode, const std::vector<std::string>& paths)
{
    std::vector<std::string> arguments{programName, mode};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const std::string failure = quindle::runCarriedWindowProgram(arguments);
    std::fprintf(stderr, "quindle: %s\n", failure.c_str());
    return kExitNotOk;
}

// Qt aborts the program when its X11 platform finds no display, so look first. Another platform chosen through
// QT_QPA_PLATFORM (offscreen, wayland, vnc) is left to Qt.
bool displayAvailable()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool chosen = platform && *platform;
    if (chosen && std::strncmp(platform, "xcb", 3) != 0) return true;
    if (chosen) return set("DISPLAY");  // xcb asked for by name
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::string usage = kUsage;
        usage.pop_back();  // quindle::printLine ends the line
        return quindle::printLine(usage) ? kExitOk : quindle::notWritten(errno);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return quindle::printLine("quindle " QUINDLE_VERSION) ? kExitOk : quindle::notWritten(errno);
    std::string error;
    const auto settings = parseArguments(argc, argv, error);
    if (!settings) return usageError(error);

    if (settings->restore) {
        if (settings->check || settings->watch || settings->repair || settings->spectrogram ||
            !settings->checkOnlyOption.empty())
            return usageError("--restore goes with --list, --keep-both and --deep only");
        if (settings->paths.empty()) return usageError("--restore needs the folder that holds the Quarantine folder");
        return quindle::runRestoreCommand(settings->paths, settings->list, settings->keepBoth, settings->deep);
    }
    if (settings->list) return usageError("--list needs --restore");
    if (settings->keepBoth) return usageError("--keep-both needs --restore");
    if (settings->watch) {
        if (settings->check || settings->repair || settings->spectrogram)
            return usageError("--watch goes with --deep, --recursive, --json and --jobs only");
        if (settings->fresh) return usageError("--fresh needs --check");
        if (settings->paths.empty()) return usageError("--watch needs at least one folder");
        return quindle::runWatchCommand(
            {settings->deep, settings->recursive, settings->json, settings->jobs, settings->paths});
    }
    if (settings->spectrogram) {
        if (settings->check || settings->repair || settings->deep || !settings->checkOnlyOption.empty())
            return usageError("--spectrogram cannot be combined with other options");
        if (settings->paths.size() != 2) return usageError("--spectrogram needs a file and the picture to write");
        return runWindowProgram(argv[0], "--spectrogram", settings->paths);
    }
    if (settings->repair) {
        if (settings->check) return usageError("--repair and --check cannot be given together");
        if (!settings->checkOnlyOption.empty()) return usageError(settings->checkOnlyOption + " needs --check");
        if (settings->paths.empty()) return usageError("--repair needs at least one file");
        return runRepair(*settings);
    }
    if (!settings->check) {
        // --deep goes with --check or --repair only.
        if (settings->deep && settings->checkOnlyOption.empty()) return usageError("--deep needs --check");
        // `quindle FOLDER` opens the scanner window on FOLDER, the path kept as the bytes it came in.
        if (!settings->checkOnlyOption.empty()) return usageError(settings->checkOnlyOption + " needs --check");
        if (settings->paths.size() != 1) return usageError(std::string());
        if (!displayAvailable()) {
            std::fputs("quindle: no display: the scanner window cannot open (use --check to check files here)\n",
                       stderr);
            return kExitUsage;
        }
        return runWindowProgram(argv[0], "--window", settings->paths);
    }
    if (settings->paths.empty()) return usageError("--check needs at least one file or folder");
    return runCheck(*settings);
}
