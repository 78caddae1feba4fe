// The scanner window offscreen: verdicts in the table, the actions on checked files, the reports,
// and a second start that only brings the open window forward.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

#include "link/ScannerLink.h"
#include "window/BackgroundWork.h"
#include "window/ReportExport.h"
#include "window/ScanWindow.h"
#include "window/SpectrogramImage.h"
#include "window/SpectrogramView.h"
#include "window/WindowMain.h"

namespace fs = std::filesystem;
using quindle::window::ReportFormat;
using quindle::window::RestoreChoice;
using quindle::window::RestoreOffer;
using quindle::window::ResultModel;
using quindle::window::ScanResult;
using quindle::window::ScanWindow;
using quindle::window::WindowPrompts;

namespace {

// A file name that is not valid UTF-8 and holds a blank: every action must still reach it.
const std::string kLatin1Name = "caf\xe9 song.mp3";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Encoded once per test program; every test copies what it needs into a folder of its own.
class Sources {
public:
    static const Sources& get()
    {
        static const Sources sources;
        return sources;
    }
    fs::path good, wav;
    bool ok = false;

    // Good audio pasted together: a file of several megabytes.
    const fs::path& longFile() const
    {
        static const fs::path path = [this] {
            const fs::path made = fs::path(m_dir.path().toStdString()) / "long.mp3";
            const std::string audio = readFile(good);
            std::ofstream out(made, std::ios::binary);
            for (int i = 0; i < 100; ++i) out << audio;
            return made;
        }();
        return path;
    }

private:
    Sources() : m_dir()
    {
        const fs::path dir = m_dir.path().toStdString();
        wav = dir / "tone.wav";
        good = dir / "good.mp3";
        const std::string commands = "sox -n -r 44100 -c 2 '" + wav.string() + "' synth 11 sine 440 && lame --quiet '" +
                                     wav.string() + "' '" + good.string() + "'";
        ok = std::system(commands.c_str()) == 0 && fs::exists(good);
    }
    QTemporaryDir m_dir;
};

// What the window asked and opened, with the answers given in advance.
struct Recorder {
    bool answer = true;
    QStringList questions, warnings;
    std::vector<fs::path> opened;
    std::optional<std::pair<QString, ReportFormat>> exportTarget;
    std::optional<fs::path> chosenFolder;
    QString suggestedReport;
    QStringList offeredForRestore;
    std::vector<RestoreOffer> restoreOffers;
    bool keepBoth = false;  // the answer to "Keep the repaired files too"

    WindowPrompts prompts()
    {
        WindowPrompts prompts;
        prompts.confirm = [this](QWidget*, const QString& question) {
            questions << question;
            return answer;
        };
        prompts.warn = [this](QWidget*, const QString& message) { warnings << message; };
        prompts.exportTarget = [this](QWidget*, const QString& suggested) {
            suggestedReport = suggested;
            return exportTarget;
        };
        prompts.chooseFolder = [this](QWidget*, const fs::path&) { return chosenFolder; };
        prompts.chooseRestore = [this](QWidget*, const std::vector<RestoreOffer>& offers) {
            restoreOffers = offers;
            offeredForRestore.clear();
            for (const RestoreOffer& offer : offers) offeredForRestore << offer.name;
            RestoreChoice choice{std::vector<int>(offers.size()), keepBoth};
            std::iota(choice.files.begin(), choice.files.end(), 0);
            return choice;
        };
        prompts.openWithDefault = [this](QWidget*, const fs::path& path, const std::function<void(const QString&)>&) {
            opened.push_back(path);
        };
        return prompts;
    }
};

class ScanWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Sources& sources = Sources::get();
        ASSERT_TRUE(sources.ok) << "lame or sox failed";
        root = fs::path(m_dir.path().toStdString()) / "down loads";
        fs::create_directories(root / "sub");
        fs::copy_file(sources.good, root / "good.mp3");
        fs::copy_file(sources.good, root / kLatin1Name);
        fs::copy_file(sources.wav, root / "fake.mp3");
        writeFile(root / "empty.mp3", "");
        std::string damaged = readFile(sources.good);
        damaged[damaged.size() / 2] ^= 0x5a;  // inside the audio data: only the MusicCRC sees it
        writeFile(root / "damaged.mp3", damaged);
        writeFile(root / "notes.txt", "not an mp3 by name, never scanned");
        fs::copy_file(sources.wav, root / "sub" / "inner.mp3");
        QSettings(QStringLiteral("Harbrook"), QStringLiteral("Quindle")).clear();
    }

    // QTemporaryDir cannot remove a name that is not UTF-8.
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The folder as Harbrook passes it: ending in a separator.
    std::unique_ptr<ScanWindow> scan(bool subfolders = false)
    {
        auto window = std::make_unique<ScanWindow>(root.string() + "/", recorder.prompts());
        window->findChild<QCheckBox*>(QStringLiteral("chkSubfolders"))->setChecked(subfolders);
        window->show();
        waitForScan(*window);
        return window;
    }

    // A window scanning the folder, with long.mp3 (copied in by the caller) held halfway through its check until
    // `release` is set: the scan is still running when this returns, the other five files listed.
    std::unique_ptr<ScanWindow> scanHoldingTheLongFile(const std::shared_ptr<std::atomic<bool>>& release)
    {
        auto window = std::make_unique<ScanWindow>(root, recorder.prompts());
        const std::uint64_t halfway = fs::file_size(root / "long.mp3") / 2;
        window->scanJob().setCheckpoint([release, halfway](quindle::Stage, std::uint64_t offset) {
            while (offset > halfway && !*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        showProblemsOnly(*window, false);
        window->show();
        window->startScan();
        [&] {
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->results().rowCount() == 5; }, 30000));
            ASSERT_TRUE(window->isScanning());
        }();
        return window;
    }

    static void waitForScan(ScanWindow& window)
    {
        QSignalSpy finished(&window, &ScanWindow::scanFinished);
        window.startScan();
        ASSERT_TRUE(finished.wait(60000));
    }

    static std::map<std::string, QString> verdicts(ScanWindow& window)
    {
        std::map<std::string, QString> byName;
        ResultModel& model = window.results();
        for (int row = 0; row < model.rowCount(); ++row) {
            byName[model.result(row).path.filename().string()] =
                model.index(row, ResultModel::Verdict).data().toString();
        }
        return byName;
    }

    static void check(ScanWindow& window, const std::string& name, Qt::CheckState state = Qt::Checked)
    {
        ResultModel& model = window.results();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.result(row).path.filename() == name)
                model.setData(model.index(row, ResultModel::File), state, Qt::CheckStateRole);
        }
    }

    static void click(ScanWindow& window, const char* button)
    {
        QTest::mouseClick(window.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }

    static void showProblemsOnly(ScanWindow& window, bool on)
    {
        window.findChild<QCheckBox*>(QStringLiteral("chkProblemsOnly"))->setChecked(on);
    }

    QTemporaryDir m_dir;
    fs::path root;
    Recorder recorder;
};

TEST_F(ScanWindowTest, FillsTheTableWithEachFilesVerdict)
{
    auto window = scan();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quindle 2.0"));
    const std::map<std::string, QString> expected = {
        {"good.mp3", QStringLiteral("OK")},         {kLatin1Name, QStringLiteral("OK")},
        {"fake.mp3", QStringLiteral("FAKE")},       {"empty.mp3", QStringLiteral("FAKE")},
        {"damaged.mp3", QStringLiteral("CORRUPT")},
    };
    EXPECT_EQ(verdicts(*window), expected);

    // Problems only by default: the two good files are hidden until the box is cleared.
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    EXPECT_EQ(table->model()->rowCount(), 3);
    window->findChild<QCheckBox*>(QStringLiteral("chkProblemsOnly"))->setChecked(false);
    EXPECT_EQ(table->model()->rowCount(), 5);

    // Sorting by size puts the empty file first; the details show every finding of the current row.
    table->sortByColumn(ResultModel::Size, Qt::AscendingOrder);
    EXPECT_EQ(table->model()->index(0, ResultModel::File).data().toString(), QStringLiteral("empty.mp3"));
    table->setCurrentIndex(table->model()->index(4, 0));
    const QString details = window->findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"))->toPlainText();
    EXPECT_TRUE(details.contains(QStringLiteral("WAV"))) << details.toStdString();
}

