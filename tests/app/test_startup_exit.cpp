/*
 * Tests the start-up and exit logic. On the first activation, StartupExit loads the folder
 * remembered in the settings, or keeps showing the folder chooser until a real folder is picked.
 * On exit, SaveSettings asks whether to remember the loaded folder. A Session joins a
 * FakePlatform, a FolderModel and a scan callback that records each folder and loads it into the
 * model. The FakePlatform holds scripted folder and message answers, records dialog titles and
 * boxes, and keeps the settings in memory. Paths are compared through slashed, because folders
 * reach the scan and the model with a trailing separator.
 */
#include "app/Settings.h"
#include "app/StartupExit.h"
#include "dialogs/FolderChooser.h"
#include "support/FakePlatform.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace harbrook {
namespace {

using test::FakePlatform;
using test::TempFolder;

// Builds the trailing-separator string that settings, scans and CurrentFolder hold, so expected
// values match them byte for byte.
std::string slashed(const std::filesystem::path& folder)
{
    return withTrailingSeparator(folder).native();
}

// The start-up and exit logic wired to a plain model, as the main window wires it.
struct Session {
    // Holds the scripted answers and records every chooser title and message box, which the tests
    // read back afterwards.
    FakePlatform platform;
    FolderModel model;
    std::vector<std::string> scans;
    // Stands in for the main window's rescan, recording the folder before loading it so tests can
    // count scans and check their folders. It is declared after platform and model because members
    // are built in declaration order, so both exist before StartupExit gets references to them.
    StartupExit startup{platform, model, [this](const std::filesystem::path& folder) {
                            scans.push_back(folder.native());
                            model.LoadFiles(folder);
                        }};

    void remember(const std::string& folder)
    {
        // Stores the folder under the key the start-up reads, as a previous run's SaveSettings
        // would have.
        platform.settings[rememberedFolderKey()] = QString::fromStdString(folder);
    }
    [[nodiscard]] std::string remembered() const
    {
        const auto found = platform.settings.find(rememberedFolderKey());
        // A missing key reads as an empty string, which the SaveSettings table uses as its
        // "nothing stored" expectation.
        return found == platform.settings.end() ? std::string() : found->second.toString().toStdString();
    }
};

TEST(Startup, FirstRunShowsTheChooserUntilAFolderIsChosen)
{
    TempFolder downloads;
    downloads.write("song.mp3");
    Session session;
    // Cancel, a path that is no folder, then a real folder.
    session.platform.folderAnswers = {{}, downloads.path() / "song.mp3", downloads.path()};
    // This one call runs the whole chooser loop: three asks are recorded, but only the third
    // answer leads to a scan.
    session.startup.onActivate();

    // All three asks share one title, showing that a cancel or a file answer just asks again
    // instead of ending start-up.
    EXPECT_EQ(session.platform.folderTitles, std::vector<QString>(3, QStringLiteral("Select a folder to load :")));
    EXPECT_EQ(session.scans, std::vector<std::string>{slashed(downloads.path())});
    EXPECT_EQ(session.model.CurrentFolder.native(), slashed(downloads.path()));
    EXPECT_TRUE(session.model.FolderLoaded);
    // The single entry is song.mp3, which shows that LoadFiles really scanned the chosen folder.
    EXPECT_EQ(session.model.FileList.size(), 1u);

    // Later activations do nothing.
    session.startup.onActivate();
    EXPECT_EQ(session.scans.size(), 1u);
}

TEST(Startup, RememberedFolderIsLoadedWithoutAsking)
{
    TempFolder downloads;
    Session session;
    session.remember(slashed(downloads.path()));
    session.startup.onActivate();
    // No title was recorded, so a readable remembered folder skips the chooser entirely.
    EXPECT_TRUE(session.platform.folderTitles.empty());
    EXPECT_EQ(session.scans, std::vector<std::string>{slashed(downloads.path())});
}

TEST(Startup, MissingOrUnreadableRememberedFolderLeadsToTheChooser)
{
    TempFolder downloads;
    // Runs the same script twice: first with a remembered folder that does not exist, then with
    // settings that cannot be read. Both times the chooser opens once and no message box appears,
    // so these cases fall back silently.
    for (const bool readable : {true, false}) {
        Session session;
        session.remember(slashed(downloads.path() / "deleted"));
        session.platform.settingsReadable = readable;
        session.platform.folderAnswers = {downloads.path()};
        session.startup.onActivate();
        EXPECT_EQ(session.platform.folderTitles.size(), 1u);
        EXPECT_EQ(session.model.CurrentFolder.native(), slashed(downloads.path()));
        EXPECT_TRUE(session.platform.messages.empty());
    }
}

// Permissions bind only an unprivileged user, so this runs as one.
TEST(StartupUnprivileged, ARememberedFolderThatCannotBeReadIsReportedBeforeTheChooser)
{
    TempFolder downloads;
    const std::filesystem::path closed = downloads.makeFolder("closed");
    // With no permissions the folder exists but cannot be read, which, unlike the deleted case,
    // must be reported.
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    Session session;
    session.remember(slashed(closed));
    session.platform.folderAnswers = {downloads.path()};
    session.startup.onActivate();
    // Permissions are restored before any assertion, so TempFolder can remove the folder even when
    // a check below fails.
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all);

    ASSERT_EQ(session.platform.messages.size(), 1u);
    const MessageBoxSpec& box = session.platform.messages.front();
    // The error text must name both the remembered folder and the system's reason.
    EXPECT_TRUE(box.text.contains(QString::fromStdString(slashed(closed)))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("Permission denied"))) << box.text.toStdString();
    EXPECT_EQ(box.icon, MessageBoxSpec::Icon::Error);
    // Then the start-up goes on: the chooser, and the chosen folder is loaded.
    EXPECT_EQ(session.platform.folderTitles.size(), 1u);
    EXPECT_EQ(session.scans, std::vector<std::string>{slashed(downloads.path())});
}

