#include "dialogs/SaveDialog.h"

#include "support/DialogDriver.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <fstream>

namespace harbrook {
using namespace Qt::StringLiterals;
namespace {

namespace fs = std::filesystem;

TEST(SaveDialog, QtFilterComesFromTheDescriptionAndPatterns)
{
    const struct {
        QString filter;
        QString expected;
    } cases[] = {
        {u"Text Files (*.txt)"_s % QChar(u'\0') % u"*.txt"_s, u"Text Files (*.txt)"_s},
        // Qt splits patterns at spaces only; "*.htm;" would match nothing.
        {u"HTML Files (*.htm; *.html)"_s % QChar(u'\0') % u"*.htm; *.html"_s, u"HTML Files (*.htm *.html)"_s},
        {u"All Files (*.*)"_s % QChar(u'\0') % u"*.*"_s, u"All Files (*)"_s},
        {u"Images (*.png)"_s, u"Images (*.png)"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(qtNameFilter(c.filter), c.expected);
}

// What the user does in the dialog: type a name (or keep the suggestion), then accept or cancel.
struct UserAction {
    QString typedName;  // empty: the suggestion stays
    bool accept = true;
};

struct DialogOutcome {
    fs::path result;
    QString shownName;
    QStringList filters;
    bool leftOpen = false;
};

DialogOutcome showDialog(const fs::path& folder, const QString& suggestedName, const UserAction& action)
{
    DialogOutcome outcome;
    test::DialogDriver driver([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog == nullptr) return;
        auto* nameEdit = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        if (nameEdit == nullptr) return;
        outcome.shownName = nameEdit->text();
        outcome.filters = dialog->nameFilters();
        if (!action.typedName.isEmpty()) nameEdit->setText(action.typedName);
        if (action.accept)
            static_cast<QDialog*>(dialog)->accept();  // what the Save button does
        else
            dialog->reject();
    });
    const QString filter = u"Text Files (*.txt)"_s % QChar(u'\0') % u"*.txt"_s;
    outcome.result = ShowSaveDialog(nullptr, u"Save File List"_s, filter, folder, suggestedName);
    // A question about overwriting, or a dialog that refused to close, would be left to the safety net.
    outcome.leftOpen = driver.timedOut() || !driver.acted();
    return outcome;
}

TEST(SaveDialog, ReturnsThePathTheUserChose)
{
    const test::TempFolder folder;
    folder.write("existing.txt", "keep");
    const QString suggestion = u"FILE-LIST-03-15-2005.TXT"_s;
    const struct {
        UserAction action;
        fs::path expected;
    } cases[] = {
        {{QString(), true}, folder.path() / "FILE-LIST-03-15-2005.TXT"},
        {{u"my list"_s, true}, folder.path() / "my list"},            // no extension is added
        {{u"existing.txt"_s, true}, folder.path() / "existing.txt"},  // and no question is asked
        {{QString(), false}, fs::path()},
    };
    for (const auto& c : cases) {
        const DialogOutcome outcome = showDialog(folder.path(), suggestion, c.action);
        EXPECT_FALSE(outcome.leftOpen) << c.expected;
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(outcome.shownName, suggestion);
        EXPECT_EQ(outcome.filters, QStringList{u"Text Files (*.txt)"_s});
    }
    EXPECT_EQ(test::readAll(folder.path() / "existing.txt"), "keep");
}

TEST(SaveDialog, FittingFileNameCutsTheStemAndKeepsTheExtension)
{
    const struct {
        QString name;
        qsizetype maxBytes;
        QString expected;
    } cases[] = {
        {u"short.mp3"_s, 255, u"short.mp3"_s},
        {u"Copy Of abcdef.mp3"_s, 14, u"Copy Of ab.mp3"_s},
        {u"no extension at all"_s, 8, u"no exten"_s},
        {u"\u00e9\u00e9\u00e9.txt"_s, 9, u"\u00e9\u00e9.txt"_s},   // two bytes each: whole characters go
        {u"\U0001F3B5\U0001F3B5.txt"_s, 10, u"\U0001F3B5.txt"_s},  // never half a surrogate pair
        {u"a.very-long-extension"_s, 10, u"a.very-lon"_s},         // the extension alone is too long
        {u".hidden-file-name"_s, 7, u".hidden"_s},                 // a leading dot is no extension
    };
    for (const auto& c : cases) {
        const QString fitted = fittingFileName(c.name, c.maxBytes);
        EXPECT_EQ(fitted, c.expected) << c.name.toStdString();
        EXPECT_LE(QFile::encodeName(fitted).size(), c.maxBytes);
    }
}

TEST(SaveDialog, ASuggestionTooLongForAFileNameIsCutToFitAndCanBeSaved)
{
    const test::TempFolder folder;
    const QString longName = u"Copy Of "_s + QString(250, u'n') + u".mp3"_s;
    const DialogOutcome outcome = showDialog(folder.path(), longName, {QString(), true});
    EXPECT_FALSE(outcome.leftOpen);
    EXPECT_EQ(QFile::encodeName(outcome.shownName).size(), 255);
    EXPECT_TRUE(outcome.shownName.startsWith(u"Copy Of nnn"_s));
    EXPECT_TRUE(outcome.shownName.endsWith(u"n.mp3"_s));
    ASSERT_EQ(outcome.result, folder.path() / outcome.shownName.toStdString());
    // The file system takes the name.
    std::ofstream(outcome.result) << "copy";
    EXPECT_EQ(test::readAll(outcome.result), "copy");
}

}  // namespace
}  // namespace harbrook