// What people read: a count agrees with its noun, a size in units of 1024 says so (KiB, MiB), the details give
// sentences without the kinds scripts go by, a WAV file under an MP3's name is not described as an MPEG stream, and
// the two ways of scanning again say in their tooltips how they differ.
TEST_F(ScanWindowTest, WordsAgreeWithTheirNumbersAndSayWhatTheyMean)
{
    const fs::path dir = m_dir.path().toStdString();
    const std::string commands = "sox -n -r 44100 -c 2 '" + (dir / "one.wav").string() +
                                 "' synth 1 sine 440 && lame --quiet '" + (dir / "one.wav").string() + "' '" +
                                 (root / "short.mp3").string() + "'";
    ASSERT_EQ(std::system(commands.c_str()), 0);
    // A second of audio blown up to two megabytes with filler: a padded decoy, with junk after its last frame.
    writeFile(root / "padded.mp3", readFile(root / "short.mp3") + std::string(2 << 20, 'x'));
    // A quiet WAV file (16-bit stereo PCM) under an MP3's name: a click of one sample of -1 then 0 every 418 bytes
    // reads as the header of a free-format MPEG-1 Layer I frame (FF FF 00 00), silence between.
    std::string pcm(418 * 400, '\0');
    for (std::size_t at = 0; at < pcm.size(); at += 418) pcm.replace(at, 4, "\xff\xff\0\0", 4);
    const auto le32 = [](std::uint32_t value) {
        return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    };
    const std::string format =
        std::string("\x01\0\x02\0", 4) + le32(44100) + le32(44100 * 4) + std::string("\x04\0\x10\0", 4);
    const std::string wave = "WAVEfmt " + le32(16) + format + "data" + le32(std::uint32_t(pcm.size())) + pcm;
    writeFile(root / "clicks.mp3", "RIFF" + le32(std::uint32_t(wave.size())) + wave);
    auto window = scan();
    showProblemsOnly(*window, false);
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    auto* details = window->findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"));
    const auto detailsOf = [&](const QString& name) {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (table->model()->index(row, ResultModel::File).data().toString() == name)
                table->setCurrentIndex(table->model()->index(row, 0));
        }
        return details->toPlainText();
    };
    const auto cell = [&](const QString& name, int column) {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (table->model()->index(row, ResultModel::File).data().toString() == name)
                return table->model()->index(row, column).data().toString();
        }
        return QString();
    };

    EXPECT_EQ(cell(QStringLiteral("short.mp3"), ResultModel::Reason),
              QStringLiteral("Only 1 second of audio: a preview or a clip, not a whole song."));
    const QString padded = detailsOf(QStringLiteral("padded.mp3"));
    EXPECT_TRUE(
        padded.contains(QRegularExpression(QStringLiteral("\\(\\d+ KiB\\) in a \\d+ KiB file: the rest is filler"))))
        << padded.toStdString();
    EXPECT_TRUE(padded.contains(QStringLiteral("follow the last frame"))) << padded.toStdString();
    EXPECT_FALSE(padded.contains(QRegularExpression(QStringLiteral("\\([a-z0-9]+(-[a-z0-9]+)+\\)"))))
        << "a finding's kind in the details: " << padded.toStdString();
    EXPECT_TRUE(padded.contains(QStringLiteral(" bytes (2.0"))) << padded.toStdString();
    EXPECT_TRUE(padded.contains(QStringLiteral(" MiB)"))) << padded.toStdString();
    EXPECT_TRUE(cell(QStringLiteral("good.mp3"), ResultModel::Size).endsWith(QStringLiteral(" KiB")))
        << cell(QStringLiteral("good.mp3"), ResultModel::Size).toStdString();
    EXPECT_TRUE(cell(QStringLiteral("padded.mp3"), ResultModel::Size).endsWith(QStringLiteral(" MiB")));

    const QString wav = detailsOf(QStringLiteral("clicks.mp3"));
    EXPECT_TRUE(wav.contains(QStringLiteral("\nWAV audio file, not MPEG audio\n"))) << wav.toStdString();
    EXPECT_FALSE(wav.contains(QStringLiteral("MPEG-1"))) << wav.toStdString();
    EXPECT_TRUE(cell(QStringLiteral("clicks.mp3"), ResultModel::Duration).isEmpty());

    const QString rescan = window->findChild<QPushButton*>(QStringLiteral("cmdRescan"))->toolTip();
    const QString again = window->findChild<QPushButton*>(QStringLiteral("cmdCheckAgain"))->toolTip();
    EXPECT_TRUE(rescan.contains(QStringLiteral("remembered")) && rescan.contains(QStringLiteral("Check Again")))
        << rescan.toStdString();
    EXPECT_TRUE(again.contains(QStringLiteral("afresh")) && again.contains(QStringLiteral("Rescan")))
        << again.toStdString();
}

ScanResult fakeResult(const std::string& name, std::uint64_t size, quindle::Verdict verdict = quindle::Verdict::Ok)
{
    ScanResult result;
    result.path = fs::path("/music") / name;
    result.readable = true;
    result.report.fileSize = size;
    result.report.verdict = verdict;
    return result;
}

// A batch goes into the table as one range of rows and is merged into the sort order, and the row
// the user is on stays with its file.
TEST(ResultModelTest, BatchesAreMergedIntoTheSortOrder)
{
    ResultModel model;
    model.setFolder("/music");
    quindle::window::ProblemFilter filter;
    filter.setProblemsOnly(false);
    filter.setSourceModel(&model);
    QTableView view;
    view.setModel(&filter);
    view.setSortingEnabled(true);
    view.sortByColumn(ResultModel::Size, Qt::DescendingOrder);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.add({fakeResult("a.mp3", 30), fakeResult("b.mp3", 10), fakeResult("c.mp3", 50)});
    view.setCurrentIndex(filter.index(1, 0));  // a.mp3
    model.add({fakeResult("d.mp3", 20), fakeResult("e.mp3", 60), fakeResult("f.mp3", 40)});

    EXPECT_EQ(inserted.size(), 2);
    QStringList shown;
    for (int row = 0; row < filter.rowCount(); ++row) shown << filter.index(row, ResultModel::File).data().toString();
    EXPECT_EQ(shown.join(u' '), QStringLiteral("e.mp3 c.mp3 f.mp3 a.mp3 d.mp3 b.mp3"));
    EXPECT_EQ(view.currentIndex().data().toString(), QStringLiteral("a.mp3"));
}

// What sits in the folder under a song's name but is no file to check gets its row, saying what it is.
TEST_F(ScanWindowTest, WhatCannotBeCheckedIsListedAndSaysWhy)
{
    ASSERT_EQ(mkfifo((root / "pipe.mp3").c_str(), 0600), 0);
    fs::create_symlink(root / "gone.mp3", root / "dangling.mp3");
    auto window = scan();
    const auto found = verdicts(*window);
    // The command line's word for the same state.
    EXPECT_EQ(found.at("pipe.mp3"), QStringLiteral("ERROR"));
    EXPECT_EQ(found.at("dangling.mp3"), QStringLiteral("ERROR"));
    ResultModel& model = window->results();
    for (int row = 0; row < model.rowCount(); ++row) {
        const std::string name = model.result(row).path.filename().string();
        if (name == "pipe.mp3") {
            EXPECT_EQ(model.result(row).error, "A named pipe, not a file");
        } else if (name == "dangling.mp3") {
            EXPECT_EQ(model.result(row).error, "A link to a file that does not exist");
        }
    }
}

// A file replaced by a named pipe after the scan: choosing its row reads its tags and draws its spectrum on
// threads that must return at once, not wait forever for a writer that never comes (one thread per click).
TEST_F(ScanWindowTest, ARowWhoseFileBecameAPipeHoldsNoThread)
{
    auto window = scan();
    showProblemsOnly(*window, false);
    fs::remove(root / "good.mp3");
    const fs::path pipe = root / "good.mp3";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 0).data().toString() == u"good.mp3")
            table->setCurrentIndex(table->model()->index(row, 0));
    }
    ASSERT_EQ(table->model()->index(table->currentIndex().row(), 0).data().toString(), QStringLiteral("good.mp3"));
    // A reader waiting in open() holds the pipe open: a writer that does not wait then gets in, and lets it go.
    bool held = false;
    for (int look = 0; look < 20 && !held; ++look) {
        QTest::qWait(100);
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        held = writer >= 0;
        if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(held) << "a thread was left waiting on the pipe";
}

TEST_F(ScanWindowTest, SubfoldersOnlyWhenAskedAndNeverTheQuarantine)
{
    fs::create_directory(root / "Quarantine");
    writeFile(root / "Quarantine" / "old.mp3", "put away earlier");
    // A subfolder's quarantine that a repair on the command line made is skipped too; a folder the user
    // happens to call Quarantine is not.
    fs::create_directories(root / "sub" / "Quarantine" / ".quindle-origins");
    writeFile(root / "sub" / "Quarantine" / "repaired original.mp3", "put away by a repair");
    fs::create_directories(root / "other" / "Quarantine");
    writeFile(root / "other" / "Quarantine" / "own.mp3", "the user's own");
    EXPECT_FALSE(verdicts(*scan(false)).contains("inner.mp3"));
    const auto found = verdicts(*scan(true));
    EXPECT_EQ(found.at("inner.mp3"), QStringLiteral("FAKE"));
    EXPECT_FALSE(found.contains("old.mp3"));
    EXPECT_FALSE(found.contains("repaired original.mp3"));
    EXPECT_TRUE(found.contains("own.mp3"));
}

// A new scan while one is busy with a file abandons it without waiting for the file: the window's
// thread never joins a worker. Whatever the old scan still finds is dropped.
TEST_F(ScanWindowTest, ANewScanNeverWaitsForTheOldOne)
{
    const fs::path other = root / "sub";
    recorder.chosenFolder = other;
    for (const char* command : {"cmdRescan", "cmdChooseFolder"}) {
        SCOPED_TRACE(command);
        fs::copy_file(Sources::get().longFile(), root / "long.mp3", fs::copy_options::overwrite_existing);
        // The check of the long file is held halfway through until the test lets it go.
        const auto release = std::make_shared<std::atomic<bool>>(false);
        auto window = scanHoldingTheLongFile(release);
        if (HasFatalFailure()) return;
        QSignalSpy finished(window.get(), &ScanWindow::scanFinished);
        // The new scan does not find the long file; the old one's late result must not show up.
        fs::remove(root / "long.mp3");
        click(*window, command);
        EXPECT_FALSE(quindle::window::BackgroundWork::waitForAll(std::chrono::milliseconds(0)));
        *release = true;
        ASSERT_TRUE(quindle::window::BackgroundWork::waitForAll(std::chrono::seconds(30)));
        ASSERT_TRUE(finished.wait(30000));
        QTest::qWait(300);
        EXPECT_EQ(window->results().rowCount(), std::string(command) == "cmdRescan" ? 5 : 1);
        EXPECT_FALSE(verdicts(*window).contains("long.mp3"));
    }
}

// Check Again while a scan runs drops the scan without a word of it: no "Cancelled", one end, and the dropped
// scan's late result never shows up.
TEST_F(ScanWindowTest, CheckAgainDuringAScanAbandonsItQuietly)
{
    fs::copy_file(Sources::get().longFile(), root / "long.mp3");
    const auto release = std::make_shared<std::atomic<bool>>(false);
    auto window = scanHoldingTheLongFile(release);
    if (HasFatalFailure()) return;
    QSignalSpy finished(window.get(), &ScanWindow::scanFinished);
    QStringList messages;
    QObject::connect(window->statusBar(), &QStatusBar::messageChanged,
                     [&](const QString& message) { messages << message; });
    click(*window, "cmdCheckAgain");
    EXPECT_TRUE(window->isScanning());
    EXPECT_EQ(finished.count(), 0);
    *release = true;
    ASSERT_TRUE(finished.count() == 1 || finished.wait(30000));
    ASSERT_TRUE(quindle::window::BackgroundWork::waitForAll(std::chrono::seconds(30)));
    QTest::qWait(300);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(window->results().rowCount(), 5);
    EXPECT_FALSE(verdicts(*window).contains("long.mp3"));
    for (const QString& message : messages) EXPECT_FALSE(message.startsWith(u"Cancelled")) << message.toStdString();
    EXPECT_TRUE(
        window->statusBar()->currentMessage().startsWith(QStringLiteral("5 files scanned: 0 remembered, 5 checked")))
        << window->statusBar()->currentMessage().toStdString();
}

