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

    WindowPrompts prompts()
    {
        WindowPrompts prompts;
        prompts.confirm = [this](QWidget*, const QString& question) {
            questions << question;
            return answer;
        };
        prompts.warn = [this](QWidget*, const QString& message) { warnings << message; };
        prompts.exportTarget = [this](QWidget*) { return exportTarget; };
        prompts.chooseFolder = [](QWidget*, const fs::path&) { return std::optional<fs::path>(); };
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
        window.findChild<QPushButton*>(QString::fromLatin1(button))->click();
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

TEST_F(ScanWindowTest, SubfoldersOnlyWhenAskedAndNeverTheQuarantine)
{
    fs::create_directory(root / "Quarantine");
    writeFile(root / "Quarantine" / "old.mp3", "put away earlier");
    EXPECT_FALSE(verdicts(*scan(false)).contains("inner.mp3"));
    const auto found = verdicts(*scan(true));
    EXPECT_EQ(found.at("inner.mp3"), QStringLiteral("FAKE"));
    EXPECT_FALSE(found.contains("old.mp3"));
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

TEST_F(ScanWindowTest, DeleteAsksFirstAndNoKeepsTheFiles)
{
    auto window = scan();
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
    return RUN_ALL_TESTS();
}
