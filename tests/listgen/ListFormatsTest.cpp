/*
 * Tests the pure formatting pieces: megabyteText, listDateText, the Text, HTML and XML list
 * builders, and listFileBytes, which turns a built list into the bytes written to disk. A fixed
 * date, folder and US English locale let most expected strings be written out in full, while
 * German, Arabic and Persian locales check the decimal separator. The HTML and Text cases check
 * escaping and encoding byte by byte. The XML case writes a real file and reads every name back
 * through the xmllint tool, so libxml2-utils must be installed.
 */
#include "listgen/ListDate.h"
#include "listgen/ListFormats.h"
#include "listgen/Megabytes.h"

#include <QProcess>

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>

namespace harbrook {
using namespace Qt::StringLiterals;
namespace {

const QLocale kDotLocale(QLocale::English, QLocale::UnitedStates);
const QDate kDate(2005, 3, 15);
const std::filesystem::path kFolder("/home/user/Downloads/");

FileEntry entry(const QString& name, std::int64_t size = 0)
{
    FileEntry e;
    e.Name = name;
    e.Size = size;
    return e;
}

TEST(Megabytes, RoundsToHundredthsWithHalvesToEven)
{
    // Sizes are divided by 1048576. For example, 5242 gives 0.004999 and rounds to 0, 5243 gives
    // 0.0050001 and rounds to 0.01, and 3500000 gives 3.3378 and rounds to 3.34; trailing zeros
    // are dropped, so 1572864 prints 1.5.
    const struct {
        std::int64_t size;
        const char16_t* expected;
    } cases[] = {
        {0, u"0"},
        {5000, u"0"},
        {5242, u"0"},
        {5243, u"0.01"},
        {131072, u"0.12"},  // exact half: 0.125 goes down to the even hundredth
        {393216, u"0.38"},  // 0.375 goes up
        {917504, u"0.88"},  // 0.875 goes up
        {1048576, u"1"},
        {1572864, u"1.5"},
        {3500000, u"3.34"},
        {2147483647, u"2048"},
        {std::int64_t{5} << 30, u"5120"},
        {std::numeric_limits<std::int64_t>::max(), u"8796093022208"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(megabyteText(c.size, kDotLocale), QString::fromUtf16(c.expected)) << c.size;
    }
}

TEST(Megabytes, UsesTheLocaleDecimalSeparator)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(megabyteText(1572864, german), u"1,5"_s);
    EXPECT_EQ(megabyteText(131072, german), u"0,12"_s);
    // No digit grouping in either locale.
    EXPECT_EQ(megabyteText(std::int64_t{5} << 30, german), u"5120"_s);
    EXPECT_EQ(megabyteText(std::int64_t{5} << 30, kDotLocale), u"5120"_s);
}

TEST(ListDate, IsMonthDayYearWhateverTheLocale)
{
    // Saves the default locale so the loop's changes do not leak into other tests.
    const QLocale saved;
    for (const QLocale& locale :
         {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Arabic, QLocale::Egypt)}) {
        // The default locale is switched to show that listDateText ignores it.
        QLocale::setDefault(locale);
        EXPECT_EQ(listDateText(kDate), u"03-15-2005"_s);
        EXPECT_EQ(listDateText(QDate(2024, 12, 1)), u"12-01-2024"_s);
    }
    QLocale::setDefault(saved);
}

TEST(ListFormats, AnEmptyListGivesTheFrameAlone)
{
    const FileEntries none;
    // The Text frame uses CRLF line breaks, a 15-character '=' banner, and longer '=' rules around
    // the empty list.
    EXPECT_EQ(TextFileList(none, kFolder, kDate, kDotLocale),
              u"===============\r\nDirectory File List\r\n===============\r\n\r\n/home/user/Downloads/\r\n"
              u"List generated on 03-15-2005\r\n\r\n==================================================\r\n\r\n"
              u"=================================================="_s);
    EXPECT_EQ(HtmlFileList(none, kFolder, kDate, kDotLocale),
              u"<H1>Directory File List</H1>/home/user/Downloads/<BR><B>List generated on </B>03-15-2005"
              u"<BR><BR><HR><UL></UL><HR><BR>"_s);
    // The XML list takes no folder, date or locale, and declares ISO-8859-1.
    EXPECT_EQ(XmlFileList(none),
              u"<?xml version='1.0' encoding='ISO-8859-1'?>\r\n\r\n\t<FILE-LIST>\r\n\t</FILE-LIST>"_s);
}

TEST(ListFormats, SizesFollowTheLocaleInTextAndHtml)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const FileEntries list = {entry(u"a.mp3"_s, 1572864)};
    EXPECT_TRUE(TextFileList(list, kFolder, kDate, german).contains(u"a.mp3 - 1,5 MB\r\n"_s));
    EXPECT_TRUE(HtmlFileList(list, kFolder, kDate, german).contains(u"<li><b>a.mp3</b> - 1,5 MB</li>"_s));