TEST_F(ScanWindowTest, ARescanWhileScanningShowsEachFileOnce)
{
    auto window = std::make_unique<ScanWindow>(root, recorder.prompts());
    window->startScan();
    waitForScan(*window);
    EXPECT_EQ(window->results().rowCount(), 5);
}

TEST_F(ScanWindowTest, QuarantineMovesCheckedFilesAndNeverReplaces)
{
    const fs::path quarantine = root / "Quarantine";
    fs::create_directory(quarantine);
    writeFile(quarantine / "damaged.mp3", "an earlier file of that name");
    auto window = scan();
    showProblemsOnly(*window, false);
    check(*window, "fake.mp3");
    check(*window, "damaged.mp3");
    check(*window, kLatin1Name);
    click(*window, "cmdQuarantine");

    EXPECT_FALSE(fs::exists(root / "fake.mp3"));
    EXPECT_TRUE(fs::exists(quarantine / "fake.mp3"));
    EXPECT_TRUE(fs::exists(quarantine / kLatin1Name));
    // A name in use there gets a free one; the earlier file stays as it was.
    EXPECT_FALSE(fs::exists(root / "damaged.mp3"));
    EXPECT_EQ(readFile(quarantine / "damaged.mp3"), "an earlier file of that name");
    EXPECT_TRUE(fs::exists(quarantine / "damaged (2).mp3"));
    EXPECT_TRUE(recorder.warnings.isEmpty()) << recorder.warnings.join(u'\n').toStdString();
    EXPECT_FALSE(verdicts(*window).contains("fake.mp3"));
    EXPECT_FALSE(verdicts(*window).contains("damaged.mp3"));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("3 files moved to the Quarantine folder."));

    // Restore puts each back under its own name (one taken by now gets a free one) and checks
    // them again; the file that was there before Quindle came stays.
    writeFile(root / "fake.mp3", "a new file of that name");
    QSignalSpy finished(window.get(), &ScanWindow::scanFinished);
    click(*window, "cmdRestore");
    EXPECT_EQ(recorder.offeredForRestore.size(), 3);
    EXPECT_EQ(readFile(root / "fake.mp3"), "a new file of that name");
    EXPECT_TRUE(fs::exists(root / "fake (2).mp3"));
    EXPECT_TRUE(fs::exists(root / "damaged.mp3"));
    EXPECT_TRUE(fs::exists(root / kLatin1Name));
    EXPECT_EQ(readFile(quarantine / "damaged.mp3"), "an earlier file of that name");
    EXPECT_FALSE(fs::exists(quarantine / kLatin1Name));
    ASSERT_TRUE(finished.wait(30000));
    const auto found = verdicts(*window);
    EXPECT_EQ(found.at("damaged.mp3"), QStringLiteral("CORRUPT"));
    EXPECT_EQ(found.at("fake (2).mp3"), QStringLiteral("FAKE"));
    EXPECT_TRUE(found.contains(kLatin1Name));
    // The status line tells what the restore did, then counts the rows as they are now: five, not the five scanned
    // plus the three put back (the new fake.mp3, written while nothing watched the folder, has no row).
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(QStringLiteral("3 files put back. 5 files scanned: ")))
        << window->statusBar()->currentMessage().toStdString();
}

// A download folder may arrive with a Quarantine folder of its own: a record that points outside the scanned
// folder (an autostart entry in the user's home) is never followed, and the file it belongs to is named.
TEST_F(ScanWindowTest, RestoreNeverWritesOutsideTheScannedFolder)
{
    const fs::path autostart = root.parent_path() / "home/.config/autostart";
    fs::create_directories(root / "Quarantine/.quindle-origins");
    writeFile(root / "Quarantine/x.desktop", "[Desktop Entry]\nExec=planted\n");
    writeFile(root / "Quarantine/.quindle-origins/x.desktop", (autostart / "x.desktop").string());
    writeFile(root / "Quarantine/back.mp3", readFile(root / "good.mp3"));
    writeFile(root / "Quarantine/.quindle-origins/back.mp3", (root / "sub/back.mp3").string());
    auto window = scan();
    QSignalSpy finished(window.get(), &ScanWindow::scanFinished);
    click(*window, "cmdRestore");

    EXPECT_EQ(recorder.offeredForRestore, QStringList{QStringLiteral("sub/back.mp3")});
    EXPECT_FALSE(fs::exists(autostart));
    EXPECT_TRUE(fs::exists(root / "Quarantine/x.desktop"));
    EXPECT_TRUE(fs::exists(root / "sub/back.mp3"));
    ASSERT_EQ(recorder.warnings.size(), 1);
    EXPECT_TRUE(recorder.warnings[0].contains(QStringLiteral("Quarantine/x.desktop \u2192 ") +
                                              QString::fromStdString((autostart / "x.desktop").string()) +
                                              QStringLiteral(": Its record points outside the folder.")))
        << recorder.warnings[0].toStdString();
    ASSERT_TRUE(finished.wait(30000));
}

// Repair mends what it can off the window's thread and checks those files again; the originals wait in the
// Quarantine folder, from where Restore brings them back. What cannot be mended is named with the reason.
TEST_F(ScanWindowTest, RepairMendsCheckedFilesAndRestoreBringsTheOriginalsBack)
{
    const std::string good = readFile(Sources::get().good);
    const std::string junkFirst = std::string(300, 'j') + good;
    writeFile(root / "junk.mp3", junkFirst);
    writeFile(root / kLatin1Name, junkFirst);
    const std::string damaged = readFile(root / "damaged.mp3");
    auto window = scan();
    showProblemsOnly(*window, false);
    for (const std::string& name :
         {std::string("junk.mp3"), kLatin1Name, std::string("damaged.mp3"), std::string("good.mp3")})
        check(*window, name);
    QSignalSpy rechecked(window.get(), &ScanWindow::scanFinished);
    click(*window, "cmdRepair");
    ASSERT_TRUE(rechecked.wait(30000));

    EXPECT_EQ(readFile(root / "junk.mp3"), good);
    EXPECT_EQ(readFile(root / kLatin1Name), good);
    EXPECT_EQ(readFile(root / "Quarantine" / "junk.mp3"), junkFirst);
    EXPECT_EQ(readFile(root / "Quarantine" / kLatin1Name), junkFirst);
    EXPECT_EQ(readFile(root / "damaged.mp3"), damaged);
    EXPECT_EQ(readFile(root / "good.mp3"), good);
    ASSERT_EQ(recorder.warnings.size(), 1);
    EXPECT_TRUE(recorder.warnings[0].contains(QStringLiteral("\ndamaged.mp3: "))) << recorder.warnings[0].toStdString();
    const auto found = verdicts(*window);
    EXPECT_EQ(found.at("junk.mp3"), QStringLiteral("OK"));
    EXPECT_EQ(found.at(kLatin1Name), QStringLiteral("OK"));
    EXPECT_EQ(found.at("damaged.mp3"), QStringLiteral("CORRUPT"));
    EXPECT_EQ(found.size(), 6u);  // each file once, and counted once
    // After the repair's own outcome, each file once.
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral(". 6 files scanned: ")))
        << window->statusBar()->currentMessage().toStdString();

    // Restore undoes the repairs: the dialog says so, each original takes its own name again, and the repaired
    // files go to the Trash, not beside them as "junk (2).mp3". Keeping both is the user's choice.
    const fs::path trash = fs::path(qgetenv("XDG_DATA_HOME").toStdString()) / "Trash" / "files";
    recorder.keepBoth = true;
    QSignalSpy keptBoth(window.get(), &ScanWindow::scanFinished);
    click(*window, "cmdRestore");
    ASSERT_EQ(recorder.restoreOffers.size(), 2u);
    const auto offer = std::find_if(recorder.restoreOffers.begin(), recorder.restoreOffers.end(),
                                    [](const RestoreOffer& o) { return o.name == QStringLiteral("junk.mp3"); });
    ASSERT_NE(offer, recorder.restoreOffers.end());
    EXPECT_EQ(offer->undo, QStringLiteral("goes back to junk.mp3; the repaired file there goes to the Trash"));
    EXPECT_EQ(offer->keepBoth, QStringLiteral("goes back to junk (2).mp3, beside the repaired junk.mp3, which stays"));
    EXPECT_EQ(readFile(root / "junk (2).mp3"), junkFirst);
    EXPECT_EQ(readFile(root / "junk.mp3"), good);
    ASSERT_TRUE(keptBoth.wait(30000));

    // Once more, repaired and restored the default way.
    for (const std::string& name :
         {std::string("junk.mp3"), kLatin1Name, std::string("damaged.mp3"), std::string("good.mp3")})
        check(*window, name, Qt::Unchecked);
    check(*window, "junk (2).mp3");
    QSignalSpy repairedAgain(window.get(), &ScanWindow::scanFinished);
    click(*window, "cmdRepair");
    ASSERT_TRUE(repairedAgain.wait(30000));
    EXPECT_EQ(readFile(root / "junk (2).mp3"), good);
    recorder.keepBoth = false;
    QSignalSpy restored(window.get(), &ScanWindow::scanFinished);
    click(*window, "cmdRestore");
    ASSERT_EQ(recorder.restoreOffers.size(), 1u);
    EXPECT_EQ(recorder.restoreOffers[0].undo,
              QStringLiteral("goes back to junk (2).mp3; the repaired file there goes to the Trash"));
    EXPECT_EQ(readFile(root / "junk (2).mp3"), junkFirst);
    EXPECT_FALSE(fs::exists(root / "junk (3).mp3"));
    EXPECT_EQ(readFile(trash / "junk (2).mp3"), good);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("1 file put back. 1 repaired file moved to the Trash."));
    ASSERT_TRUE(restored.wait(30000));
}

