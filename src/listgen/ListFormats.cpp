#include "listgen/ListFormats.h"

#include "listgen/ListDate.h"
#include "listgen/Megabytes.h"

namespace harbrook {
namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// Calls `write` with every code point of `text`; a lone surrogate counts as U+FFFD.
template <typename Write>
void forEachCodePoint(const QString& text, Write write)
{
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < length && text.at(i + 1).isLowSurrogate()) {
            write(QChar::surrogateToUcs4(unit, text.at(i + 1)));
            ++i;
        } else if (unit.isSurrogate()) {
            write(char32_t{kReplacementCharacter});
        } else {
            write(char32_t{unit.unicode()});
        }
    }
}

void appendReference(QString& out, char32_t codePoint)
{
    out += u"&#";
    out += QString::number(static_cast<uint>(codePoint));
    out += u';';
}

// Code points that HTML forbids even as a reference: NUL, CR, the control characters other than
// tab, line feed and form feed (C1 ones would be read as Windows-1252), and the noncharacters.
bool isForbiddenInHtml(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool allowedControl = c == 0x9 || c == 0xA || c == 0xC;
    const bool nonCharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
    return (control && !allowedControl) || nonCharacter;
}

// Text for an HTML page: markup characters escaped; every character beyond printable ASCII, the
// controls included, as a reference, so that a name can neither break the page's one line nor put
// raw control bytes into it.
QString htmlText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    forEachCodePoint(text, [&out](char32_t c) {
        if (isForbiddenInHtml(c)) c = kReplacementCharacter;
        switch (c) {
            case U'&':
                out += u"&amp;";
                break;
            case U'<':
                out += u"&lt;";
                break;
            case U'>':
                out += u"&gt;";
                break;
            case U'"':
                out += u"&quot;";
                break;
            default:
                if (c >= 0x20 && c < 0x7F)
                    out += QChar(static_cast<char16_t>(c));
                else
                    appendReference(out, c);
        }
    });
    return out;
}

// Characters XML 1.0 allows, even as references.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Character data for the ISO-8859-1 document. Printable Latin-1 stays as it is; tab, line feed and
// carriage return become references because a parser would normalise them as raw characters; the
// ">" is escaped because a name holding "]]>" would otherwise end the document's well-formedness.
QString xmlText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    forEachCodePoint(text, [&out](char32_t c) {
        if (!isXmlCharacter(c)) c = kReplacementCharacter;
        switch (c) {
            case U'&':
                out += u"&amp;";
                break;
            case U'<':
                out += u"&lt;";
                break;
            case U'>':
                out += u"&gt;";
                break;
            default:
                if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF))
                    out += QChar(static_cast<char16_t>(c));
                else
                    appendReference(out, c);
        }
    });
    return out;
}

QString folderText(const std::filesystem::path& currentFolder)
{
    return displayName(currentFolder.native());
}

}  // namespace

QString TextFileList(const FileEntries& sortedList, const std::filesystem::path& currentFolder, const QDate& date,
                     const QLocale& locale)
{
    const QString equals50(50, u'=');
    QString out;
    out.reserve(200 + static_cast<qsizetype>(sortedList.size()) * 48);
    out += u"===============\r\nDirectory File List\r\n===============\r\n\r\n";
    out += folderText(currentFolder) % u"\r\n";
    out += u"List generated on " % listDateText(date) % u"\r\n\r\n";
    out += equals50 % u"\r\n\r\n";
    for (const FileEntry& entry : sortedList) {
        out += entry.Name % u" - " % megabyteText(entry.Size, locale) % u" MB\r\n\r\n";
    }
    out += equals50;
    return out;
}

QString HtmlFileList(const FileEntries& sortedList, const std::filesystem::path& currentFolder, const QDate& date,
                     const QLocale& locale)
{
    QString out;
    out.reserve(200 + static_cast<qsizetype>(sortedList.size()) * 56);
    out += u"<H1>Directory File List</H1>" % htmlText(folderText(currentFolder)) % u"<BR>";
    out += u"<B>List generated on </B>" % htmlText(listDateText(date)) % u"<BR><BR><HR><UL>";
    for (const FileEntry& entry : sortedList) {
        // The locale's decimal separator may lie beyond ASCII (U+066B in Arabic and Persian).
        out +=
            u"<li><b>" % htmlText(entry.Name) % u"</b> - " % htmlText(megabyteText(entry.Size, locale)) % u" MB</li>";
    }
    out += u"</UL><HR><BR>";
    return out;
}

QString XmlFileList(const FileEntries& sortedList)
{
    QString out;
    out.reserve(100 + static_cast<qsizetype>(sortedList.size()) * 48);
    out += u"<?xml version='1.0' encoding='ISO-8859-1'?>\r\n\r\n\t<FILE-LIST>\r\n";
    for (const FileEntry& entry : sortedList) out += u"\t\t<FILE>" % xmlText(entry.Name) % u"</FILE>\r\n";
    out += u"\t</FILE-LIST>";
    return out;
}

QByteArray listFileBytes(ListFormat format, const QString& document)
{
    return format == ListFormat::Text ? document.toUtf8() : document.toLatin1();
}

}  // namespace harbrook
