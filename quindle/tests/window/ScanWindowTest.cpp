// The scanner window offscreen: verdicts in the table, the actions on checked files, the reports,
// and a second start that only brings the open window forward.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ReportExport.h"
#include "ScanWindow.h"
#include "scanner/ScannerLink.h"

namespace fs = std::filesystem;
using quindle::window::ReportFormat;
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

    WindowPrompts prompts()
    {
        WindowPrompts prompts;
        prompts.confirm = [this](QWidget*, const QString& question) {
            questions << question;
            return answer;
        };
        prompts.warn = [this](QWidget*, const QString& message) { warnings << message; };
        prompts.exportTarget = [this](QWidget*) { return exportTarget; };
        prompts.chooseFolder = [this](QWidget*, const fs::path&) { return chosenFolder; };
        prompts.openWithDefault = [this](const fs::path& path, std::string&) {
            opened.push_back(path);
            return true;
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

    static void check(ScanWindow& window, const std::string& name)
    {
        ResultModel& model = window.results();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.result(row).path.filename() == name)
                model.setData(model.index(row, ResultModel::File), Qt::Checked, Qt::CheckStateRole);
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

TEST_F(ScanWindowTest, SubfoldersOnlyWhenAskedAndNeverTheQuarantine)
{
    fs::create_directory(root / "Quarantine");
    writeFile(root / "Quarantine" / "old.mp3", "put away earlier");
    EXPECT_FALSE(verdicts(*scan(false)).contains("inner.mp3"));
    const auto found = verdicts(*scan(true));
    EXPECT_EQ(found.at("inner.mp3"), QStringLiteral("FAKE"));
    EXPECT_FALSE(found.contains("old.mp3"));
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
        auto window = std::make_unique<ScanWindow>(root, recorder.prompts());
        // The check of the long file is held halfway through until the test lets it go.
        auto release = std::make_shared<std::atomic<bool>>(false);
        const std::uint64_t halfway = fs::file_size(root / "long.mp3") / 2;
        window->scanJob().setCheckpoint([release, halfway](quindle::Stage, std::uint64_t offset) {
            while (offset > halfway && !*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        showProblemsOnly(*window, false);
        window->show();
        window->startScan();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->results().rowCount() == 5; }, 30000));
        ASSERT_TRUE(window->isScanning());
        QSignalSpy finished(window.get(), &ScanWindow::scanFinished);
        // The new scan does not find the long file; the old one's late result must not show up.
        fs::remove(root / "long.mp3");
        click(*window, command);
        EXPECT_FALSE(quindle::window::ScanJob::waitForAllWorkers(std::chrono::milliseconds(0)));
        *release = true;
        ASSERT_TRUE(quindle::window::ScanJob::waitForAllWorkers(std::chrono::seconds(30)));
        ASSERT_TRUE(finished.wait(30000));
        QTest::qWait(300);
        EXPECT_EQ(window->results().rowCount(), std::string(command) == "cmdRescan" ? 5 : 1);
        EXPECT_FALSE(verdicts(*window).contains("long.mp3"));
    }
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
    // The clash leaves both files as they were, and says so.
    EXPECT_TRUE(fs::exists(root / "damaged.mp3"));
    EXPECT_EQ(readFile(quarantine / "damaged.mp3"), "an earlier file of that name");
    ASSERT_EQ(recorder.warnings.size(), 1);
    EXPECT_TRUE(recorder.warnings[0].contains(QStringLiteral("damaged.mp3")));
    EXPECT_FALSE(verdicts(*window).contains("fake.mp3"));
    EXPECT_TRUE(verdicts(*window).contains("damaged.mp3"));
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

    const std::string csvText = readFile(csv);
    EXPECT_NE(csvText.find("\"<b>\"\"x\"\",&y.mp3\",\"FAKE\""), std::string::npos) << csvText;
    EXPECT_NE(csvText.find("\"caf\xef\xbf\xbd song.mp3\",\"OK\""), std::string::npos) << csvText;
    EXPECT_EQ(std::count(csvText.begin(), csvText.end(), '\n'), 7);  // heading and six files
    const std::string htmlText = readFile(html);
    EXPECT_NE(htmlText.find("&lt;b&gt;&quot;x&quot;,&amp;y.mp3"), std::string::npos) << htmlText;
    EXPECT_EQ(htmlText.find("<b>"), std::string::npos);

    recorder.exportTarget = std::pair{QString::fromStdString((root / "missing" / "r.csv").string()), ReportFormat::Csv};
    click(*window, "cmdExport");
    EXPECT_EQ(recorder.warnings.size(), 1);
    EXPECT_FALSE(fs::exists(root / "missing"));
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

// A second `quindle FOLDER` while a window is open reaches the open one, which comes forward
// restored, and the second program ends without a window of its own.
TEST_F(ScanWindowTest, ASecondStartBringsTheOpenWindowForward)
{
    harbrook::ScannerBeacon beacon;
    ASSERT_TRUE(beacon.listen());
    ScanWindow window(root, recorder.prompts());
    QObject::connect(&beacon, &harbrook::ScannerBeacon::raiseRequested, &window, &ScanWindow::bringForward);
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    QProcess second;
    second.start(QStringLiteral(QUINDLE_EXECUTABLE), {QString::fromStdString(root.string() + "/")});
    ASSERT_TRUE(second.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.results().rowCount(), 0);  // the second request scanned nothing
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
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Scans the tests abandoned may still be finishing a file.
    quindle::window::ScanJob::waitForAllWorkers(std::chrono::seconds(60));
    return status;
}