// Every repair's outcome is told in the file's row, its details and the status line: a download cut short is
// mended and still INCOMPLETE, and a block of zeros written over frames is refused as zeros.
TEST_F(ScanWindowTest, EveryRepairsOutcomeIsToldInTheRowTheDetailsAndTheStatusLine)
{
    const std::string good = readFile(Sources::get().good);
    // Cut 100 bytes into a frame, as a download stops: one that stops exactly between frames shows no cut.
    writeFile(root / "cut.mp3", good.substr(0, good.find("\xFF\xFB", good.size() * 2 / 3) + 100));
    std::string zeros = good;
    zeros.replace(good.size() / 2, 4096, std::string(4096, '\0'));
    writeFile(root / "zeros.mp3", zeros);
    auto window = scan();
    showProblemsOnly(*window, false);
    check(*window, "cut.mp3");
    check(*window, "zeros.mp3");
    QSignalSpy rechecked(window.get(), &ScanWindow::scanFinished);
    click(*window, "cmdRepair");
    ASSERT_TRUE(rechecked.wait(30000));

    const QString status = window->statusBar()->currentMessage();
    EXPECT_TRUE(status.contains(QStringLiteral("1 file repaired"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("1 file is still INCOMPLETE"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("1 file not repaired: zeros.mp3: The "))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("zero bytes"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("damaged header"))) << status.toStdString();
    EXPECT_EQ(verdicts(*window).at("cut.mp3"), QStringLiteral("INCOMPLETE"));
    ResultModel& model = window->results();
    for (int row = 0; row < model.rowCount(); ++row) {
        const std::string name = model.result(row).path.filename().string();
        const QString reason = model.index(row, ResultModel::Reason).data().toString();
        const QString details = detailsText(model.result(row), root, 0);
        if (name == "cut.mp3") {
            EXPECT_TRUE(reason.startsWith(QStringLiteral("Repaired, still INCOMPLETE \u2014 The last ")))
                << reason.toStdString();
            EXPECT_TRUE(details.contains(QStringLiteral("Repair: Repaired, still INCOMPLETE. Dropped the last frame")))
                << details.toStdString();
        }
        if (name == "zeros.mp3") {
            EXPECT_TRUE(reason.startsWith(QStringLiteral("Not repaired: The "))) << reason.toStdString();
            EXPECT_TRUE(reason.contains(QStringLiteral("zero bytes"))) << reason.toStdString();
            EXPECT_TRUE(details.contains(QStringLiteral("Repair: Not repaired. The "))) << details.toStdString();
        }
    }
}

// Delete moves the files to the Trash where a file manager looks for them: the user's own for
// files on the same file system, the drive's own trash folder for others.
TEST_F(ScanWindowTest, DeleteMovesFilesToTheTrash)
{
    const fs::path trash = fs::path(qgetenv("XDG_DATA_HOME").toStdString()) / "Trash";
    fs::create_directories(trash / "files");
    writeFile(trash / "files" / "empty.mp3", "trashed earlier");
    auto window = scan();
    showProblemsOnly(*window, false);
    check(*window, "empty.mp3");
    check(*window, kLatin1Name);
    click(*window, "cmdDelete");
    EXPECT_TRUE(recorder.questions.value(0).startsWith(QStringLiteral("Move 2 files to the Trash?")));
    EXPECT_FALSE(fs::exists(root / "empty.mp3"));
    EXPECT_EQ(readFile(trash / "files" / "empty.mp3"), "trashed earlier");
    EXPECT_EQ(readFile(trash / "files" / "empty (2).mp3"), "");
    EXPECT_TRUE(fs::exists(trash / "files" / kLatin1Name));
    const std::string info = readFile(trash / "info" / (kLatin1Name + ".trashinfo"));
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=/", 0), 0u) << info;
    EXPECT_NE(info.find("/down%20loads/caf%E9%20song.mp3\nDeletionDate=20"), std::string::npos) << info;
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("2 files moved to the Trash."));

    // Another file system (a RAM disk): the trash folder at its top.
    const fs::path shm = "/dev/shm";
    const std::optional<dev_t> here = [&]() -> std::optional<dev_t> {
        struct stat a {
        }, b{};
        if (stat(shm.c_str(), &a) != 0 || stat(root.c_str(), &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
        return a.st_dev;
    }();
    if (!here) GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path elsewhere = shm / ("quindle-test-" + std::to_string(getpid()));
    const fs::path topTrash = shm / (".Trash-" + std::to_string(geteuid()));
    const bool hadTopTrash = fs::exists(topTrash);
    fs::create_directories(elsewhere);
    fs::copy_file(Sources::get().wav, elsewhere / "x.mp3");
    recorder.chosenFolder = elsewhere;
    QSignalSpy finished(window.get(), &ScanWindow::scanFinished);
    click(*window, "cmdChooseFolder");
    ASSERT_TRUE(finished.wait(30000));
    check(*window, "x.mp3");
    click(*window, "cmdDelete");
    EXPECT_FALSE(fs::exists(elsewhere / "x.mp3"));
    EXPECT_TRUE(fs::exists(topTrash / "files" / "x.mp3"));
    const std::string topInfo = readFile(topTrash / "info" / "x.mp3.trashinfo");
    EXPECT_NE(topInfo.find("\nPath=" + elsewhere.filename().string() + "/x.mp3\n"), std::string::npos) << topInfo;
    std::error_code ignored;
    fs::remove_all(elsewhere, ignored);
    if (hadTopTrash) {
        fs::remove(topTrash / "files" / "x.mp3", ignored);
        fs::remove(topTrash / "info" / "x.mp3.trashinfo", ignored);
    } else {
        fs::remove_all(topTrash, ignored);
    }
}

TEST_F(ScanWindowTest, CheckAllShownTakesOnlyTheProblemsOnShow)
{
    auto window = scan();
    click(*window, "cmdCheckAll");
    click(*window, "cmdQuarantine");
    EXPECT_TRUE(fs::exists(root / "good.mp3"));
    EXPECT_TRUE(fs::exists(root / kLatin1Name));
    for (const char* name : {"fake.mp3", "empty.mp3", "damaged.mp3"}) {
        EXPECT_TRUE(fs::exists(root / "Quarantine" / name)) << name;
    }
    EXPECT_TRUE(recorder.warnings.isEmpty());
}

// Checks on rows the filter hides stay, but the commands never reach those files; the question
// before deleting names the files it is about.
TEST_F(ScanWindowTest, CommandsActOnlyOnCheckedRowsOnShow)
{
    for (const char* command : {"cmdDelete", "cmdQuarantine"}) {
        SCOPED_TRACE(command);
        auto window = scan();
        showProblemsOnly(*window, false);
        click(*window, "cmdCheckAll");
        showProblemsOnly(*window, true);
        recorder.questions.clear();
        click(*window, command);
        EXPECT_TRUE(fs::exists(root / "good.mp3"));
        EXPECT_TRUE(fs::exists(root / kLatin1Name));
        for (const char* name : {"fake.mp3", "empty.mp3", "damaged.mp3"}) EXPECT_FALSE(fs::exists(root / name)) << name;
        if (std::string(command) == "cmdDelete") {
            ASSERT_EQ(recorder.questions.size(), 1);
            const QString& question = recorder.questions[0];
            EXPECT_TRUE(question.contains(QStringLiteral("3 files"))) << question.toStdString();
            EXPECT_TRUE(question.contains(QStringLiteral("\nempty.mp3\n"))) << question.toStdString();
            EXPECT_FALSE(question.contains(QStringLiteral("good.mp3"))) << question.toStdString();
        }
        // The hidden checks are still there when the filter is cleared.
        showProblemsOnly(*window, false);
        ASSERT_EQ(window->results().rowCount(), 2);
        EXPECT_TRUE(window->results().isChecked(0));
        EXPECT_TRUE(window->results().isChecked(1));
        // Everything back for the next command.
        for (const char* name : {"fake.mp3", "empty.mp3", "damaged.mp3"}) {
            std::error_code ignored;
            fs::rename(root / "Quarantine" / name, root / name, ignored);
            if (!fs::exists(root / name)) writeFile(root / name, "");
        }
    }
}

// Up to ten files are named one by one, then only counted.
TEST_F(ScanWindowTest, TheDeleteQuestionNamesAtMostTenFiles)
{
    for (int i = 0; i < 12; ++i) writeFile(root / ("e" + std::to_string(100 + i) + ".mp3"), "");
    fs::remove(root / "fake.mp3");
    fs::remove(root / "damaged.mp3");
    fs::remove(root / "empty.mp3");
    auto window = scan();
    click(*window, "cmdCheckAll");
    recorder.answer = false;
    click(*window, "cmdDelete");
    ASSERT_EQ(recorder.questions.size(), 1);
    const QString& question = recorder.questions[0];
    EXPECT_TRUE(question.contains(QStringLiteral("12 files"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("e109.mp3\nand 2 more"))) << question.toStdString();
    EXPECT_FALSE(question.contains(QStringLiteral("e110.mp3"))) << question.toStdString();
}

TEST_F(ScanWindowTest, DeleteAsksFirstAndNoKeepsTheFiles)
{
    auto window = scan();
    showProblemsOnly(*window, false);
    check(*window, "empty.mp3");
    check(*window, kLatin1Name);
    recorder.answer = false;
    click(*window, "cmdDelete");
    ASSERT_EQ(recorder.questions.size(), 1);
    EXPECT_TRUE(fs::exists(root / "empty.mp3"));
    EXPECT_TRUE(fs::exists(root / kLatin1Name));

    recorder.answer = true;
    click(*window, "cmdDelete");
    EXPECT_FALSE(fs::exists(root / "empty.mp3"));
    EXPECT_FALSE(fs::exists(root / kLatin1Name));
    EXPECT_TRUE(fs::exists(root / "good.mp3"));
    EXPECT_EQ(window->results().rowCount(), 3);
}

TEST_F(ScanWindowTest, PlayAndOpenFolderPassTheRawPath)
{
    auto window = scan();
    showProblemsOnly(*window, false);
    check(*window, kLatin1Name);
    click(*window, "cmdPlay");
    click(*window, "cmdOpenFolder");
    ASSERT_EQ(recorder.opened.size(), 2u);
    EXPECT_EQ(recorder.opened[0], root / kLatin1Name);
    EXPECT_EQ(recorder.opened[1], root);
}

TEST_F(ScanWindowTest, ExportedReportsEscapeNamesAndAreWholeOrAbsent)
{
    const std::string hostile = "<b>\"x\",&y.mp3";
    fs::copy_file(Sources::get().wav, root / hostile);
    auto window = scan();
    const fs::path csv = root / "report.csv", html = root / "report.html";

    recorder.exportTarget = std::pair{QString::fromStdString(csv.string()), ReportFormat::Csv};
    click(*window, "cmdExport");
    recorder.exportTarget = std::pair{QString::fromStdString(html.string()), ReportFormat::Html};
    click(*window, "cmdExport");
    // The web page waits for its pictures off the window's thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(html); }, 30000));

    const std::string csvText = readFile(csv);
    EXPECT_NE(csvText.find("\"<b>\"\"x\"\",&y.mp3\",\"FAKE\""), std::string::npos) << csvText;
    EXPECT_NE(csvText.find("\"caf\xef\xbf\xbd song.mp3\",\"OK\""), std::string::npos) << csvText;
    EXPECT_EQ(std::count(csvText.begin(), csvText.end(), '\n'), 7);  // heading and six files
    const std::string htmlText = readFile(html);
    EXPECT_NE(htmlText.find("&lt;b&gt;&quot;x&quot;,&amp;y.mp3"), std::string::npos) << htmlText;
    EXPECT_EQ(htmlText.find("<b>"), std::string::npos);
    // Sizes for people, as the table gives them; the CSV keeps bytes for spreadsheets.
    EXPECT_NE(htmlText.find(" MiB</td>"), std::string::npos) << htmlText;
    // Only the flagged file with audio (damaged.mp3) has its spectrum shown, inside the page.
    const std::string prefix =
        "<img width=\"640\" height=\"200\" alt=\"Spectrum of damaged.mp3\" "
        "src=\"data:image/png;base64,";
    const std::size_t picture = htmlText.find(prefix);
    ASSERT_NE(picture, std::string::npos) << htmlText;
    EXPECT_EQ(htmlText.find("<img", picture + 1), std::string::npos);
    const std::size_t from = picture + prefix.size();
    const QByteArray png =
        QByteArray::fromBase64(QByteArray::fromStdString(htmlText.substr(from, htmlText.find('"', from) - from)));
    EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(640, 200));

    recorder.exportTarget = std::pair{QString::fromStdString((root / "missing" / "r.csv").string()), ReportFormat::Csv};
    click(*window, "cmdExport");
    EXPECT_EQ(recorder.warnings.size(), 1);
    EXPECT_FALSE(fs::exists(root / "missing"));
}

// The row's own menu, the Delete key and a dropped folder: the conveniences of a file manager.
TEST_F(ScanWindowTest, ContextMenuDeleteKeyAndDroppedFolder)
{
    auto window = scan();
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    const auto rowOf = [&](const QString& name) {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (table->model()->index(row, 0).data().toString() == name) return table->model()->index(row, 0);
        }
        return QModelIndex();
    };
    // Picks an item of the menu a right click opens, as the user would.
    const auto chooseFromMenu = [&](const QModelIndex& index, const QString& item) {
        QTimer::singleShot(200, [item] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                if (action->text().remove(u'&') == item) {
                    action->trigger();
                    menu->close();
                    return;
                }
            }
            menu->close();
            ADD_FAILURE() << "no menu item " << item.toStdString();
        });
        const QPoint at = table->visualRect(index).center();
        QTest::mouseClick(table->viewport(), Qt::RightButton, {}, at);
        if (!QApplication::activePopupWidget()) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
            QApplication::sendEvent(table->viewport(), &event);
        }
    };

    chooseFromMenu(rowOf(QStringLiteral("fake.mp3")), QStringLiteral("Copy Path"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString((root / "fake.mp3").string()));
    chooseFromMenu(rowOf(QStringLiteral("fake.mp3")), QStringLiteral("Play"));
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0], root / "fake.mp3");

    // The menu of an unchecked row is about that row alone, even with other rows checked.
    check(*window, "damaged.mp3");
    chooseFromMenu(rowOf(QStringLiteral("empty.mp3")), QStringLiteral("Move to Quarantine"));
    EXPECT_TRUE(fs::exists(root / "Quarantine" / "empty.mp3"));
    EXPECT_TRUE(fs::exists(root / "damaged.mp3"));

    // The Delete key asks about the checked rows on show.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    ASSERT_EQ(recorder.questions.size(), 1);
    EXPECT_TRUE(recorder.questions[0].contains(QStringLiteral("\ndamaged.mp3"))) << recorder.questions[0].toStdString();
    EXPECT_FALSE(fs::exists(root / "damaged.mp3"));

    // A folder dropped onto the window is scanned.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((root / "sub").string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QSignalSpy finished(window.get(), &ScanWindow::scanFinished);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(window->folder(), root / "sub");
    EXPECT_TRUE(verdicts(*window).contains("inner.mp3"));
}

