/*
 * Turns a Report into a flat string behind a form tag, and parses such a string back, field by
 * field. Writer ends each number with ';' and writes each string as its length, ':' and its raw
 * bytes. Reader consumes the same sequence and keeps a failure flag. encodeReport and decodeReport
 * must list the same fields in the same order and with matching kinds, since a field present in
 * only one of them misreads every field after it.
 */
#include "core/report/ReportCodec.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quindle {

namespace {

// The form's own version, first in every encoded report; a reader refuses any other.
constexpr std::string_view kFormTag = "R1;";

// Numbers end with ';'; strings are their length, ':' and their bytes (any bytes). Doubles are written in the
// shortest form that reads back to the same value, so the JSON printed from them is the same to the last digit.
class Writer {
public:
    void number(std::int64_t value) { append(value); }
    void unsignedNumber(std::uint64_t value) { append(value); }
    void real(double value) { append(value); }
    void text(const std::string& value)
    {
        unsignedNumber(value.size());
        // unsignedNumber always ends with ';', so that character can be swapped for ':'.
        // "sync-loss" is written 9:sync-loss, with no escaping, because the length alone marks
        // where the bytes end.
        out_.back() = ':';
        out_ += value;
    }
    std::string take() { return std::move(out_); }
    explicit Writer(std::string_view start) : out_(start) {}

private:
    template <typename T>
    void append(T value)
    {
        // 64 characters hold any 64-bit integer and the shortest round-trip form that to_chars
        // gives a double when no format is passed.
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr);
        out_ += ';';
    }
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool failed() const { return failed_; }
    bool atEnd() const { return in_.empty(); }

    template <typename T>
    T read(char end = ';')
    {
        T value{};
        // Once a read has failed, every later one returns a zero value without touching the input,
        // so decodeReport can read every field and test failed() once.
        if (failed_) return value;
        const auto result = std::from_chars(in_.data(), in_.data() + in_.size(), value);
        // A number is accepted only when it parses and the expected terminator follows it: "12;"
        // reads 12, while "12" at the end of the input, or "12:" where ';' is wanted, fails.
        if (result.ec != std::errc() || result.ptr == in_.data() + in_.size() || *result.ptr != end) {
            failed_ = true;
            return T{};
        }
        in_.remove_prefix(static_cast<std::size_t>(result.ptr - in_.data()) + 1);
        return value;
    }
    std::string text()
    {
        const auto length = read<std::uint64_t>(':');
        // A length longer than what is left means the string was cut short, and it fails here
        // rather than decoding as a shorter string.
        if (failed_ || length > in_.size()) {
            failed_ = true;
            return {};
        }
        std::string value(in_.substr(0, length));
        in_.remove_prefix(length);
        return value;
    }
    template <typename Enum>
    Enum choice(Enum last)
    {
        const auto value = read<int>();
        // Enums travel as their int values. Only 0 up to the last enumerator is accepted, so a
        // stored number outside the enum fails the decode instead of being cast into it.
        if (value < 0 || value > static_cast<int>(last)) failed_ = true;
        return failed_ ? Enum{} : static_cast<Enum>(value);
    }
    // Booleans are written as 1 or 0, and any other number fails.
    bool flag() { return choice<int>(1) != 0; }

private:
    std::string_view in_;
    bool failed_ = false;
};

}  // namespace

std::string encodeReport(const Report& report)
{
    Writer out(kFormTag);
    out.number(static_cast<int>(report.verdict));
    out.unsignedNumber(report.findings.size());
    for (const Finding& finding : report.findings) {
        out.number(static_cast<int>(finding.severity));
        out.text(finding.kind);
        out.number(finding.offset);
        out.text(finding.message);
    }
    const StreamSummary& s = report.stream;
    out.text(s.format);
    out.unsignedNumber(s.frames);
    out.unsignedNumber(s.samples);
    out.unsignedNumber(s.sampleRate);
    out.unsignedNumber(s.audioBegin);
    out.unsignedNumber(s.audioEnd);
    out.unsignedNumber(s.audioBytes);
    out.number(s.freeFormat ? 1 : 0);
    out.number(s.vbrHeader ? 1 : 0);
    out.unsignedNumber(s.encoderLowpassHz);
    out.number(s.layer);
    out.number(s.channelMode);
    out.unsignedNumber(report.fileSize);
    out.number(report.decoded ? 1 : 0);
    out.real(report.decodedSeconds);
    out.real(report.transcodeCutHz);
    out.number(static_cast<int>(report.endedEarly));
    return out.take();
}

std::optional<Report> decodeReport(std::string_view encoded)
{
    if (!encoded.starts_with(kFormTag)) return std::nullopt;
    Reader in(encoded.substr(kFormTag.size()));
    Report report;
    // The verdict is taken as stored and not worked out again from the findings. Fake, like
    // FileChanged below, is the last enumerator and so the upper bound choice accepts.
    report.verdict = in.choice(Verdict::Fake);
    // The smallest possible finding is 0;0:0;0: (a severity, an empty kind, an offset and an empty
    // message, two bytes each).
    const auto count = in.read<std::uint64_t>();
    // Each finding takes at least 8 bytes: a count beyond that is damage, not a reason to reserve memory.
    if (in.failed() || count > encoded.size() / 8) return std::nullopt;
    // The loop also stops at the first failure, so a damaged count cannot drive it on through
    // findings made of zeros.
    for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
        Finding finding;
        finding.severity = in.choice(Severity::Fake);
        finding.kind = in.text();
        finding.offset = in.read<std::int64_t>();
        finding.message = in.text();
        report.findings.push_back(std::move(finding));
    }
    StreamSummary& s = report.stream;
    s.format = in.text();
    s.frames = in.read<std::uint64_t>();
    s.samples = in.read<std::uint64_t>();
    s.sampleRate = in.read<std::uint32_t>();
    s.audioBegin = in.read<std::uint64_t>();
    s.audioEnd = in.read<std::uint64_t>();
    s.audioBytes = in.read<std::uint64_t>();
    s.freeFormat = in.flag();
    s.vbrHeader = in.flag();
    s.encoderLowpassHz = in.read<std::uint32_t>();
    s.layer = in.read<int>();
    s.channelMode = in.read<int>();
    report.fileSize = in.read<std::uint64_t>();
    report.decoded = in.flag();
    report.decodedSeconds = in.read<double>();
    report.transcodeCutHz = in.read<double>();
    report.endedEarly = in.choice(EndedEarly::FileChanged);
    // Bytes left over after the last field mean the input is not exactly one report, so it is
    // refused just as a cut-short one is.
    if (in.failed() || !in.atEnd()) return std::nullopt;
    return report;
}

}  // namespace quindle