// Activation reported again while the start-up chooser is open must not start a second start-up.
class ReentrantPlatform : public FakePlatform {
public:
    StartupExit* startup = nullptr;
    std::filesystem::path chooseFolder(const QString& title, const std::filesystem::path& startFolder) override
    {
        // Calls onActivate from inside the open chooser, as a second activation arriving while the
        // dialog is up would.
        if (startup != nullptr) startup->onActivate();
        return FakePlatform::chooseFolder(title, startFolder);
    }
};

TEST(Startup, ActivationDuringTheChooserStartsNothingMore)
{
    TempFolder downloads;
    ReentrantPlatform platform;
    FolderModel model;
    int scans = 0;
    StartupExit startup(platform, model, [&](const std::filesystem::path& folder) {
        ++scans;
        model.LoadFiles(folder);
    });
    platform.startup = &startup;
    // The leading cancel makes the chooser open twice, so the re-entry happens on both asks.
    platform.folderAnswers = {{}, downloads.path()};
    startup.onActivate();
    // Two titles come only from the outer loop: the nested onActivate calls add no asks and no
    // scans.
    EXPECT_EQ(platform.folderTitles.size(), 2u);
    EXPECT_EQ(scans, 1);
}

TEST(LoadNewFolder, CannotBeLeftWithoutAChoice)
{
    TempFolder first;
    TempFolder second;
    Session session;
    session.remember(slashed(first.path()));
    session.startup.onActivate();
    // Two cancels before a folder, to show that loadNewFolder keeps asking as start-up does.
    session.platform.folderAnswers = {{}, {}, second.path()};
    session.startup.loadNewFolder();
    EXPECT_EQ(session.platform.folderTitles.size(), 3u);
    EXPECT_EQ(session.scans.back(), slashed(second.path()));

    // refresh rescans the loaded folder, second, without asking, which gives the third entry
    // below.
    session.startup.refresh();
    EXPECT_EQ(session.scans,
              (std::vector<std::string>{slashed(first.path()), slashed(second.path()), slashed(second.path())}));
}

TEST(SaveSettings, AsksTheRightQuestionAndStoresOnlyOnYes)
{
    TempFolder music;
    const std::filesystem::path upper = music.makeFolder("Music");
    const std::filesystem::path lower = music.makeFolder("music");

    // Each row gives the stored value before, the folder loaded, the scripted answer, the expected
    // question and the stored value after.
    const struct {
        const char* what;
        std::optional<std::string> remembered;
        std::filesystem::path loaded;
        MessageAnswer answer;
        std::optional<QString> question;  // nothing: no question at all
        std::string rememberedAfter;
    } cases[] = {
        {"first run, Yes", std::nullopt, upper, MessageAnswer::Yes, StartupExit::firstSaveQuestion(), slashed(upper)},
        {"first run, No", std::nullopt, upper, MessageAnswer::No, StartupExit::firstSaveQuestion(), ""},
        {"same folder", slashed(upper), upper, MessageAnswer::Yes, std::nullopt, slashed(upper)},
        // Folder names are case-sensitive: /x/music is another folder than /x/Music.
        {"other case", slashed(upper), lower, MessageAnswer::Yes, StartupExit::changedFolderQuestion(), slashed(lower)},
        {"other folder, No", slashed(upper), lower, MessageAnswer::No, StartupExit::changedFolderQuestion(),
         slashed(upper)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session session;
        if (c.remembered) session.remember(*c.remembered);
        // Sets the loaded folder directly without scanning, since SaveSettings only compares it
        // with the remembered value.
        session.model.CurrentFolder = withTrailingSeparator(c.loaded);
        // An answer is queued only when a question is expected, so the same-folder row also proves
        // no box was shown.
        if (c.question) session.platform.messageAnswers = {c.answer};
        session.startup.SaveSettings();

        if (!c.question) {
            EXPECT_TRUE(session.platform.messages.empty());
        } else {
            ASSERT_EQ(session.platform.messages.size(), 1u);
            const MessageBoxSpec& box = session.platform.messages.front();
            EXPECT_EQ(box.text, *c.question);
            EXPECT_EQ(box.title, QStringLiteral("Harbrook"));
            EXPECT_EQ(box.buttons, MessageBoxSpec::Buttons::YesNo);
            EXPECT_EQ(box.icon, MessageBoxSpec::Icon::Information);
            // The first button, Yes, is the default.
            EXPECT_FALSE(box.secondButtonDefault);
        }
        EXPECT_EQ(session.remembered(), c.rememberedAfter);
    }
}

TEST(SaveSettings, RemembersAFolderWhoseNameIsNotUtf8Exactly)
{
    TempFolder root;
    // The folder name holds a raw byte escape, so this checks that it survives storage in the
    // QString settings byte for byte.
    const std::filesystem::path odd = root.makeFolder("m\xfasica");
    Session session;
    session.model.CurrentFolder = withTrailingSeparator(odd);
    session.platform.messageAnswers = {MessageAnswer::Yes};
    session.startup.SaveSettings();
    // Reads the value back through the platform settings as the start-up would, so its native()
    // form can be compared exactly.
    const std::optional<std::filesystem::path> back = readRememberedFolder(session.platform);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->native(), slashed(odd));

    // And the next start loads it without asking.
    Session next;
    // Copying the settings map into a fresh Session simulates the program's next run.
    next.platform.settings = session.platform.settings;
    next.startup.onActivate();
    EXPECT_EQ(next.scans, std::vector<std::string>{slashed(odd)});
}

}  // namespace
}  // namespace harbrook