TEST(ReportTargetTest, ChosenNamesGetTheTypesExtensionWhenTheyHaveNone)
{
    const struct {
        const char* chosen;
        ReportFormat type;
        const char* file;
        ReportFormat format;
    } cases[] = {
        {"/a.b/report", ReportFormat::Csv, "/a.b/report.csv", ReportFormat::Csv},
        {"/a/report", ReportFormat::Html, "/a/report.html", ReportFormat::Html},
        {"/a/report.CSV", ReportFormat::Html, "/a/report.CSV", ReportFormat::Csv},
        {"/a/report.htm", ReportFormat::Csv, "/a/report.htm", ReportFormat::Html},
        {"/a/report.final", ReportFormat::Csv, "/a/report.final.csv", ReportFormat::Csv},
    };
    for (const auto& c : cases) {
        const auto [file, format] = quindle::window::reportTarget(QString::fromUtf8(c.chosen), c.type);
        EXPECT_EQ(file, QString::fromUtf8(c.file)) << c.chosen;
        EXPECT_EQ(format, c.format) << c.chosen;
    }
}

TEST_F(ScanWindowTest, ExportSuggestsANamedReportInTheScannedFolder)
{
    auto window = scan();
    click(*window, "cmdExport");
    EXPECT_EQ(recorder.suggestedReport, QString::fromStdString((root / "Quindle report - down loads - ").string()) +
                                            QDate::currentDate().toString(Qt::ISODate) + u".csv");
}

// Play asks xdg-open; when it finds no application for the file, the user is told so.
TEST_F(ScanWindowTest, PlayReportsWhenNoApplicationOpensTheFile)
{
    QTemporaryDir bin;
    const QString script = bin.path() + u"/xdg-open";
    writeFile(script.toStdString(), "#!/bin/sh\nexit 3\n");
    fs::permissions(script.toStdString(), fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    WindowPrompts prompts = recorder.prompts();
    prompts.openWithDefault = WindowPrompts::desktop().openWithDefault;
    ScanWindow window(root, prompts);
    window.show();
    waitForScan(window);
    auto* table = window.findChild<QTableView*>(QStringLiteral("tblResults"));
    table->setCurrentIndex(table->model()->index(0, 0));
    click(window, "cmdPlay");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder.warnings.isEmpty(); }, 10000));
    qputenv("PATH", path);
    ASSERT_EQ(recorder.warnings.size(), 1);
    EXPECT_TRUE(recorder.warnings[0].startsWith(QStringLiteral("No application is set up to open ")))
        << recorder.warnings[0].toStdString();
}

// Ticking an option scans again, and the status line says which check produced what is shown.
TEST_F(ScanWindowTest, ChangingTheModeScansAgainAndSaysWhichCheckWasMade)
{
    auto window = scan();
    auto* mode = window->statusBar()->findChildren<QLabel*>().value(0);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->text(), QStringLiteral("structure check"));
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("(structure check)")));
    QSignalSpy finished(window.get(), &ScanWindow::scanFinished);
    window->findChild<QCheckBox*>(QStringLiteral("chkDeep"))->click();
    EXPECT_TRUE(window->isScanning());
    EXPECT_EQ(mode->text(), QStringLiteral("deep check"));
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(window->results().result(0).report.decoded);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("5 files scanned: 0 remembered, 5 checked (deep check); 3 with problems."));
    window->findChild<QCheckBox*>(QStringLiteral("chkSubfolders"))->click();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(verdicts(*window).contains("inner.mp3"));
}

TEST_F(ScanWindowTest, AnEmptyOrMissingFolderHasNoMp3Files)
{
    for (const fs::path& folder : {root / "sub" / "nothing here", root / "gone"}) {
        fs::create_directories(root / "sub" / "nothing here");
        ScanWindow window(folder, recorder.prompts());
        waitForScan(window);
        EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("No MP3 files in this folder"));
    }
    EXPECT_TRUE(recorder.warnings.isEmpty());
}

// The reason shown is the finding behind the verdict, the length the stream's, whatever the
// order of the findings and whatever the decoder made of it.
TEST(ResultModelTest, ReasonIsTheHeaviestFindingAndDurationTheStreamsLength)
{
    ScanResult result = fakeResult("a.mp3", 1000, quindle::Verdict::Corrupt);
    result.report.findings = {
        {quindle::Severity::Info, "padding-before-audio", 10, "Zero padding."},
        {quindle::Severity::Suspicious, "junk-after-audio", 900, "Junk at the end."},
        {quindle::Severity::Corrupt, "truncated-frame", 990, "The last frame is cut short."},
        {quindle::Severity::Corrupt, "sync-loss", 500, "Lost sync."},
    };
    result.report.stream.sampleRate = 44100;
    result.report.stream.samples = 44100 * 125;
    result.report.decoded = true;
    result.report.decodedSeconds = 61;
    ResultModel model;
    model.add({result});
    EXPECT_EQ(model.index(0, ResultModel::Reason).data().toString(), QStringLiteral("The last frame is cut short."));
    EXPECT_EQ(model.index(0, ResultModel::Duration).data().toString(), QStringLiteral("2:05"));
}

