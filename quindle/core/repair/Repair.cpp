#include "core/repair/Repair.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "core/input/MappedFile.h"
#include "core/mpeg/Crc16.h"
#include "core/mpeg/FrameChain.h"
#include "core/mpeg/FrameChecks.h"
#include "core/mpeg/MpegHeader.h"
#include "core/report/FindingKinds.h"
#include "core/report/Wording.h"
#include "core/tags/Tags.h"

namespace quindle {

namespace {

// The faults a repair mends: what lies around or between the frames, a last frame cut off by an incomplete
// download, and the counts the encoder's header frame keeps. Anything else that makes a file less than OK
// (bit errors that the frame CRCs or the MusicCRC show, frames cut inside the stream, joined files, fakes)
// cannot be mended without losing or inventing audio, and is refused.
constexpr std::array<std::string_view, 11> kMendable = {
    kind::JunkBeforeAudio, kind::JunkAfterAudio, kind::SyncLoss,     kind::TruncatedFrame,
    kind::LameLength,      kind::VbrFrameCount,  kind::VbrByteCount, kind::LameTagCrc,
    kind::WavWrapper,      kind::Id3v2PastEnd,   kind::UnwrittenEnd,
};

bool isMendable(std::string_view kind)
{
    return std::find(kMendable.begin(), kMendable.end(), kind) != kMendable.end();
}

// Not a fault of the file's structure: a short clip stays a short clip, and audio missing before the first frame
// stays missing, whatever a repair does.
bool isLeftAlone(const Finding& finding)
{
    return finding.severity == Severity::Info || finding.kind == kind::ShortClip ||
           finding.kind == kind::StartMissing || finding.kind == kind::RepairedMissing;
}

// What a mended file still tells, and must: audio missing at its start or end, by the encoder's record of the
// whole length or by its first frame.
bool tellsMissingAudio(const Finding& finding)
{
    return finding.severity == Severity::Incomplete &&
           (finding.kind == kind::LameLength || finding.kind == kind::StartMissing ||
            finding.kind == kind::RepairedMissing);
}

const Finding* findingOf(const Report& report, std::string_view kind)
{
    const auto found =
        std::find_if(report.findings.begin(), report.findings.end(), [&](const Finding& f) { return f.kind == kind; });
    return found == report.findings.end() ? nullptr : &*found;
}

bool isTagDamage(std::string_view kind)
{
    return kind == kind::Id3v2Damaged || kind == kind::ApeDamaged || kind == kind::Lyrics3Damaged;
}

RepairResult refused(std::string reason)
{
    return {RepairStatus::Refused, std::move(reason), {}, {}, {}, false};
}

std::string refusalFor(const Finding& finding)
{
    if (finding.severity == Severity::Fake) return finding.message + " A fake cannot be repaired.";
    if (isTagDamage(finding.kind)) return finding.message + " Quindle does not mend tags; a tag editor can.";
    return finding.message + " That cannot be mended without losing or changing audio.";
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
    // The bytes dropped between frames, as a refusal names them: zeros are zeros.
    std::string droppedGapWords() const { return gapWords_; }

private:
    void copyFrames();
    bool isFrameWithDamagedHeader(Bytes gap, std::size_t next) const;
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
    std::vector<TagSpan> keptTags_;  // tags found among the junk after the frames, kept byte for byte
    std::string gapWords_;
    std::size_t cutFrameLength_ = 0;  // the whole length of the last frame when the file stops inside it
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
    if (hasFinding(report_, kind::WavWrapper)) {
        prefixEnd = tags.audioBegin;
        clauses_.push_back("removed the WAV wrapper (" + plural(firstFrame - prefixEnd, "byte") +
                           " before the first frame)");
    } else if (hasFinding(report_, kind::JunkBeforeAudio)) {
        prefixEnd = tags.audioBegin;
        clauses_.push_back("removed " + plural(firstFrame - prefixEnd, "byte") +
                           " of unknown data before the first frame");
    }
    // Trailing tags are kept; what lies between them and the last whole frame goes when it is junk or the
    // remains of a frame cut short.
    std::size_t suffixBegin = lastEnd;
    const Finding* truncatedFinding = findingOf(report_, kind::TruncatedFrame);
    const Finding* unwritten = findingOf(report_, kind::UnwrittenEnd);
    const bool truncated = truncatedFinding != nullptr;
    if (truncated) {
        const auto at = static_cast<std::size_t>(truncatedFinding->offset);
        if (const auto h = data_.size() - at >= 4 ? parseFrameHeader(data_.data() + at) : std::nullopt)
            cutFrameLength_ = h->length;
    }
    // Zeros after the last frame where the encoder's record says audio should go are the unwritten rest of the
    // file, not a tagger's padding.
    const Finding* lameLength = findingOf(report_, kind::LameLength);
    const bool unwrittenZeros =
        hasFinding(report_, kind::PaddingAfterAudio) && lameLength && lameLength->severity == Severity::Incomplete;
    if (unwritten || unwrittenZeros) {
        suffixBegin = std::max(tags.audioEnd, lastEnd);
        std::size_t zeros = suffixBegin;
        while (zeros > lastEnd && data_[zeros - 1] == 0) --zeros;
        clauses_.push_back(
            "removed the " + plural(suffixBegin - zeros, "zero byte") + " where the end was never written" +
            (unwritten ? ", and the frame they cut off, at " + atByte(static_cast<std::size_t>(unwritten->offset))
                       : std::string()));
    } else if (truncated || hasFinding(report_, kind::JunkAfterAudio)) {
        suffixBegin = std::max(tags.audioEnd, lastEnd);
        if (truncated) clauses_.push_back("dropped the last frame, which was cut short");
        const std::size_t junk = suffixBegin - lastEnd;
        const std::size_t cutBytes = truncated ? suffixBegin - static_cast<std::size_t>(truncatedFinding->offset) : 0;
        // Unknown data appended after the trailing tags hides them from a check, which looks for them at the
        // end, and unknown data may lie between tags too: every tag among that data is kept, byte for byte and
        // in its order, and only what lies around them goes.
        if (!truncated) keptTags_ = tagsAmong(data_, lastEnd, suffixBegin);
        std::size_t kept = 0;
        std::string names;
        for (const TagSpan& tag : keptTags_) {
            kept += tag.end - tag.begin;
            names += (names.empty() ? "" : &tag == &keptTags_.back() ? " and " : ", ") + tag.name;
        }
        if (kept)
            clauses_.push_back("removed " + plural(junk - kept, "byte") +
                               " of unknown data after the last frame, keeping the " + names +
                               (keptTags_.size() == 1 ? " tag" : " tags") + " among them");
        else if (junk > cutBytes)
            clauses_.push_back("removed " + plural(junk - cutBytes, "byte") + " of unknown data after the last frame");
    }
    prefixSize_ = prefixEnd;
    std::size_t keptBytes = 0;
    for (const TagSpan& tag : keptTags_) keptBytes += tag.end - tag.begin;
    suffixSize_ = data_.size() - suffixBegin + keptBytes;
    out_.reserve(prefixSize_ + report_.stream.audioBytes + suffixSize_);
    out_.insert(out_.end(), data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(prefixEnd));
    copyFrames();
    if (!refusal_.empty()) return {};
    for (const TagSpan& tag : keptTags_)
        out_.insert(out_.end(), data_.begin() + static_cast<std::ptrdiff_t>(tag.begin),
                    data_.begin() + static_cast<std::ptrdiff_t>(tag.end));
    out_.insert(out_.end(), data_.begin() + static_cast<std::ptrdiff_t>(suffixBegin), data_.end());
    if (layout_.vbr) fixHeaderFrame(prefixSize_);
    if (!refusal_.empty()) return {};
    return std::move(out_);
}

// Garbage between frames that is a frame of the stream whose header was hit by a bit error: it is exactly as long
// as a frame of the stream at one of its bit rates, and after the header it carries Layer III side information
// an encoder could have written. Random bytes pass that test less than once in a hundred times, so junk that
// happens to have a frame's length is still removed.
bool Rebuild::isFrameWithDamagedHeader(Bytes gap, std::size_t next) const
{
    const auto stream = parseFrameHeader(data_.data() + next);
    if (!stream || stream->layer != 3 || stream->bitrateIndex == 0 || gap.size() < 4) return false;
    // Zeros carry no header at all, damaged or not: whether they stand where audio was, the repaired file's check
    // tells (the encoder's music length, the reservoir of the frames after them).
    if (allZero(gap, 0, gap.size())) return false;
    std::array<std::uint8_t, 4> header;
    std::copy_n(data_.data() + next, 4, header.begin());
    for (std::uint8_t bitrate = 1; bitrate < 15; ++bitrate) {
        for (std::uint8_t padding = 0; padding < 2; ++padding) {
            header[2] = static_cast<std::uint8_t>((header[2] & 0x0D) | bitrate << 4 | padding << 1);
            const auto h = parseFrameHeader(header.data());
            if (!h || h->length != gap.size()) continue;
            const std::size_t headerBytes = layer3HeaderBytes(*h);
            const SideInfo info = parseSideInfo(gap.data(), gap.size(), *h);
            if (info.problem.empty() && gap.size() >= headerBytes &&
                info.part23Bits <= (std::uint64_t{info.mainDataBegin} + gap.size() - headerBytes) * 8)
                return true;
        }
    }
    return false;
}

void Rebuild::copyFrames()
{
    std::uint64_t gaps = 0;
    std::uint64_t gapCount = 0;
    std::size_t firstGap = 0;
    bool zeros = true;
    std::uint64_t zeroBytes = 0;
    std::size_t expected = layout_.frames.front().offset;
    for (const FramePlace& frame : layout_.frames) {
        if (frame.offset > expected) {
            if (gapCount == 0) firstGap = expected;
            zeros = zeros && allZero(data_, expected, frame.offset);
            zeroBytes += static_cast<std::uint64_t>(
                std::count(data_.begin() + static_cast<std::ptrdiff_t>(expected),
                           data_.begin() + static_cast<std::ptrdiff_t>(frame.offset), std::uint8_t{0}));
            if (isFrameWithDamagedHeader(data_.subspan(expected, frame.offset - expected), frame.offset)) {
                refusal_ = "The garbage between frames at byte " + groupDigits(expected) +
                           " is a frame whose header is damaged: it is as long as a frame of the stream and carries "
                           "a frame's side information. Removing it would lose that audio.";
                return;
            }
            gaps += frame.offset - expected, ++gapCount;
        }
        const auto* begin = data_.data() + frame.offset;
        out_.insert(out_.end(), begin, begin + frame.length);
        expected = frame.offset + frame.length;
    }
    droppedGaps_ = gaps > 0;
    const std::string where = " between frames (the first at " + atByte(firstGap) + ")";
    const std::string why =
        " stand where audio was: the encoder counted it, or the frames after them draw on its data. ";
    if (zeros)
        gapWords_ = "The " + plural(gaps, "zero byte") + where + why +
                    "Zeros cannot be mended into audio, and removing them would hide that it is gone.";
    else if (zeroBytes * 2 >= gaps)
        gapWords_ = "The " + plural(gaps, "byte") + where + ", " + groupDigits(zeroBytes) + " of them zero bytes," +
                    why + "Removing them would hide that it is gone.";
    else
        gapWords_ =
            "The garbage between frames is audio: a frame with a damaged header, which the encoder counted or "
            "whose data the frames after it use. Removing it would lose that audio.";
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

    const bool tagCrcFails = hasFinding(report_, kind::LameTagCrc);
    const bool endMissing = hasFinding(report_, kind::TruncatedFrame) || hasFinding(report_, kind::LameLength) ||
                            hasFinding(report_, kind::UnwrittenEnd);
    // Audio missing at the start or the end, where the check found the rest whole: the encoder's music length and
    // MusicCRC, its record of the whole song, are kept as it wrote them, so that the mended file still tells
    // what is missing; the Xing counts describe what is there, so that players show the true length.
    const Finding* lameLength = findingOf(report_, kind::LameLength);
    const bool keepEncoderRecord = lameLength && lameLength->severity == Severity::Incomplete;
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
    if (keepEncoderRecord) {
        clauses_.push_back("kept the " + v.encoder + " tag's record of the whole song (" + plural(musicLength, "byte") +
                           " of audio, and its MusicCRC)");
    } else if (endMissing && musicLength >= v.frameLength && musicLength != bytes) {
        // The music length and MusicCRC vouch for the audio; they may describe what is left only when what is
        // left is exactly the start of what the encoder wrote. The lengths prove that when the file stops inside
        // a frame that would end exactly where the encoder's audio ended: had frames gone missing anywhere
        // before it, that frame would end short of it. The stored MusicCRC proves it too, when it is already the
        // checksum of the audio that is left (the music length alone was wrong).
        const bool provenByLengths = bytes + cutFrameLength_ == musicLength;
        const bool provenByCrc = lameCrc(frame + v.frameLength, bytes - v.frameLength) == be16(frame + tag + 32);
        if (!provenByLengths && !provenByCrc) {
            const auto missing = std::find_if(report_.findings.begin(), report_.findings.end(),
                                              [](const Finding& f) { return f.kind == kind::LameLength; });
            refusal_ = (missing != report_.findings.end() ? missing->message + " " : std::string()) +
                       "Audio is missing, and not only from a last frame cut short: setting the " + v.encoder +
                       " tag's music length and MusicCRC to what is left would hide that. It cannot be mended "
                       "without the missing audio.";
            return;
        }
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

// Judgements of the audio itself (a decoy, a transcode) that only a deep repair refuses: they are no fault of the
// file's structure, and a repair neither makes nor mends them.
bool isJudgementOfTheAudio(const Finding& finding)
{
    return finding.kind == kind::Silence || finding.kind == kind::Loop || finding.kind == kind::Noise ||
           finding.kind == kind::Transcoded;
}

// The audio frames of the repaired file must be those of the original, byte for byte and in order (the encoder's
// header frame aside, whose counts a repair rewrites).
bool keepsTheFrames(Bytes original, const StreamLayout& before, Bytes repaired, const StreamLayout& after)
{
    const std::size_t skipBefore = before.vbr ? 1 : 0, skipAfter = after.vbr ? 1 : 0;
    if (before.frames.size() - skipBefore != after.frames.size() - skipAfter) return false;
    for (std::size_t i = 0; i + skipAfter < after.frames.size(); ++i) {
        const FramePlace& a = before.frames[i + skipBefore];
        const FramePlace& b = after.frames[i + skipAfter];
        if (a.length != b.length || !std::equal(original.begin() + static_cast<std::ptrdiff_t>(a.offset),
                                                original.begin() + static_cast<std::ptrdiff_t>(a.offset + a.length),
                                                repaired.begin() + static_cast<std::ptrdiff_t>(b.offset)))
            return false;
    }
    return true;
}

// The repaired file must pass the check a deep check makes: anything it still finds (a MusicCRC that fails now
// that junk no longer hides the stream's damage, frames whose bit reservoir no longer adds up, audio the decoder
// cannot decode) is a reason to refuse, and so, after a deep repair, is a decoy or a transcode. With `kept`, its
// audio frames must also be the original's, byte for byte.
struct KeptFrames {
    Bytes original;
    const StreamLayout& layout;
};

std::string verify(const std::vector<std::uint8_t>& bytes, const RepairOptions& options, const std::string& droppedGaps,
                   const KeptFrames* kept = nullptr, Report* checked = nullptr)
{
    StreamLayout layout;
    Options check;
    check.deep = true;
    check.stop = options.stop;
    check.layout = &layout;
    Report ownReport;
    Report& after = checked ? *checked : ownReport;
    after = analyzeBytes(bytes, check);
    if (after.stopped()) return "The repair was stopped.";
    // A frame whose header was hit by a bit error looks like garbage between frames; the encoder's music length,
    // which counted it, tells, and so do the frames after it, which still draw on its data.
    if (!droppedGaps.empty() && (hasFinding(after, kind::LameLength) || hasFinding(after, kind::SideInfo)))
        return droppedGaps;
    for (const Finding& finding : after.findings) {
        if (isLeftAlone(finding) || tellsMissingAudio(finding) || (!options.deep && isJudgementOfTheAudio(finding)))
            continue;
        return "Once mended, the file still has a fault: " + refusalFor(finding);
    }
    if (kept && !keepsTheFrames(kept->original, kept->layout, bytes, layout))
        return "Once mended, the file's frames would not be the original's; it is left as it was.";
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
    if (std::string problem = verify(bytes, options, {}); !problem.empty()) return refused(problem);
    std::string summary =
        "Removed the header of an ID3v2 tag at byte " + groupDigits(at) + " that claimed more bytes than the file has";
    if (!inner.summary.empty()) {
        inner.summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(inner.summary[0])));
        summary += "; " + inner.summary;
    } else {
        summary += ".";
    }
    // The audio is what the inner repair left, so what it noted as missing holds for this file too.
    return {RepairStatus::Repaired,   std::move(summary), std::move(bytes),
            std::move(inner.missing), inner.fingerprint,  inner.stillIncomplete};
}

// An ID3v2 tag at the start whose header gives a wrong size: too big (past the end of the file, or into the
// audio), too small (into its own frames), or written as a plain integer where a syncsafe one belongs. When its
// frames parse cleanly from the header up to the first frame of audio, with nothing but zero padding between,
// only the size field is wrong: it is set to what the frames and padding take, and the tag stays whole.
struct MendedTag {
    std::vector<std::uint8_t> bytes;
    std::string clause;
};

std::optional<MendedTag> mendTagSize(Bytes data)
{
    constexpr std::size_t kHeader = 10;
    if (!hasAt(data, 0, "ID3") || data.size() < kHeader) return std::nullopt;
    const int major = data[3];
    // Unsynchronisation, an extended header (2.2: compression) and a footer change what the size covers.
    if (major < 2 || major > 4 || data[4] == 0xFF || (data[5] & 0xD0)) return std::nullopt;
    const Id3v2Frames frames = walkId3v2Frames(data, kHeader, data.size(), major);
    const bool clean = frames.stop == Id3v2Frames::Stop::Padding || frames.stop == Id3v2Frames::Stop::NotAFrame;
    if (!clean || frames.end == kHeader) return std::nullopt;
    std::size_t audio = frames.end;
    while (audio < data.size() && data[audio] == 0) ++audio;
    const std::size_t size = audio - kHeader;
    const std::int64_t said = syncsafe32(data.data() + 6);
    if (audio == data.size() || size >= (std::size_t{1} << 28) || said == static_cast<std::int64_t>(size))
        return std::nullopt;

    MendedTag mended{std::vector<std::uint8_t>(data.begin(), data.end()), {}};
    for (int i = 0; i < 4; ++i) mended.bytes[static_cast<std::size_t>(6 + i)] = (size >> (7 * (3 - i))) & 0x7F;
    // The tag must now end where the audio begins, with nothing unknown between them.
    const Report check = analyzeBytes(mended.bytes, Options{});
    if (check.stream.frames == 0 || check.stream.audioBegin != audio) return std::nullopt;
    for (const Finding& f : check.findings)
        if (f.kind == kind::Id3v2Damaged || f.kind == kind::Id3v2PastEnd || f.kind == kind::JunkBeforeAudio)
            return std::nullopt;
    const std::string was = be32(data.data() + 6) == size
                                ? "its header wrote it as a plain integer instead of a syncsafe one"
                            : said < 0 ? "its header's size was no syncsafe number"
                                       : "its header said " + groupDigits(static_cast<std::uint64_t>(said)) + " bytes";
    mended.clause = "set the size of the ID3v2." + std::to_string(major) + " tag to " + groupDigits(size) +
                    " bytes, which its frames and padding take up to the first frame (" + was + ")";
    return mended;
}

std::string lowerFirst(std::string text)
{
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Audio the original showed missing at its start or end, when nothing in the repaired file shows it any more:
// the caller records it beside the original, tied to the repaired audio.
void noteMissingAudio(const Report& before, const Report& after, RepairResult& result)
{
    const auto missing = std::find_if(before.findings.begin(), before.findings.end(),
                                      [](const Finding& f) { return f.severity == Severity::Incomplete; });
    result.stillIncomplete = std::any_of(after.findings.begin(), after.findings.end(), tellsMissingAudio);
    if (missing == before.findings.end() || result.stillIncomplete) return;
    result.stillIncomplete = true;
    result.missing = missing->message;
    result.fingerprint = audioFingerprint(result.bytes, after);
}

constexpr char kChangedWhileRead[] = "The file changed while it was being read. Repair it once nothing writes to it.";

RepairResult repairWhatWasRead(Bytes data, const RepairOptions& options)
{
    StreamLayout layout;
    Options check;
    check.stop = options.stop;
    check.checkpoint = options.checkpoint;
    check.layout = &layout;
    check.mapping = options.mapping;
    const Report report = analyzeBytes(data, check);
    if (report.stopped()) return refused("The repair was stopped.");
    if (report.endedEarly == EndedEarly::FileChanged) return refused(kChangedWhileRead);
    const bool tagSizeSuspect = hasFinding(report, kind::Id3v2PastEnd) || hasFinding(report, kind::Id3v2Damaged) ||
                                hasFinding(report, kind::JunkBeforeAudio);
    if (auto mended = tagSizeSuspect ? mendTagSize(data) : std::nullopt) {
        // The rest is repaired as a file of its own, with its tag whole.
        RepairResult inner = repairBytes(mended->bytes, options);
        if (inner.status == RepairStatus::Refused) return inner;
        if (inner.status == RepairStatus::NothingToRepair) {
            if (std::string problem = verify(mended->bytes, options, {}); !problem.empty()) return refused(problem);
            inner.bytes = std::move(mended->bytes);
        }
        std::string summary = sentence({mended->clause});
        if (!inner.summary.empty()) summary.back() = ';', summary += " " + lowerFirst(inner.summary);
        inner.status = RepairStatus::Repaired;
        inner.summary = std::move(summary);
        return inner;
    }
    if (const Finding* fault = unmendable(report)) return refused(refusalFor(*fault));
    if (!needsRepair(report)) return {};
    const auto tagPastEnd = std::find_if(report.findings.begin(), report.findings.end(),
                                         [](const Finding& f) { return f.kind == kind::Id3v2PastEnd; });
    if (tagPastEnd != report.findings.end()) return repairTagPastEnd(data, *tagPastEnd, options);

    Rebuild rebuild(data, report, layout);
    std::vector<std::uint8_t> bytes = rebuild.run();
    if (bytes.empty()) return refused(rebuild.refusal());
    const KeptFrames kept{data, layout};
    Report after;
    if (std::string problem =
            verify(bytes, options, rebuild.droppedGaps() ? rebuild.droppedGapWords() : std::string(), &kept, &after);
        !problem.empty())
        return refused(problem);
    RepairResult result{RepairStatus::Repaired, sentence(rebuild.clauses()), std::move(bytes), {}, {}, false};
    noteMissingAudio(report, after, result);
    return result;
}

}  // namespace

AudioFingerprint audioFingerprint(Bytes data, const Report& report)
{
    const StreamSummary& s = report.stream;
    AudioFingerprint print{s.frames, s.audioBytes, 0};
    if (s.audioEnd > data.size() || s.audioBegin > s.audioEnd) return print;
    // FNV-1a, 64 bits: any change of the audio changes it, and it needs nothing but the bytes.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = s.audioBegin; i < s.audioEnd; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
    print.hash = hash;
    return print;
}

RepairResult repairBytes(Bytes data, const RepairOptions& options)
{
    RepairResult result = repairWhatWasRead(data, options);
    // Every byte of the repaired file has been read by now. A page found cut off at any point means some of them
    // were the zeros that stand in for it, not the file's: nothing built from them may be published.
    if (options.mapping && options.mapping->cutShort()) return refused(kChangedWhileRead);
    return result;
}

}  // namespace quindle
