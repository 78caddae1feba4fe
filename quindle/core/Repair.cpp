#include "Repair.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "Crc16.h"
#include "Tags.h"
#include "Wording.h"

namespace quindle {

namespace {

// The faults a repair mends: what lies around or between the frames, a last frame cut off by an incomplete
// download, and the counts the encoder's header frame keeps. Anything else that makes a file less than OK
// (bit errors that the frame CRCs or the MusicCRC show, frames cut inside the stream, joined files, fakes)
// cannot be mended without losing or inventing audio, and is refused.
constexpr std::array<std::string_view, 10> kMendable = {
    "junk-before-audio", "junk-after-audio", "sync-loss",    "truncated-frame", "lame-length",
    "vbr-frame-count",   "vbr-byte-count",   "lame-tag-crc", "wav-wrapper",     "id3v2-past-end",
};

bool isMendable(std::string_view kind)
{
    return std::find(kMendable.begin(), kMendable.end(), kind) != kMendable.end();
}

// Not a fault of the file's structure: a short clip stays a short clip, whatever a repair does.
bool isLeftAlone(const Finding& finding)
{
    return finding.severity == Severity::Info || finding.kind == "short-clip";
}

bool isTagDamage(std::string_view kind)
{
    return kind == "id3v2-damaged" || kind == "ape-damaged" || kind == "lyrics3-damaged";
}

RepairResult refused(std::string reason)
{
    return {RepairStatus::Refused, std::move(reason), {}};
}

std::string refusalFor(const Finding& finding)
{
    if (finding.severity == Severity::Fake) return finding.message + " A fake cannot be repaired.";
    if (isTagDamage(finding.kind)) return finding.message + " Quindle does not mend tags; a tag editor can.";
    return finding.message + " That cannot be mended without losing or changing audio.";
}

std::string plural(std::uint64_t count, const char* word)
{
    return groupDigits(count) + " " + word + (count == 1 ? "" : "s");
}

// "removed ...; set ..." -> "Removed ...; set ....": the clauses of one sentence.
std::string sentence(const std::vector<std::string>& clauses)
{
    std::string text;
    for (const std::string& clause : clauses) text += (text.empty() ? "" : "; ") + clause;
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text.empty() ? text : text + ".";
}

void putBe32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

void putBe16(std::uint8_t* p, std::uint16_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

bool has(const Report& report, std::string_view kind)
{
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [&](const Finding& f) { return f.kind == kind; });
}

// Builds the repaired file from the first check's report and the places of the frames.
class Rebuild {
public:
    Rebuild(Bytes data, const Report& report, const StreamLayout& layout)
        : data_(data), report_(report), layout_(layout)
    {
    }
    // Empty when the file cannot be rebuilt; refusal() says why.
    std::vector<std::uint8_t> run();
    const std::vector<std::string>& clauses() const { return clauses_; }
    const std::string& refusal() const { return refusal_; }
    bool droppedGaps() const { return droppedGaps_; }

private:
    void copyFrames();
    void fixHeaderFrame(std::size_t at);
    bool countsFit(const VbrHeader& v, std::uint64_t frames, std::uint64_t bytes) const;