// The details show the tags a user knows the song by, and its cover.
TEST_F(ScanWindowTest, DetailsShowTheTagsAndTheCover)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const auto frame = [](const std::string& id, const std::string& body) {
        const std::size_t n = body.size();
        return id + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n), 0, 0} + body;
    };
    const std::string frames =
        frame("TPE1", std::string(1, '\0') + "The Band") + frame("TIT2", std::string(1, '\0') + "A Song") +
        frame("TALB", std::string(1, '\0') + "The Album") + frame("TYER", std::string(1, '\0') + "2004") +
        frame("APIC", std::string(1, '\0') + "image/png" + std::string(1, '\0') + "\x03" + std::string(1, '\0') +
                          png.toStdString());
    const std::size_t n = frames.size();
    const std::string header = std::string("ID3\x03\0\0", 6) + std::string{char(n >> 21 & 0x7F), char(n >> 14 & 0x7F),
                                                                           char(n >> 7 & 0x7F), char(n & 0x7F)};
    writeFile(root / "tagged.mp3", header + frames + readFile(Sources::get().good));
    auto window = scan();
    showProblemsOnly(*window, false);
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 0).data().toString() == u"tagged.mp3")
            table->setCurrentIndex(table->model()->index(row, 0));
    }
    auto* details = window->findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return details->toPlainText().startsWith(u"Artist"); }, 10000))
        << details->toPlainText().toStdString();
    EXPECT_TRUE(details->toPlainText().startsWith(
        QStringLiteral("Artist: The Band\nTitle: A Song\nAlbum: The Album\nYear: 2004\n\ntagged.mp3\nOK\n")))
        << details->toPlainText().toStdString();
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("lblCover"))->pixmap().isNull());
}

// Running down the list reads each row's tags and spectrum off the window's thread; a thousand row changes must not
// start a thousand threads, and the pane ends up showing the row the user stopped at.
TEST_F(ScanWindowTest, AThousandRowChangesStartOnlyAFewThreads)
{
    auto window = scan();
    showProblemsOnly(*window, false);
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    auto* details = window->findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"));
    auto* view = window->findChild<quindle::window::SpectrogramView*>(QStringLiteral("spectrogramView"));
    const int rows = table->model()->rowCount();
    ASSERT_GE(rows, 2);
    ASSERT_TRUE(quindle::window::BackgroundWork::waitForAll(std::chrono::seconds(30)));
    const std::uint64_t before = quindle::window::BackgroundWork::startedWorkers();
    // The last change lands on a file with audio, so that the pane has a spectrum to show in the end.
    int last = 0;
    for (int row = 0; row < rows; ++row)
        if (table->model()->index(row, 0).data().toString() == u"good.mp3") last = row;
    constexpr int kChanges = 1000;
    int row = 0;
    for (int change = 0; change < kChanges; ++change) {
        row = ((last + change - (kChanges - 1)) % rows + rows) % rows;
        table->setCurrentIndex(table->model()->index(row, 0));
    }
    ASSERT_EQ(row, last);
    // One reader of the tags and one of the spectrum at work, and the newest request of each waiting for it.
    EXPECT_LE(quindle::window::BackgroundWork::startedWorkers() - before, 4u);
    const QString name = table->model()->index(row, 0).data().toString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->file().filename() == name.toStdString() && view->hasPicture(); }, 30000))
        << view->message().toStdString();
    ASSERT_TRUE(quindle::window::BackgroundWork::waitForAll(std::chrono::seconds(30)));
    QTest::qWait(50);
    EXPECT_TRUE(details->toPlainText().startsWith(name + u'\n')) << details->toPlainText().toStdString();
}

TEST_F(ScanWindowTest, OptionsAreRemembered)
{
    {
        ScanWindow window(root, recorder.prompts());
        window.findChild<QCheckBox*>(QStringLiteral("chkDeep"))->setChecked(true);
        window.findChild<QCheckBox*>(QStringLiteral("chkProblemsOnly"))->setChecked(false);
        window.resize(700, 500);
        window.close();
    }
    ScanWindow window(root, recorder.prompts());
    EXPECT_TRUE(window.findChild<QCheckBox*>(QStringLiteral("chkDeep"))->isChecked());
    EXPECT_FALSE(window.findChild<QCheckBox*>(QStringLiteral("chkProblemsOnly"))->isChecked());
    EXPECT_EQ(window.size(), QSize(700, 500));
}

// Two controls with the same access key make Alt+letter ambiguous to Qt: it only moves the focus between them, and
// neither acts. Every button and option of the window has a letter of its own.
TEST_F(ScanWindowTest, EveryButtonAndOptionHasAnAccessKeyOfItsOwn)
{
    const ScanWindow window(root, recorder.prompts());
    std::map<QString, QString> captionOf;
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        const QString key = QKeySequence::mnemonic(button->text()).toString();
        if (key.isEmpty()) continue;
        const auto [taken, isNew] = captionOf.emplace(key, button->text());
        EXPECT_TRUE(isNew) << key.toStdString() << " belongs to both \"" << taken->second.toStdString() << "\" and \""
                           << button->text().toStdString() << "\"";
    }
    EXPECT_GE(captionOf.size(), 17u) << "the window's buttons and options were not all found";
}

// A second `quindle FOLDER` while a window is open reaches the open one, which comes forward
// restored, and the second program ends without a window of its own. Named the folder on show, the
// window keeps its results; named another folder (Harbrook's button after loading another one), it
// shows and scans that one.
TEST_F(ScanWindowTest, ASecondStartBringsTheOpenWindowForward)
{
    harbrook::ScannerBeacon beacon;
    ASSERT_TRUE(beacon.listen());
    ScanWindow window(root, recorder.prompts());
    quindle::window::answerRequests(beacon, window);
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    const auto startAgain = [](const std::string& folder, const QString& workingFolder) {
        QProcess second;
        second.setWorkingDirectory(workingFolder);
        second.start(QStringLiteral(QUINDLE_EXECUTABLE), {QString::fromStdString(folder)});
        EXPECT_TRUE(second.waitForStarted());
        EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    };
    startAgain(root.string() + "/", QDir::rootPath());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 5000));
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.results().rowCount(), 0);  // the folder on show: nothing scanned again

    // Another folder, named relative to the second start's working folder.
    window.showMinimized();
    QSignalSpy finished(&window, &ScanWindow::scanFinished);
    startAgain("sub", QString::fromStdString(root.string()));
    // The scan may already have finished while the second start was being waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 30000));
    EXPECT_EQ(window.folder(), root / "sub");
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(verdicts(window), (std::map<std::string, QString>{{"inner.mp3", QStringLiteral("FAKE")}}));
}

// The picture itself: a kHz scale and a time scale around it, colours that brighten with loudness, and the cut of
// an earlier encode marked across.
TEST(SpectrogramImageTest, LoudnessColoursScalesAndTheCut)
{
    using namespace quindle::window;
    for (int step = 1; step <= 100; ++step)
        ASSERT_GT(qGray(loudnessColour(step / 100.0)), qGray(loudnessColour((step - 1) / 100.0))) << step;
    EXPECT_EQ(cutLabel(16000), QStringLiteral("cut at 16.0 kHz"));
    EXPECT_EQ(cutLabel(19520), QStringLiteral("cut at 19.5 kHz"));

    quindle::Spectrogram s;  // loud up to 16 kHz, next to nothing above, for 3 minutes
    s.columns = 50;
    s.rows = 1025;
    s.fftSize = 2048;
    s.sampleRate = 44100;
    s.seconds = 185;
    for (int column = 0; column < s.columns; ++column)
        for (int row = 0; row < s.rows; ++row) s.db.push_back(s.rowHz(row) < 16000 ? -20.0f : -130.0f);
    const QSize size(600, 220);
    const QImage plain = spectrogramImage(s, size, 0);
    const QImage marked = spectrogramImage(s, size, 16000);
    ASSERT_EQ(plain.size(), size);
    const QRect plot = spectrogramPlotArea(size);
    ASSERT_TRUE(QRect(QPoint(), size).contains(plot));
    EXPECT_GT(plot.left(), 10);  // room for the scales
    EXPECT_LT(plot.bottom(), size.height() - 10);
    const int cutY = plot.bottom() - int(std::lround(16000.0 / 22050.0 * (plot.height() - 1)));
    const int middle = plot.center().x();
    EXPECT_EQ(plain.pixel(middle, cutY + 6), loudnessColour(1));
    EXPECT_EQ(plain.pixel(middle, cutY - 6), loudnessColour(0));
    // The mark: one colour right across the plot, found nowhere in the picture without it.
    const QRgb mark = kCutMarkColour;
    for (int x = plot.left(); x <= plot.right(); ++x) ASSERT_EQ(marked.pixel(x, cutY), mark) << x;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) ASSERT_NE(plain.pixel(x, y), mark) << x << "," << y;
    // The label sits above the line at its right end, and the scales' text is drawn in the margins.
    const auto differing = [&](const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) count += plain.pixel(x, y) != marked.pixel(x, y);
        return count;
    };
    EXPECT_GT(differing(QRect(plot.right() - 60, cutY - 16, 60, 12)), 50);
    const QRgb margin = plain.pixel(0, size.height() - 1);
    const auto drawnIn = [&](const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) count += plain.pixel(x, y) != margin;
        return count;
    };
    EXPECT_GT(drawnIn(QRect(0, plot.top(), plot.left() - 1, plot.height())), 100);
    EXPECT_GT(drawnIn(QRect(plot.left(), plot.bottom() + 1, plot.width(), size.height() - plot.bottom() - 1)), 100);

    // The dB scale: a bar of the colour map right of the plot, the loudest colour at the top, labelled beside.
    const QRect bar = spectrogramColourBar(size);
    ASSERT_TRUE(QRect(QPoint(), size).contains(bar));
    EXPECT_GT(bar.left(), plot.right());
    EXPECT_EQ(bar.top(), plot.top());
    EXPECT_EQ(bar.bottom(), plot.bottom());
    EXPECT_EQ(plain.pixel(bar.center().x(), bar.top()), loudnessColour(1));
    EXPECT_EQ(plain.pixel(bar.center().x(), bar.bottom()), loudnessColour(0));
    EXPECT_EQ(plain.pixel(bar.center().x(), bar.center().y()),
              loudnessColour(double(bar.bottom() - bar.center().y()) / (bar.height() - 1)));
    EXPECT_GT(drawnIn(QRect(bar.right() + 2, plot.top(), size.width() - bar.right() - 2, plot.height())), 100);
    EXPECT_GT(drawnIn(QRect(bar.left(), 0, size.width() - bar.left(), plot.top())), 10);  // "dB" above it
}