    // Arabic and Persian separate decimals with U+066B, which the HTML page writes as a reference.
    for (const QLocale& locale : {QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Persian, QLocale::Iran)}) {
        // Guards the premise: if the locale data changes, the test stops here rather than passing
        // vacuously.
        ASSERT_EQ(locale.decimalPoint(), u"\u066b"_s) << locale.name().toStdString();
        const QByteArray bytes = listFileBytes(ListFormat::Html, HtmlFileList(list, kFolder, kDate, locale));
        // U+066B is 1643 in decimal, written as a numeric reference.
        EXPECT_TRUE(bytes.contains("<li><b>a.mp3</b> - 1&#1643;5 MB</li>")) << bytes.constData();
    }
}

TEST(ListFormats, HtmlEscapesMarkupAndWritesOnlyAscii)
{
    const struct {
        const char16_t* name;
        const char* expected;
    } cases[] = {
        {u"<img src=x onerror=alert(1)>.mp3", "&lt;img src=x onerror=alert(1)&gt;.mp3"},
        {u"Rock & \"Roll\" 'live'.mp3", "Rock &amp; &quot;Roll&quot; 'live'.mp3"},
        {u"Tsch\u00fc\u00df.mp3", "Tsch&#252;&#223;.mp3"},
        {u"\u041f\u0435\u0441\u043d\u044f.mp3", "&#1055;&#1077;&#1089;&#1085;&#1103;.mp3"},
        {u"\u6b4c.mp3", "&#27468;.mp3"},
        {u"\U0001F3B5.mp3", "&#127925;.mp3"},
        {u"broken\uFFFD.mp3", "broken&#65533;.mp3"},
        // Controls never appear raw: the page stays one line of printable ASCII.
        {u"tab\there\nnew\u000cline.mp3", "tab&#9;here&#10;new&#12;line.mp3"},
        // Those HTML forbids even as references (C1 ones would turn into Windows-1252 letters).
        {u"cr\r bell\u0007 del\u007f c1\u0085 non\uFFFE.mp3",
         "cr&#65533; bell&#65533; del&#65533; c1&#65533; non&#65533;.mp3"},
    };
    for (const auto& c : cases) {
        const QString html = HtmlFileList({entry(QString::fromUtf16(c.name))}, kFolder, kDate, kDotLocale);
        const QByteArray bytes = listFileBytes(ListFormat::Html, html);
        EXPECT_TRUE(bytes.contains(QByteArray("<li><b>" + QByteArray(c.expected) + "</b> - 0 MB</li>")))
            << bytes.constData();
        // With a signed char, bytes of 0x80 and above are negative and fail the first comparison,
        // so this also rules out non-ASCII bytes.
        for (const char byte : bytes) {
            ASSERT_TRUE(byte >= 0x20 && byte < 0x7F) << c.expected;
        }
    }
    // The folder is someone's path too, and is escaped the same way.
    const QString html = HtmlFileList({}, std::filesystem::path("/srv/<b>&M\u00fcsik/"), kDate, kDotLocale);
    EXPECT_TRUE(html.startsWith(u"<H1>Directory File List</H1>/srv/&lt;b&gt;&amp;M&#252;sik/<BR>"_s))
        << html.toStdString();
}