    Bytes data_;
    const Report& report_;
    const StreamLayout& layout_;
    std::vector<std::uint8_t> out_;
    std::size_t prefixSize_ = 0;
    std::size_t suffixSize_ = 0;
    std::vector<std::string> clauses_;
    std::string refusal_;
    bool droppedGaps_ = false;
};

std::vector<std::uint8_t> Rebuild::run()
{
    const std::vector<FramePlace>& frames = layout_.frames;
    const std::size_t audioFrames = frames.size() - (layout_.vbr ? 1 : 0);
    if (frames.empty() || audioFrames == 0) {
        refusal_ = "No whole frame of audio would be left.";
        return {};
    }
    std::vector<Finding> tagFindings;
    const TagLayout tags = findTags(data_, tagFindings);
    const std::size_t firstFrame = frames.front().offset;
    const std::size_t lastEnd = frames.back().offset + frames.back().length;

    // Leading tags (and the zero padding a tagger left after them) are kept unless unknown data is dropped.
    std::size_t prefixEnd = firstFrame;
    if (has(report_, "wav-wrapper")) {
        prefixEnd = tags.audioBegin;
        clauses_.push_back("removed the WAV wrapper (" + plural(firstFrame - prefixEnd, "byte") +
                           " before the first frame)");
    } else if (has(report_, "junk-before-audio")) {
        prefixEnd = tags.audioBegin;
        clauses_.push_back("removed " + plural(firstFrame - prefixEnd, "byte") +
                           " of unknown data before the first frame");
    }
    // Trailing tags are kept; what lies between them and the last whole frame goes when it is junk or the
    // remains of a frame cut short.
    std::size_t suffixBegin = lastEnd;
    const bool truncated = has(report_, "truncated-frame");
    if (truncated || has(report_, "junk-after-audio")) {
        suffixBegin = std::max(tags.audioEnd, lastEnd);
        if (truncated) clauses_.push_back("dropped the last frame, which was cut short");
        const std::size_t junk = suffixBegin - lastEnd;
        const auto& cut = std::find_if(report_.findings.begin(), report_.findings.end(),
                                       [](const Finding& f) { return f.kind == "truncated-frame"; });
        const std::size_t cutBytes = truncated ? suffixBegin - static_cast<std::size_t>(cut->offset) : 0;
        if (junk > cutBytes)
            clauses_.push_back("removed " + plural(junk - cutBytes, "byte") + " of unknown data after the last frame");
    }
    prefixSize_ = prefixEnd;
    suffixSize_ = data_.size() - suffixBegin;
    out_.reserve(prefixSize_ + report_.stream.audioBytes + suffixSize_);
    out_.insert(out_.end(), data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(prefixEnd));
    copyFrames();
    out_.insert(out_.end(), data_.begin() + static_cast<std::ptrdiff_t>(suffixBegin), data_.end());
    if (layout_.vbr) fixHeaderFrame(prefixSize_);
    if (!refusal_.empty()) return {};
    return std::move(out_);
}

void Rebuild::copyFrames()
{
    std::uint64_t gaps = 0;
    std::uint64_t gapCount = 0;
    std::size_t expected = layout_.frames.front().offset;
    for (const FramePlace& frame : layout_.frames) {
        if (frame.offset > expected) gaps += frame.offset - expected, ++gapCount;
        const auto* begin = data_.data() + frame.offset;
        out_.insert(out_.end(), begin, begin + frame.length);
        expected = frame.offset + frame.length;
    }
    droppedGaps_ = gaps > 0;
    if (gaps)
        clauses_.push_back("removed " + plural(gaps, "byte") + " of garbage between frames, in " +
                           plural(gapCount, "place"));
}

// The counts as a check accepts them: encoders differ on whether the header frame counts itself, and on
// whether the byte count includes the header frame or the tags before it.
bool Rebuild::countsFit(const VbrHeader& v, std::uint64_t frames, std::uint64_t bytes) const
{
    const bool framesFit = !v.frames || *v.frames == frames || *v.frames == frames + 1;
    const std::uint64_t candidates[] = {bytes, bytes - v.frameLength, bytes + prefixSize_, out_.size()};
    const bool bytesFit =
        !v.bytes || std::find(std::begin(candidates), std::end(candidates), *v.bytes) != std::end(candidates);
    return framesFit && bytesFit;
}

void Rebuild::fixHeaderFrame(std::size_t at)
{
    const VbrHeader& v = *layout_.vbr;
    std::uint8_t* frame = out_.data() + at;
    const std::uint64_t audioFrames = layout_.frames.size() - 1;  // the header frame is no audio
    // LAME counts the audio frames only; a VBRI header counts itself too (as mp3val expects; a check takes both).
    const std::uint64_t frames = audioFrames + (v.kind == "VBRI" ? 1 : 0);
    std::uint64_t bytes = 0;
    for (const FramePlace& place : layout_.frames) bytes += place.length;

    const bool tagCrcFails = has(report_, "lame-tag-crc");
    const bool endMissing = has(report_, "truncated-frame") || has(report_, "lame-length");
    // A check does not read the music length of a tag whose checksum fails. When it reaches past the stream,
    // audio is missing, and the tool that changed the tag may have dropped frames anywhere (mp3val -f drops the
    // frame before garbage between frames): a MusicCRC written now could vouch for a hole in the middle.
    if (v.hasLameTag && tagCrcFails && !endMissing && be32(frame + v.fieldOffset + 28) > bytes) {
        refusal_ = "The " + v.encoder +
                   " tag's checksum does not match, and it counts more audio than the file holds: frames are "
                   "missing, and from where cannot be told.";
        return;
    }
    // The counts as LAME writes them. A tool that rewrote them in its own way (mp3val counts the header frame
    // too) but left the LAME tag's checksum alone broke that checksum: writing them back as LAME does and
    // recomputing the checksum mends it.
    const bool asLameWrites = (!v.frames || *v.frames == frames) && (!v.bytes || *v.bytes == bytes);
    const bool rewriteCounts = !countsFit(v, audioFrames, bytes) || endMissing || (tagCrcFails && !asLameWrites);
    if (rewriteCounts && !asLameWrites) {
        if (v.framesField) putBe32(frame + v.framesField, static_cast<std::uint32_t>(frames));
        if (v.bytesField) putBe32(frame + v.bytesField, static_cast<std::uint32_t>(bytes));
        clauses_.push_back("set the " + v.kind + " header's counts to " + plural(frames, "frame") + " and " +
                           plural(bytes, "byte"));
    }
    if (!v.hasLameTag) return;
    const std::size_t tag = v.fieldOffset;
    bool tagChanged = rewriteCounts && !asLameWrites;
    const std::uint32_t musicLength = be32(frame + tag + 28);
    if (endMissing && musicLength >= v.frameLength && musicLength != bytes) {
        // The music length and MusicCRC described audio that is gone; they are made to describe what is left.
        putBe32(frame + tag + 28, static_cast<std::uint32_t>(bytes));
        putBe16(frame + tag + 32, lameCrc(frame + v.frameLength, bytes - v.frameLength));
        clauses_.push_back("set the " + v.encoder + " tag's music length and MusicCRC to the audio that is left");
        tagChanged = true;
    }
    if (tagCrcFails && !tagChanged) {
        refusal_ = "The " + v.encoder +
                   " tag is damaged: its checksum does not match, and not because of its frame or byte counts.";
        return;
    }
    if (!tagChanged) return;
    putBe16(frame + tag + 34, lameCrc(frame, tag + 34));
    clauses_.push_back("recomputed the " + v.encoder + " tag's checksum");
}

// The first finding that cannot be mended, or nullptr. Findings come heaviest first, so this is the one
// behind the verdict among them.
const Finding* unmendable(const Report& report)
{
    for (const Finding& finding : report.findings)
        if (!isLeftAlone(finding) && !isMendable(finding.kind)) return &finding;
    return nullptr;
}

bool needsRepair(const Report& report)
{
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [](const Finding& f) { return !isLeftAlone(f) && isMendable(f.kind); });
}

// The repaired file must pass the check it failed: anything the check still finds (a MusicCRC that fails now
// that junk no longer hides the stream's damage, or, after a deep check, a decoy) is a reason to refuse.
std::string verify(const std::vector<std::uint8_t>& bytes, const RepairOptions& options, bool droppedGaps)
{
    Options check;
    check.deep = options.deep;
    check.stop = options.stop;
    const Report after = analyzeBytes(bytes, check);
    if (after.stopped) return "The repair was stopped.";
    for (const Finding& finding : after.findings) {
        if (isLeftAlone(finding)) continue;
        // A frame whose header was hit by a bit error looks like garbage between frames; the encoder's music
        // length, which counted it, tells.
        if (droppedGaps && finding.kind == "lame-length")
            return "The garbage between frames is audio: a frame with a damaged header, which the encoder "
                   "counted. Removing it would lose that audio.";
        return "Once mended, the file still has a fault: " + refusalFor(finding);
    }
    return {};
}

RepairResult repairTagPastEnd(Bytes data, const Finding& tag, const RepairOptions& options)
{
    // A tag header that claims more bytes than the file has hides the audio after it from every player. Its
    // 10 bytes go, and the rest is repaired as a file of its own: the tag's frames before the audio are then
    // unknown data before the first frame.
    const auto at = static_cast<std::size_t>(tag.offset);
    RepairResult inner = repairBytes(data.subspan(at + 10), options);
    if (inner.status == RepairStatus::Refused)
        return refused(tag.message + " What follows its header cannot be repaired either: " + inner.summary);
    std::vector<std::uint8_t> bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at));
    if (inner.status == RepairStatus::Repaired) {
        bytes.insert(bytes.end(), inner.bytes.begin(), inner.bytes.end());
    } else {
        bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at + 10), data.end());
    }
    if (std::string problem = verify(bytes, options, false); !problem.empty()) return refused(problem);
    std::string summary =
        "Removed the header of an ID3v2 tag at byte " + groupDigits(at) + " that claimed more bytes than the file has";
    if (!inner.summary.empty()) {
        inner.summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(inner.summary[0])));
        summary += "; " + inner.summary;
    } else {
        summary += ".";
    }
    return {RepairStatus::Repaired, std::move(summary), std::move(bytes)};
}

}  // namespace

RepairResult repairBytes(Bytes data, const RepairOptions& options)
{
    StreamLayout layout;
    Options check;
    check.stop = options.stop;
    check.checkpoint = options.checkpoint;
    check.layout = &layout;
    const Report report = analyzeBytes(data, check);
    if (report.stopped) return refused("The repair was stopped.");
    if (const Finding* fault = unmendable(report)) return refused(refusalFor(*fault));
    if (!needsRepair(report)) return {};
    const auto tagPastEnd = std::find_if(report.findings.begin(), report.findings.end(),
                                         [](const Finding& f) { return f.kind == "id3v2-past-end"; });
    if (tagPastEnd != report.findings.end()) return repairTagPastEnd(data, *tagPastEnd, options);

    Rebuild rebuild(data, report, layout);
    std::vector<std::uint8_t> bytes = rebuild.run();
    if (bytes.empty()) return refused(rebuild.refusal());
    if (std::string problem = verify(bytes, options, rebuild.droppedGaps()); !problem.empty()) return refused(problem);
    return {RepairStatus::Repaired, sentence(rebuild.clauses()), std::move(bytes)};
}

}  // namespace quindle