// The details pane draws the current row's spectrum on a worker: the window goes on answering meanwhile, a
// newer row supersedes the older request, and rows seen lately come back at once.
TEST_F(ScanWindowTest, DetailsDrawTheSpectrumWithoutHoldingUpTheWindow)
{
    fs::copy_file(Sources::get().longFile(), root / "long.mp3");  // 18 minutes
    auto window = scan();
    showProblemsOnly(*window, false);
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    auto* view = window->findChild<quindle::window::SpectrogramView*>(QStringLiteral("spectrogramView"));
    ASSERT_NE(view, nullptr);
    const auto select = [&](const QString& name) {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex index = table->model()->index(row, 0);
            if (index.data().toString() == name)
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
        }
    };
    const QString drawing = QStringLiteral("Drawing the spectrum...");

    select(QStringLiteral("long.mp3"));
    EXPECT_EQ(view->message(), drawing);
    select(QStringLiteral("good.mp3"));
    EXPECT_EQ(view->message(), drawing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasPicture(); }, 30000)) << view->message().toStdString();
    EXPECT_EQ(view->file().filename(), "good.mp3");
    EXPECT_EQ(view->picture().size(), view->size());

    // While the long file is decoded the window's thread keeps turning: a timer fires before the picture is there.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks += view->hasPicture() ? 0 : 1; });
    ticker.start(5);
    select(QStringLiteral("long.mp3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasPicture(); }, 30000)) << view->message().toStdString();
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(view->file().filename(), "long.mp3");

    select(QStringLiteral("good.mp3"));
    EXPECT_TRUE(view->hasPicture());  // kept: no waiting
    EXPECT_EQ(view->file().filename(), "good.mp3");
    select(QStringLiteral("fake.mp3"));
    EXPECT_FALSE(view->hasPicture());
    EXPECT_EQ(view->message(), QStringLiteral("No MPEG audio to draw."));
}

// A spectrum is kept for going back to a file, but not for the same file checked again: rewritten at the same size
// (a download made at full size, then filled in), it is another picture.
TEST_F(ScanWindowTest, AKeptSpectrumIsOfTheCheckItWasDrawnFor)
{
    quindle::window::SpectrogramView view;
    view.resize(400, 200);
    const fs::path file = root / "good.mp3";
    const std::uint64_t size = fs::file_size(file);
    view.showFile(file, size, 1000, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasPicture(); }, 30000)) << view.message().toStdString();
    view.showMessage(QString());
    view.showFile(file, size, 1000, 0);
    EXPECT_TRUE(view.hasPicture());
    view.showFile(file, size, 2000, 0);
    EXPECT_FALSE(view.hasPicture());
    EXPECT_EQ(view.message(), QStringLiteral("Drawing the spectrum..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasPicture(); }, 30000)) << view.message().toStdString();
}

// A web page report draws its pictures off the window's thread; closing the window abandons it whole.
TEST_F(ScanWindowTest, AReportStillDrawingIsAbandonedWithTheWindow)
{
    fs::copy_file(Sources::get().longFile(), root / "long.mp3");  // 18 minutes, flagged: two files pasted together
    auto window = scan();
    const fs::path html = root / "report.html";
    recorder.exportTarget = std::pair{QString::fromStdString(html.string()), ReportFormat::Html};
    click(*window, "cmdExport");
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Drawing the spectra for the report: 0 of 2..."));
    window->close();
    ASSERT_TRUE(quindle::window::BackgroundWork::waitForAll(std::chrono::seconds(30)));
    QTest::qWait(200);  // any late word from the abandoned report would arrive now
    EXPECT_FALSE(fs::exists(html));
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 8);  // no temporary file either
}

// Whether a row of the picture is the cut's line, right across the spectrum.
bool markedRow(const QImage& picture, int y)
{
    const QRect plot = quindle::window::spectrogramPlotArea(picture.size());
    for (int x = plot.left(); x <= plot.right(); ++x)
        if (picture.pixel(x, y) != quindle::window::kCutMarkColour) return false;
    return true;
}

// Where the deep check finds the cut of an earlier encode, the details pane and the command line mark it.
TEST_F(ScanWindowTest, TheCutOfAnUpscaledFileIsMarked)
{
    // Noise and a tone through a 128 kbit/s encode (lame cuts it at about 17 kHz), then encoded at 320 kbit/s.
    const std::string in = "cd '" + root.string() + "' && ";
    ASSERT_EQ(std::system((in + "sox -R -n -r 44100 -c 2 src.wav synth 40 pinknoise synth 40 sine mix 440 vol 0.3 && "
                                "lame --quiet -b 128 src.wav low.mp3 && lame --quiet --decode low.mp3 low.wav && "
                                "lame --quiet -b 320 low.wav upscaled.mp3 && rm src.wav low.mp3 low.wav")
                              .c_str()),
              0);
    QSettings(QStringLiteral("Harbrook"), QStringLiteral("Quindle")).setValue(QStringLiteral("Options/DeepScan"), true);
    auto window = scan();
    ResultModel& model = window->results();
    double cutHz = 0;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.result(row).path.filename() == "upscaled.mp3") cutHz = model.result(row).report.transcodeCutHz;
    ASSERT_GT(cutHz, 15000);
    ASSERT_LT(cutHz, 18000);
    const auto lineAt = [&](const QImage& picture) {
        const QRect plot = quindle::window::spectrogramPlotArea(picture.size());
        return plot.bottom() - int(std::lround(cutHz / 22050 * (plot.height() - 1)));
    };

    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    auto* view = window->findChild<quindle::window::SpectrogramView*>(QStringLiteral("spectrogramView"));
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QModelIndex index = table->model()->index(row, 0);
        if (index.data().toString() == u"upscaled.mp3")
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasPicture(); }, 30000)) << view->message().toStdString();
    const QImage shown = view->picture();
    EXPECT_TRUE(markedRow(shown, lineAt(shown)));

    QProcess cli;
    cli.start(QStringLiteral(QUINDLE_EXECUTABLE),
              {QStringLiteral("--spectrogram"), QString::fromStdString((root / "upscaled.mp3").string()),
               QString::fromStdString((root / "upscaled.png").string())});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0);  // the picture was written; the line gives the verdict
    EXPECT_TRUE(cli.readAllStandardOutput().startsWith("SUSPICIOUS "));
    const QImage written(QString::fromStdString((root / "upscaled.png").string()));
    ASSERT_EQ(written.size(), QSize(1000, 400));
    EXPECT_TRUE(markedRow(written, lineAt(written)));
    EXPECT_FALSE(markedRow(written, lineAt(written) + 3));

    // And in the web page report.
    const fs::path html = root / "report.html";
    recorder.exportTarget = std::pair{QString::fromStdString(html.string()), ReportFormat::Html};
    click(*window, "cmdExport");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(html); }, 30000));
    const std::string page = readFile(html);
    const std::string prefix = "alt=\"Spectrum of upscaled.mp3\" src=\"data:image/png;base64,";
    const std::size_t from = page.find(prefix);
    ASSERT_NE(from, std::string::npos);
    const std::size_t data = from + prefix.size();
    const QImage inReport = QImage::fromData(
        QByteArray::fromBase64(QByteArray::fromStdString(page.substr(data, page.find('"', data) - data))), "PNG");
    ASSERT_FALSE(inReport.isNull());
    EXPECT_TRUE(markedRow(inReport, lineAt(inReport)));
}

// The files of a scan as the status line counts them once it has ended.
struct Tally {
    qsizetype remembered, checked;
    bool operator==(const Tally&) const = default;
    friend void PrintTo(const Tally& tally, std::ostream* out)
    {
        *out << tally.remembered << " remembered, " << tally.checked << " checked";
    }
};

Tally tallyOf(ScanWindow& window)
{
    return {window.rememberedCount(), window.checkedCount()};
}

void clickAndWait(ScanWindow& window, const char* button)
{
    QSignalSpy finished(&window, &ScanWindow::scanFinished);
    QTest::mouseClick(window.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(60000));
}

// Rescan takes what is remembered for unchanged files and checks the rest; Check Again checks whatever is
// remembered, the ticked files or, with none ticked, all of them.
TEST_F(ScanWindowTest, RescanReusesUnchangedFilesAndCheckAgainForces)
{
    auto window = scan();
    showProblemsOnly(*window, false);
    // The bytes the time left is reckoned from: only those of the files that will be read.
    std::optional<quint64> listedBytes;
    QObject::connect(&window->scanJob(), &quindle::window::ScanJob::listed,
                     [&](qsizetype, quint64 bytes, const QString&, bool) { listedBytes = bytes; });
    const auto checked = verdicts(*window);
    EXPECT_EQ(tallyOf(*window), (Tally{0, 5}));
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("5 files scanned: 0 remembered, 5 checked (structure check); 3 with problems."));

    clickAndWait(*window, "cmdRescan");
    EXPECT_EQ(tallyOf(*window), (Tally{5, 0}));
    EXPECT_EQ(listedBytes, 0u);
    EXPECT_EQ(window->results().rowCount(), 5);
    EXPECT_TRUE(
        window->statusBar()->currentMessage().startsWith(QStringLiteral("5 files scanned: 5 remembered, 0 checked")));
    // A remembered result keeps its verdict and says when it was made.
    EXPECT_EQ(verdicts(*window), checked);
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    table->setCurrentIndex(table->model()->index(0, 0));
    auto* details = window->findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"));
    EXPECT_TRUE(
        details->toPlainText().contains(QRegularExpression(QStringLiteral("\nchecked (just now|\\d+ seconds? ago)\n"))))
        << details->toPlainText().toStdString();
    EXPECT_TRUE(details->toolTip().startsWith(QStringLiteral("Remembered from the check of ")))
        << details->toolTip().toStdString();

    // A file rewritten since (the same size, other bytes) is checked again; the others are not.
    std::string bytes = readFile(root / "good.mp3");
    bytes[bytes.size() / 2] ^= 0x5a;
    writeFile(root / "good.mp3", bytes);
    clickAndWait(*window, "cmdRescan");
    EXPECT_EQ(tallyOf(*window), (Tally{4, 1}));
    EXPECT_EQ(listedBytes, fs::file_size(root / "good.mp3"));
    EXPECT_EQ(verdicts(*window)["good.mp3"], verdicts(*window)["damaged.mp3"]);

    clickAndWait(*window, "cmdCheckAgain");
    EXPECT_EQ(tallyOf(*window), (Tally{0, 5}));
    EXPECT_EQ(window->results().rowCount(), 5);

    check(*window, "fake.mp3");
    clickAndWait(*window, "cmdCheckAgain");
    EXPECT_EQ(tallyOf(*window), (Tally{0, 1}));
    EXPECT_EQ(window->results().rowCount(), 5);
    // What was checked again is remembered: the next rescan checks nothing.
    clickAndWait(*window, "cmdRescan");
    EXPECT_EQ(tallyOf(*window), (Tally{5, 0}));
}

