/*
 * Formats each result as one line for the command line, as aligned text or as a JSON object, and
 * writes those lines to standard output. File names and finding strings may hold any bytes.
 * jsonString and displayName both walk them with utf8SequenceLength, keep valid UTF-8 and escape
 * everything else so that distinct bytes give distinct output. withCheckedAt adds a field to a
 * JSON line only after the line is built, and relies on the line ending in '}'.
 */
#include "core/report/ResultLines.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quindle {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only start overlong two-byte forms, and F5 and above only values past
    // U+10FFFF, so none of them is accepted as a lead byte. Continuation bytes 80 to BF cannot
    // lead a sequence either.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, minimum = 0x80, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, minimum = 0x800, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, minimum = 0x10000, code = lead & 0x07;
    else
        return 0;
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // E0 80 80 decodes to 0, which is below the three-byte minimum of 0x800, and ED A0 80 decodes
    // to the surrogate U+D800. Both are refused.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string jsonString(const std::string& bytes)
{
    std::string out = "\"";
    char escape[8];
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = utf8SequenceLength(bytes, i)) {
            out.append(bytes, i, length);
            i += length;
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04x", 0xDC00 + c);
            out += escape;
            ++i;
        }
    }
    return out + "\"";
}

std::string displayName(const std::string& bytes)
{
    std::string out;
    char escape[8];
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const char* named = nullptr;
        // The backslash is escaped as well, so every escape in the output is one this function
        // wrote.
        switch (c) {
            case '\\':
                named = "\\\\";
                break;
            case '\a':
                named = "\\a";
                break;
            case '\b':
                named = "\\b";
                break;
            case '\t':
                named = "\\t";
                break;
            case '\n':
                named = "\\n";
                break;
            case '\v':
                named = "\\v";
                break;
            case '\f':
                named = "\\f";
                break;
            case '\r':
                named = "\\r";
                break;
            default:
                break;
        }
        if (named) {
            out += named;
            ++i;
            continue;
        }
        // Printable ASCII passes as one byte, and a byte from 0x80 upward passes only as part of a
        // whole valid UTF-8 sequence. Anything else goes to the octal escape below.
        std::size_t length = c >= 0x20 && c < 0x7F ? 1 : c >= 0x80 ? utf8SequenceLength(bytes, i) : 0;
        // U+0080..U+009F are control characters too: a terminal reads U+009B as the start of an escape sequence.
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) length = 0;
        if (length > 0) {
            out.append(bytes, i, length);
            i += length;
            continue;
        }
        // A control character, or a byte that is not part of UTF-8 (a C1 control's two bytes one at a time).
        std::snprintf(escape, sizeof escape, "\\%03o", c);
        out += escape;
        ++i;
    }
    return out;
}

namespace {

std::string verdictColumn(std::string_view verdict)
{
    std::string column(verdict);
    // The longest verdict names are ten characters, so padding to eleven leaves at least one space
    // before the file name. A longer status is cut to eleven.
    column.resize(11, ' ');
    return column;
}

}  // namespace

std::string textErrorLine(const std::string& path, const std::string& reason)
{
    // The default reason makes sure sentence[0] exists before its first byte is raised to upper
    // case.
    std::string sentence = reason.empty() ? std::string("Cannot be read") : reason;
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    return verdictColumn("ERROR") + displayName(path) + " - " + sentence + ".";
}

std::string statusLine(const std::string& status, const std::string& path, const std::string& sentence)
{
    return verdictColumn(status) + displayName(path) + " - " + sentence;
}

std::string jsonErrorLine(const std::string& path, const std::string& reason)
{
    // An empty findings array keeps "findings" a list even for a file that could not be read.
    return "{\"path\":" + jsonString(path) + ",\"verdict\":\"ERROR\",\"error\":" + jsonString(reason) +
           ",\"findings\":[]}";
}

std::string textLine(const std::string& path, const Report& report)
{
    std::string line = verdictColumn(verdictName(report.verdict));
    line += displayName(path);
    const char* separator = " - ";
    for (const Finding& finding : report.findings) {
        // Info findings appear only in JSON. The first message follows " - " and later ones follow
        // a single space, so a line with none of them is just the verdict column and the name.
        if (finding.severity == Severity::Info) continue;
        line += separator;
        line += finding.message;
        separator = " ";
    }
    return line;
}

std::string jsonLine(const std::string& path, const Report& report)
{
    std::string out = "{\"path\":" + jsonString(path) + ",\"verdict\":\"" + std::string(verdictName(report.verdict)) +
                      "\",\"findings\":[";
    bool first = true;
    for (const Finding& f : report.findings) {
        if (!first) out += ',';
        first = false;
        out += "{\"kind\":" + jsonString(f.kind) + ",\"offset\":" + std::to_string(f.offset) +
               ",\"message\":" + jsonString(f.message) + ",\"severity\":\"" + std::string(severityName(f.severity)) +
               "\"}";
    }
    const StreamSummary& s = report.stream;
    // "seconds" is always the stream's length as its frames give it; what the decoder produced is apart.
    char seconds[32];
    // The value is rounded to milliseconds: 1152 samples at 44100 Hz prints as 0.026.
    std::snprintf(seconds, sizeof seconds, "%.3f", s.seconds());
    out += "],\"size\":" + std::to_string(report.fileSize) + ",\"format\":" + jsonString(s.format) +
           ",\"frames\":" + std::to_string(s.frames) + ",\"seconds\":" + seconds +
           ",\"decoded\":" + (report.decoded ? "true" : "false");
    if (report.decoded) {
        std::snprintf(seconds, sizeof seconds, "%.3f", report.decodedSeconds);
        out += ",\"decodedSeconds\":" + std::string(seconds);
    }
    return out + "}";
}

std::string isoTimeUtc(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // A time that gmtime_r cannot convert is printed as the epoch.
    if (!gmtime_r(&time, &parts)) return "1970-01-01T00:00:00Z";
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string withCheckedAt(const std::string& jsonObject, std::int64_t seconds)
{
    // The field goes just before the closing brace, so {"a":1} becomes {"a":1,"checkedAt":"..."}.
    if (jsonObject.empty() || jsonObject.back() != '}') return jsonObject;
    return jsonObject.substr(0, jsonObject.size() - 1) + ",\"checkedAt\":\"" + isoTimeUtc(seconds) + "\"}";
}

bool printLine(const std::string& line)
{
    // errno is cleared first so that a failed write that sets no errno can be told apart and
    // reported as EIO. Each line is flushed, so an error shows at the line that met it.
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!written && errno == 0) errno = EIO;
    return written;
}

int notWritten(int error)
{
    std::fprintf(stderr, "quindle: the results could not be written: %s\n", std::strerror(error));
    return kExitNotWritten;
}

}  // namespace quindle