TEST(ListFormats, TextIsUtf8WithUnreadableNamesInTheirDisplayForm)
{
    // The second name goes through displayName with a raw invalid byte, which must come out as the
    // replacement character encoded in UTF-8.
    const FileEntries list = {entry(u"\u041f\u0435\u0441\u043d\u044f.mp3"_s), entry(displayName("bad\xff.mp3"))};
    const QByteArray bytes = listFileBytes(ListFormat::Text, TextFileList(list, kFolder, kDate, kDotLocale));
    EXPECT_TRUE(bytes.contains("\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f.mp3 - 0 MB\r\n"));
    EXPECT_TRUE(bytes.contains("bad\xef\xbf\xbd.mp3 - 0 MB\r\n"));
}

// Reads one FILE element back through libxml2, which also checks that the file is well-formed.
QString parsedName(const std::filesystem::path& file, int index)
{
    QProcess xmllint;
    xmllint.start(u"xmllint"_s,
                  {u"--xpath"_s, u"string(/FILE-LIST/FILE[%1])"_s.arg(index), QString::fromStdString(file.native())});
    // Waits up to 30 seconds; a missing tool, a crash, or a nonzero exit for malformed XML all
    // fail the test, and the empty result also fails the comparison.
    if (!xmllint.waitForFinished(30000) || xmllint.exitStatus() != QProcess::NormalExit || xmllint.exitCode() != 0) {
        ADD_FAILURE() << "xmllint failed (is libxml2-utils installed?): "
                      << xmllint.readAllStandardError().toStdString();
        return {};
    }
    QByteArray out = xmllint.readAllStandardOutput();
    if (out.endsWith('\n')) out.chop(1);  // xmllint ends its answer with a line break of its own
    return QString::fromUtf8(out);
}

TEST(ListFormats, XmlParsesBackToTheExactNames)
{
    const struct {
        const char16_t* name;
        const char16_t* parsed;  // what a reader gets back; nullptr: the name itself
    } cases[] = {
        {u"Caf\u00e9 \u00ff\u00df\u00a0.mp3", nullptr},
        {u"\u041f\u0435\u0441\u043d\u044f.mp3", nullptr},
        {u"\u6b4c\u66f2.mp3", nullptr},
        {u"\U0001F3B5 song.mp3", nullptr},
        {u"a & b < c > d ' e \" f.mp3", nullptr},
        {u"x]]>y.mp3", nullptr},
        {u"tab\there\r\nnew line.mp3", nullptr},
        {u"\u0080\u009f\u007f.mp3", nullptr},
        {u"bell\u0007esc\u001b.mp3", u"bell\uFFFDesc\uFFFD.mp3"},  // not even a reference may carry these
        {u"bad\uFFFD.mp3", nullptr},
    };
    FileEntries list;
    for (const auto& c : cases) list.push_back(entry(QString::fromUtf16(c.name)));

    const test::TempFolder folder;
    const std::filesystem::path file = folder.path() / "list.xml";
    {
        const QByteArray bytes = listFileBytes(ListFormat::Xml, XmlFileList(list));
        // Binary mode keeps the bytes unchanged, and the closing scope flushes and closes the
        // stream before xmllint reads the file.
        std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString expected = QString::fromUtf16(cases[i].parsed ? cases[i].parsed : cases[i].name);
        EXPECT_EQ(parsedName(file, static_cast<int>(i) + 1), expected) << "entry " << i + 1;
    }
}

}  // namespace
}  // namespace harbrook