// The details under the table follow their row's new verdict: a file found OK, damaged since and checked again
// says CORRUPT in its row and in the pane at once, without another row being chosen first.
TEST_F(ScanWindowTest, DetailsFollowTheCurrentRowsNewVerdict)
{
    auto window = scan();
    showProblemsOnly(*window, false);
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, ResultModel::File).data().toString() == u"good.mp3")
            table->setCurrentIndex(table->model()->index(row, 0));
    }
    auto* details = window->findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"));
    ASSERT_TRUE(details->toPlainText().contains(QStringLiteral("good.mp3\nOK\n")))
        << details->toPlainText().toStdString();

    writeFile(root / "good.mp3", readFile(root / "damaged.mp3"));
    clickAndWait(*window, "cmdCheckAgain");
    EXPECT_EQ(verdicts(*window)["good.mp3"], QStringLiteral("CORRUPT"));
    EXPECT_TRUE(details->toPlainText().contains(QStringLiteral("good.mp3\nCORRUPT\n")))
        << details->toPlainText().toStdString();
}

// A store that cannot be used never stops a scan: the window says so once, and scans on without it.
TEST_F(ScanWindowTest, AnUnusableStoreLeavesTheScanWorkingWithOneWarning)
{
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    const fs::path cache = fs::path(m_dir.path().toStdString()) / "cache";
    const struct {
        const char* name;
        std::function<void()> spoil;
        Tally second;  // what a second scan finds remembered
    } cases[] = {
        // A damaged database is moved aside and a new one made: results are remembered again from then on.
        {"damaged", [&] { writeFile(cache / "quindle" / "results.sqlite3", std::string(8192, 'x')); }, {5, 0}},
        // The store's folder cannot be made: no store at all.
        {"no folder", [&] { writeFile(cache / "quindle", "a file where the folder should be"); }, {0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(cache, ignored);
        fs::create_directories(cache / "quindle");
        if (std::string(c.name) == "no folder") fs::remove(cache / "quindle");
        c.spoil();
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.string()));
        auto window = scan();
        EXPECT_EQ(window->results().rowCount(), 5);
        auto* note = window->findChild<QLabel*>(QStringLiteral("lblStoreWarning"));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->isVisible());
        EXPECT_FALSE(note->toolTip().isEmpty());
        QStringList messages;
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                         [&](const QString& message) { messages << message; });
        clickAndWait(*window, "cmdRescan");
        EXPECT_EQ(tallyOf(*window), c.second);
        EXPECT_EQ(window->results().rowCount(), 5);
        // Said once: the second scan adds no warning.
        EXPECT_FALSE(messages.contains(note->toolTip())) << messages.join(u'\n').toStdString();
        EXPECT_TRUE(recorder.warnings.isEmpty());
    }
    qputenv("XDG_CACHE_HOME", saved);
}

// A watched folder: a file written under another name and renamed into place becomes one row with its details;
// an idle watch sets no timer; a watched folder renamed away ends the watch with a word in the status bar.
TEST_F(ScanWindowTest, AWatchedFolderShowsEachLandedFileOnce)
{
    auto window = std::make_unique<ScanWindow>(root, recorder.prompts());
    showProblemsOnly(*window, false);
    window->findChild<QCheckBox*>(QStringLiteral("chkWatch"))->setChecked(true);
    window->show();
    waitForScan(*window);
    EXPECT_EQ(window->results().rowCount(), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->folderWatcher().isWatching(); }, 10000));
    // The files were written just before the scan, so the watch takes them as possibly landed while it was set up:
    // each is looked at once more, no row is added, and then the watch is idle, with no timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->folderWatcher().isSettling(); }, 10000));
    EXPECT_EQ(window->results().rowCount(), 5);

    // Written in two steps under a temporary name, as a download client does, then renamed.
    const std::string audio = readFile(Sources::get().good);
    {
        std::ofstream part(root / "landed.mp3.part", std::ios::binary);
        part << audio.substr(0, audio.size() / 2) << std::flush;
        QTest::qWait(300);
        part << audio.substr(audio.size() / 2);
    }
    fs::rename(root / "landed.mp3.part", root / "landed.mp3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->results().rowCount() == 6; }, 20000));
    EXPECT_EQ(verdicts(*window)["landed.mp3"], verdicts(*window)["good.mp3"]);
    // The status line counts the landed file with the scanned ones.
    EXPECT_TRUE(
        window->statusBar()->currentMessage().startsWith(QStringLiteral("Landed: landed.mp3 (OK). 6 files "
                                                                        "scanned: ")))
        << window->statusBar()->currentMessage().toStdString();
    // Nothing more comes of it, and the watch is idle again.
    QTest::qWait(2500);
    EXPECT_EQ(window->results().rowCount(), 6);
    EXPECT_FALSE(window->folderWatcher().isSettling());
    auto* table = window->findChild<QTableView*>(QStringLiteral("tblResults"));
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 0).data().toString() == u"landed.mp3")
            table->setCurrentIndex(table->model()->index(row, 0));
    }
    auto* details = window->findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"));
    EXPECT_TRUE(details->toPlainText().contains(QStringLiteral("landed.mp3\nOK\nchecked")))
        << details->toPlainText().toStdString();

    // A file already listed that changes is updated in its row, not added again.
    writeFile(root / "good.mp3", readFile(root / "fake.mp3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts(*window)["good.mp3"] == verdicts(*window)["fake.mp3"]; }, 20000));
    EXPECT_EQ(window->results().rowCount(), 6);

    const fs::path moved = root.string() + " moved";
    fs::rename(root, moved);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->folderWatcher().isWatching(); }, 10000));
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(QStringLiteral("Watching stopped: ")))
        << window->statusBar()->currentMessage().toStdString();
    // Off for this window only: the user's option, saved on closing, still watches the next folder.
    EXPECT_FALSE(window->findChild<QCheckBox*>(QStringLiteral("chkWatch"))->isChecked());
    window->close();
    EXPECT_TRUE(QSettings(QStringLiteral("Harbrook"), QStringLiteral("Quindle"))
                    .value(QStringLiteral("Options/WatchFolder"))
                    .toBool());
    fs::rename(moved, root);
}

// Setting a watch up walks the tree, so it happens on a worker; asking again for the same watch (every rescan does)
// walks nothing, a newer request supersedes an older one, and stop() drops one still being set up.
TEST_F(ScanWindowTest, AWatchIsSetUpInTheBackgroundOnceAndTheNewestWins)
{
    using quindle::window::BackgroundWork;
    using quindle::window::FolderWatcher;
    FolderWatcher watcher;
    QStringList cannot;
    QObject::connect(&watcher, &FolderWatcher::cannotWatch, [&](const QString& error) { cannot << error; });
    const auto settled = [&] {
        return BackgroundWork::waitForAll(std::chrono::seconds(30)) &&
               QTest::qWaitFor([&] { return !watcher.isStarting(); }, 5000);
    };

    const std::uint64_t before = BackgroundWork::startedWorkers();
    watcher.start(root, true);
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_TRUE(watcher.isStarting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isWatching(); }, 10000));
    EXPECT_EQ(BackgroundWork::startedWorkers(), before + 1);
    watcher.start(root, true);
    EXPECT_TRUE(watcher.isWatching());
    EXPECT_FALSE(watcher.isStarting());
    EXPECT_EQ(BackgroundWork::startedWorkers(), before + 1);
    // Another recursion is another watch.
    watcher.start(root, false);
    EXPECT_FALSE(watcher.isWatching());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isWatching(); }, 10000));

    // Superseded: the missing folder's failure is never said.
    watcher.start(root / "missing", false);
    watcher.start(root / "sub", false);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(watcher.isWatching());
    EXPECT_TRUE(cannot.isEmpty()) << cannot.join(u'\n').toStdString();

    watcher.start(root, false);
    watcher.stop();
    ASSERT_TRUE(settled());
    QTest::qWait(50);
    EXPECT_FALSE(watcher.isWatching());

    watcher.start(root / "missing", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cannot.isEmpty(); }, 10000));
    EXPECT_FALSE(watcher.isWatching());
}

// A subfolder that cannot be watched is said as soon as the watch is in place, not after the first event.
TEST_F(ScanWindowTest, AWatchSaysAtOnceWhatItCannotWatch)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may watch a folder it cannot read";
    using quindle::window::FolderWatcher;
    const fs::path closed = root / "closed";
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::none);
    FolderWatcher watcher;
    QStringList notices;
    QObject::connect(&watcher, &FolderWatcher::notice, [&](const QString& message) { notices << message; });
    watcher.start(root, true);
    const bool watching = QTest::qWaitFor([&] { return watcher.isWatching(); }, 10000);
    fs::permissions(closed, fs::perms::owner_all);
    ASSERT_TRUE(watching);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.front().contains(QStringLiteral("cannot be watched"))) << notices.front().toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    // Private settings and a private socket folder: nothing of the user's, and no open scanner of
    // another test run, can answer.
    QTemporaryDir home;
    const QByteArray runtime = (home.path() + u"/run").toUtf8();
    QDir().mkpath(QString::fromUtf8(runtime));
    QFile::setPermissions(QString::fromUtf8(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + u"/data").toUtf8());
    // The remembered results too: a test scans what it made, never what a user's results say of it.
    qputenv("XDG_CACHE_HOME", (home.path() + u"/cache").toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Scans the tests abandoned may still be finishing a file.
    quindle::window::BackgroundWork::waitForAll(std::chrono::seconds(60));
    // The trash holds names that are not UTF-8, which QTemporaryDir cannot remove.
    std::error_code ignored;
    fs::remove_all(fs::path(home.path().toStdString()) / "data", ignored);
    return status;
}
