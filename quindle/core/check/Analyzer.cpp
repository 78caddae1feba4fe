#include "Analyzer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "Crc16.h"
#include "Deep.h"
#include "FrameChecks.h"
#include "GainShift.h"
#include "GranuleCheck.h"
#include "Interruption.h"
#include "Magic.h"
#include "MappedFile.h"
#include "MissingAudio.h"
#include "MpegHeader.h"
#include "Tags.h"
#include "Wording.h"

namespace quindle {

std::string_view verdictName(Verdict verdict)
{
    switch (verdict) {
        case Verdict::Ok:
            return "OK";
        case Verdict::Suspicious:
            return "SUSPICIOUS";
        case Verdict::Corrupt:
            return "CORRUPT";
        case Verdict::Fake:
            return "FAKE";
    }
    return "OK";
}

std::string_view severityName(Severity severity)
{
    switch (severity) {
        case Severity::Info:
            return "info";
        case Severity::Suspicious:
            return "suspicious";
        case Severity::Corrupt:
            return "corrupt";
        case Severity::Fake:
            return "fake";
    }
    return "info";
}

namespace {

std::string at(std::size_t offset)
{
    return "byte " + groupDigits(offset);
}

std::string plural(std::uint64_t count, const char* word)
{
    return groupDigits(count) + " " + word + (count == 1 ? "" : "s");
}

std::string minutesSeconds(double seconds)
{
    const auto total = static_cast<long long>(std::llround(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string withArticle(const std::string& name)
{
    return (name.empty() || std::string("AEIOU").find(name[0]) == std::string::npos ? "a " : "an ") + name;
}

std::string withChannels(const FrameHeader& h)
{
    return h.describe() + (h.channelMode == 3 ? ", mono" : ", stereo");
}

// The fields of a stream that stay fixed, and the length free-format frames have without padding.
struct Stream {
    FrameHeader first;
    std::uint32_t key = 0;
    std::size_t freeUnpadded = 0;
};

// Findings that can repeat once per frame are counted and reported once, with the first place they occurred.
struct Repeated {
    std::uint64_t count = 0;
    std::size_t first = 0;
    std::string firstDetail;
};

constexpr std::size_t kMaxFreeFormatFrame = 8192;
constexpr int kFreeFormatProbeBudget = 64;
constexpr int kChainFrames = 3;
constexpr std::size_t kMusicCrcBlock = 64 * 1024;
constexpr int kMaxBreaksReported = 10;             // a stream broken in more places gets one summary for the rest
constexpr std::uint64_t kFillerFactor = 3;         // filler more than this many times the audio makes a padded decoy
constexpr double kShortClipSeconds = 10;           // a whole stream shorter than this is a clip, not a song
constexpr std::size_t kSearchStretch = 64 * 1024;  // a search for frames looks up this often (Options::stop)

class Analyzer {
public:
    Analyzer(Bytes data, const Options& options) : data_(data), options_(options), interruption_(options_) {}
    Report run();

private:
    void add(Severity severity, std::string kind, std::int64_t offset, std::string message)
    {
        report_.findings.push_back({severity, std::move(kind), offset, std::move(message)});
    }
    void add(Severity severity, std::string kind, std::size_t offset, std::string message)
    {
        add(severity, std::move(kind), static_cast<std::int64_t>(offset), std::move(message));
    }

    std::optional<FrameHeader> headerAt(std::size_t pos) const
    {
        if (pos > end_ || end_ - pos < 4) return std::nullopt;
        return parseFrameHeader(data_.data() + pos);
    }
    std::size_t lengthOf(const FrameHeader& h, const Stream& s) const
    {
        return h.bitrateIndex == 0 ? h.lengthWithPadding(s.freeUnpadded) : h.length;
    }
    std::optional<FrameHeader> matchingHeaderAt(std::size_t pos, const Stream& s) const
    {
        auto h = headerAt(pos);
        if (!h || h->streamKey() != s.key) return std::nullopt;
        return h;
    }
    bool chainsFrom(std::size_t pos, const Stream& s, int needed) const;
    std::optional<Stream> streamAt(std::size_t pos);
    std::size_t freeFormatLength(std::size_t pos, const FrameHeader& h);
    std::optional<std::pair<std::size_t, Stream>> findStream(std::size_t from);

    void walkFrames();
    void onFrame(std::size_t pos, std::size_t length, const FrameHeader& h);
    bool headerOnJunk(std::size_t pos, std::size_t length, const FrameHeader& h, const Stream& s) const;
    std::optional<VbrHeader> readVbrHeader(std::size_t pos, std::size_t length, const FrameHeader& h) const;
    void reportRepeated();
    void reportGap(std::size_t from, std::size_t to, bool leading);
    void checkVbrHeader();
    void checkLameTag();
    std::pair<std::size_t, std::string> whereAudioIsMissing(std::size_t expectedEnd) const;
    bool classifyWithoutAudio();
    void checkPaddedDecoy();
    void checkShortClip();
    void summarise();
    Report& interrupted();

    Bytes data_;
    Options options_;
    Interruption interruption_;
    Report report_;
    TagLayout tags_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    int freeFormatProbes_ = 0;

    // What the walk saw.
    bool anyFrame_ = false;
    std::size_t firstFrame_ = 0;
    std::size_t lastFrameStart_ = 0;
    std::size_t lastFrameLength_ = 0;
    std::size_t streamEnd_ = 0;
    std::uint64_t bitrateSum_ = 0;
    std::map<std::uint32_t, std::uint64_t> bitrates_;
    int firstChannelMode_ = -1;
    std::optional<VbrHeader> vbr_;
    std::size_t freeUnpadded_ = 0;  // the first stream's free-format frame length
    bool damaged_ = false;          // lost sync, cut frames or a changed format: counts disagree for that reason
    Repeated crcErrors_, sideInfoErrors_;
    std::uint64_t crcChecked_ = 0;
    std::optional<std::size_t> secondHeader_;
    bool lostSync_ = false;
    int breaks_ = 0;            // places where sync was lost or a frame was cut
    std::size_t musicEnd_ = 0;  // where the LAME tag's music length ends; MusicCRC runs up to here
    std::uint16_t musicCrc_ = 0;
    std::size_t musicCrcPos_ = 0;  // MusicCRC covers the bytes up to here so far
    void advanceMusicCrc(std::size_t to)
    {
        const std::size_t end = std::min(to, musicEnd_);
        if (end <= musicCrcPos_) return;
        musicCrc_ = lameCrc(data_.data() + musicCrcPos_, end - musicCrcPos_, musicCrc_);
        musicCrcPos_ = end;
    }  // frames are missing or junk lies between them: byte positions no longer add up
    BitReservoir reservoir_;
    MainDataCheck mainData_;
    Repeated bitErrors_;               // frames with a damaged granule
    double firstBitErrorSeconds_ = 0;  // when the first damaged granule plays
    Repeated oddPartitions_;           // other frames with a granule partitioned against the standard
    double firstOddPartitionSeconds_ = 0;
    std::uint64_t granulesChecked_ = 0;  // granules and channels decoded
    void checkMainData(std::size_t pos, std::size_t length, const FrameHeader& h);
    void reportBitErrors();
};

bool Analyzer::chainsFrom(std::size_t pos, const Stream& s, int needed) const
{
    for (int i = 0; i < needed; ++i) {
        if (pos == end_) return i > 0;
        const auto h = matchingHeaderAt(pos, s);
        if (!h) return false;
        const std::size_t length = lengthOf(*h, s);
        if (length < 4) return false;
        if (length > end_ - pos) return i > 0;  // a cut last frame still confirms the ones before it
        pos += length;
    }
    return true;
}

std::size_t Analyzer::freeFormatLength(std::size_t pos, const FrameHeader& h)
{
    // Free format: the header gives no length, so look for the next header of the same stream. The number of
    // probes is capped so that junk full of would-be headers still takes linear time.
    if (++freeFormatProbes_ > kFreeFormatProbeBudget) return 0;
    const std::size_t limit = std::min(end_, pos + kMaxFreeFormatFrame + 4);
    const std::size_t padding = h.padding ? h.slotBytes() : 0;
    for (std::size_t next = pos + 24; next + 4 <= limit; ++next) {
        const auto* found =
            static_cast<const std::uint8_t*>(std::memchr(data_.data() + next, 0xFF, limit - 4 - next + 1));
        if (!found) break;
        next = static_cast<std::size_t>(found - data_.data());
        const auto candidate = parseFrameHeader(found);
        if (!candidate || candidate->streamKey() != h.streamKey()) continue;
        Stream s{h, h.streamKey(), next - pos - padding};
        if (chainsFrom(pos, s, kChainFrames)) return s.freeUnpadded;
    }
    return 0;
}

std::optional<Stream> Analyzer::streamAt(std::size_t pos)
{
    const auto h = headerAt(pos);
    if (!h) return std::nullopt;
    Stream s{*h, h->streamKey(), 0};
    if (h->bitrateIndex == 0) {
        s.freeUnpadded = freeFormatLength(pos, *h);
        if (s.freeUnpadded == 0) return std::nullopt;
    }
    if (!chainsFrom(pos, s, kChainFrames)) return std::nullopt;
    return s;
}

std::optional<std::pair<std::size_t, Stream>> Analyzer::findStream(std::size_t from)
{
    for (std::size_t pos = from; pos < end_ && end_ - pos >= 4; ++pos) {
        if (interruption_.reached(Stage::Structure, pos)) break;
        const std::size_t stretch = std::min(end_ - pos - 3, kSearchStretch);
        const void* found = std::memchr(data_.data() + pos, 0xFF, stretch);
        if (!found) {
            pos += stretch - 1;
            continue;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data_.data());
        if (auto s = streamAt(pos)) return std::make_pair(pos, *s);
    }
    return std::nullopt;
}

void Analyzer::reportGap(std::size_t from, std::size_t to, bool leading)
{
    const std::size_t count = to - from;
    const bool zeros = allZero(data_, from, to);
    if (leading) {
        // Zero padding after a tag is left by many taggers and harms nothing.
        if (zeros && !tags_.tags.empty()) {
            add(Severity::Info, "padding-before-audio", from,
                plural(count, "zero byte") + " lie between the tag and the first frame.");
            return;
        }
        add(Severity::Suspicious, "junk-before-audio", from,
            plural(count, "byte") + " of unknown data at " + at(from) + " come before the first frame.");
        return;
    }
    if (++breaks_ > kMaxBreaksReported) return;  // counted, and summed up at the end
    add(Severity::Corrupt, "sync-loss", from,
        "Lost sync: " + plural(count, "byte") + " of " + (zeros ? "zeros" : "garbage") + " at " + at(from) +
            " between frames.");
}

void Analyzer::walkFrames()
{
    const auto start = findStream(begin_);
    if (!start) return;
    auto [pos, stream] = *start;
    freeUnpadded_ = stream.freeUnpadded;
    if (pos > begin_) reportGap(begin_, pos, true);
    anyFrame_ = true;
    firstFrame_ = pos;
    report_.stream.audioBegin = pos;
    while (pos < end_) {
        if (interruption_.reached(Stage::Structure, pos)) return;
        if (const auto h = matchingHeaderAt(pos, stream)) {
            const std::size_t length = lengthOf(*h, stream);
            if (length > end_ - pos) {
                damaged_ = true;
                add(Severity::Corrupt, "truncated-frame", pos,
                    "The last frame, at " + at(pos) + ", is cut short: it has " + groupDigits(end_ - pos) + " of its " +
                        groupDigits(length) + " bytes.");
                streamEnd_ = end_;
                return;
            }
            if (!headerOnJunk(pos, length, *h, stream)) {
                onFrame(pos, length, *h);
                pos += length;
                continue;
            }
        }
        // No frame of this stream here. Look for the next run of frames, starting just after the last frame's
        // header in case that frame was cut short by missing bytes.
        const std::size_t searchFrom = lastFrameStart_ + 1;
        const auto next = findStream(std::max(searchFrom, begin_));
        if (!next) {
            streamEnd_ = pos;
            return;
        }
        damaged_ = true;
        lostSync_ = true;
        reservoir_.reset();
        mainData_.reset();
        const auto [found, newStream] = *next;
        if (found < pos) {
            if (++breaks_ <= kMaxBreaksReported)
                add(Severity::Corrupt, "cut-frame", lastFrameStart_,
                    "The frame at " + at(lastFrameStart_) + " is cut short: the next frame starts after " +
                        groupDigits(found - lastFrameStart_) + " of its " + groupDigits(lastFrameLength_) + " bytes.");
            report_.stream.audioBytes -= pos - found;
        } else if (found > pos) {
            reportGap(pos, found, false);
        }
        if (newStream.key != stream.key) {
            add(Severity::Corrupt, "format-change", found,
                "The stream changes from " + withChannels(stream.first) + " to " + withChannels(newStream.first) +
                    " at " + at(found) + ": two files seem to be joined.");
        }
        stream = newStream;
        pos = found;
    }
    streamEnd_ = end_;
}

// Bytes that start like a frame header but are followed by no frame where that frame would end: a frame cut short
// by missing bytes, or garbage that happens to begin with the same four bytes as the stream's frames. A cut
// frame still carries the side information its encoder wrote; garbage decodes as no possible frame.
bool Analyzer::headerOnJunk(std::size_t pos, std::size_t length, const FrameHeader& h, const Stream& s) const
{
    const std::size_t next = pos + length;
    if (h.layer != 3 || next == end_ || matchingHeaderAt(next, s)) return false;
    const SideInfo info = parseSideInfo(data_.data() + pos, length, h);
    if (!info.problem.empty()) return true;
    const std::size_t headerBytes = 4 + (h.protectedByCrc ? 2 : 0) + h.sideInfoBytes();
    // Its main data cannot take more than the frame's own bytes and all those it says it fetches from before.
    return length < headerBytes || info.part23Bits > (std::uint64_t{info.mainDataBegin} + length - headerBytes) * 8;
}

std::optional<VbrHeader> Analyzer::readVbrHeader(std::size_t pos, std::size_t length, const FrameHeader& h) const
{
    const Bytes frame = data_.subspan(pos, length);
    if (h.layer == 3) {
        // LAME puts the Xing header after the side information, and after the CRC when there is one.
        for (std::size_t offset : {4 + h.sideInfoBytes() + (h.protectedByCrc ? 2 : 0), 4 + h.sideInfoBytes()}) {
            if (!hasAt(frame, offset, "Xing") && !hasAt(frame, offset, "Info")) continue;
            if (frame.size() < offset + 8) break;
            VbrHeader v;
            v.kind = hasAt(frame, offset, "Xing") ? "Xing" : "Info";
            v.frameOffset = pos;
            v.frameLength = length;
            v.fieldOffset = offset;
            const std::uint32_t flags = be32(frame.data() + offset + 4);
            std::size_t field = offset + 8;
            if (flags & 1) {
                if (frame.size() >= field + 4) {
                    v.frames = be32(frame.data() + field);
                    v.framesField = field;
                }
                field += 4;
            }
            if (flags & 2) {
                if (frame.size() >= field + 4) {
                    v.bytes = be32(frame.data() + field);
                    v.bytesField = field;
                }
                field += 4;
            }
            if (flags & 4) field += 100;
            if (flags & 8) field += 4;
            // The LAME tag follows; other encoders that write one use their own name in the same place.
            if (frame.size() >= field + 36) {
                for (const char* name : {"LAME", "Lavf", "Lavc", "L3.99"})
                    if (hasAt(frame, field, name)) v.hasLameTag = true;
                if (v.hasLameTag) {
                    for (std::size_t i = 0; i < 9 && frame[field + i] >= 0x20 && frame[field + i] < 0x7F; ++i)
                        v.encoder += static_cast<char>(frame[field + i]);
                    v.fieldOffset = field;  // from here on: where the LAME tag starts
                }
            }
            if (!v.hasLameTag) v.fieldOffset = 0;
            return v;
        }
    }
    if (hasAt(frame, 36, "VBRI") && frame.size() >= 36 + 18) {
        VbrHeader v;
        v.kind = "VBRI";
        v.frameOffset = pos;
        v.frameLength = length;
        v.bytes = be32(frame.data() + 36 + 10);
        v.frames = be32(frame.data() + 36 + 14);
        v.bytesField = 36 + 10;
        v.framesField = 36 + 14;
        return v;
    }
    return std::nullopt;
}

void Analyzer::onFrame(std::size_t pos, std::size_t length, const FrameHeader& h)
{
    StreamSummary& s = report_.stream;
    const bool first = s.frames == 0 && !vbr_;
    lastFrameStart_ = pos;
    lastFrameLength_ = length;
    s.audioBytes += length;
    s.audioEnd = pos + length;
    if (options_.layout) options_.layout->frames.push_back({pos, static_cast<std::uint32_t>(length)});

    if (h.protectedByCrc) {
        if (const auto ok = frameCrcMatches(data_.data() + pos, length, h)) {
            ++crcChecked_;
            if (!*ok && crcErrors_.count++ == 0) crcErrors_.first = pos;
        }
    }
    // Running ahead of the walk: the checksum streams through memory at full speed and leaves the bytes in the
    // cache for the frame headers that the walk reads next.
    if (musicCrcPos_ < musicEnd_ && musicCrcPos_ < pos + length + kMusicCrcBlock / 2)
        advanceMusicCrc(musicCrcPos_ + kMusicCrcBlock);
    if (first) {
        vbr_ = readVbrHeader(pos, length, h);
        if (vbr_) {
            s.vbrHeader = true;
            if (options_.layout) options_.layout->vbr = vbr_;
            if (vbr_->hasLameTag) {
                // LAME records the low-pass it applied, in units of 100 Hz; other encoders leave it 0.
                if (vbr_->encoder.starts_with("LAME") || vbr_->encoder.starts_with("L3.99"))
                    s.encoderLowpassHz = 100u * data_[pos + vbr_->fieldOffset + 10];
                const std::uint32_t musicLength = be32(data_.data() + pos + vbr_->fieldOffset + 28);
                if (musicLength > length) {
                    musicEnd_ = pos + std::min<std::size_t>(musicLength, data_.size() - pos);
                    musicCrcPos_ = pos + length;
                }
            }
            return;  // the Xing/Info frame carries no audio
        }
    } else if (!secondHeader_ && h.layer == 3 && readVbrHeader(pos, length, h)) {
        // Encoders write this frame only at the start: another one inside means another file begins here.
        secondHeader_ = pos;
        add(Severity::Corrupt, "joined", pos,
            "A second encoder header frame at " + at(pos) + " starts another file: two files were joined.");
    }
    if (options_.deep && h.layer == 3) {
        const SideInfo info = parseSideInfo(data_.data() + pos, length, h);
        std::string problem = info.problem;
        const std::size_t headerBytes = 4 + (h.protectedByCrc ? 2 : 0) + h.sideInfoBytes();
        if (problem.empty() && length >= headerBytes) problem = reservoir_.feed(info, length - headerBytes);
        if (!problem.empty() && sideInfoErrors_.count++ == 0) {
            sideInfoErrors_.first = pos;
            sideInfoErrors_.firstDetail = problem;
        }
        if (problem.empty()) {
            checkMainData(pos, length, h);
        } else {
            mainData_.reset();  // the side information cannot be trusted to find the main data
        }
    }
    if (firstChannelMode_ < 0) {
        firstChannelMode_ = h.channelMode;
        s.sampleRate = h.sampleRate;
        s.freeFormat = h.bitrateIndex == 0;
        s.format = h.describe() + ", " + channelModeName(h.channelMode);
    }
    ++s.frames;
    if (h.sampleRate == s.sampleRate) s.samples += static_cast<std::uint64_t>(h.samplesPerFrame());
    const std::uint64_t bitrate =
        h.bitrate ? h.bitrate
                  : std::uint64_t{length} * 8 * h.sampleRate / static_cast<std::uint64_t>(h.samplesPerFrame());
    bitrateSum_ += bitrate;
    ++bitrates_[static_cast<std::uint32_t>(bitrate / 1000)];
}

void Analyzer::checkMainData(std::size_t pos, std::size_t length, const FrameHeader& h)
{
    const MainDataResult result = mainData_.feed(data_.data() + pos, length, h);
    granulesChecked_ += static_cast<std::uint64_t>(result.granules);
    const bool damaged = result.damagedGranule >= 0;
    if (!damaged && result.oddGranule < 0) return;
    Repeated& found = damaged ? bitErrors_ : oddPartitions_;
    if (found.count++ > 0) return;
    // The frame's first sample is where the stream has counted up to; a granule is 576 samples.
    const int granule = damaged ? result.damagedGranule : result.oddGranule;
    const double seconds =
        double(report_.stream.samples + 576u * static_cast<unsigned>(granule)) / double(h.sampleRate);
    (damaged ? firstBitErrorSeconds_ : firstOddPartitionSeconds_) = seconds;
    found.first = pos;
    found.firstDetail = damaged ? result.problem : result.oddProblem;
}

void Analyzer::reportBitErrors()
{
    // A granule partitioned against the standard is a bit error where the stream otherwise keeps to it: in a
    // few granules, not as an encoder's habit.
    constexpr std::uint64_t kMaxOddPartitions = 16;
    constexpr std::uint64_t kGranulesPerOddPartition = 10;
    const bool oddAreErrors = oddPartitions_.count > 0 && oddPartitions_.count <= kMaxOddPartitions &&
                              oddPartitions_.count * kGranulesPerOddPartition <= granulesChecked_;
    const std::uint64_t frames = bitErrors_.count + (oddAreErrors ? oddPartitions_.count : 0);
    if (frames == 0) return;
    const bool oddFirst = oddAreErrors && (bitErrors_.count == 0 || oddPartitions_.first < bitErrors_.first);
    const Repeated& first = oddFirst ? oddPartitions_ : bitErrors_;
    add(Severity::Corrupt, "bit-errors", first.first,
        "Bit errors in the audio data at " +
            minutesSeconds(oddFirst ? firstOddPartitionSeconds_ : firstBitErrorSeconds_) + ": " +
            (frames > 1 ? plural(frames, "frame") + " are damaged; in the first, at " : "in the frame at ") +
            at(first.first) + ", " + first.firstDetail + ".");
}

void Analyzer::reportRepeated()
{
    if (crcErrors_.count)
        add(Severity::Corrupt, "crc-mismatch", crcErrors_.first,
            "The CRC of " + plural(crcErrors_.count, "frame") + " (of " + groupDigits(crcChecked_) +
                " protected) does not match its contents; the first at " + at(crcErrors_.first) + ".");
    if (sideInfoErrors_.count)
        add(Severity::Corrupt, "side-info", sideInfoErrors_.first,
            plural(sideInfoErrors_.count, "frame") + " carry impossible Layer III side information; in the first, at " +
                at(sideInfoErrors_.first) + ", " + sideInfoErrors_.firstDetail + ".");
}

void Analyzer::checkVbrHeader()
{
    if (!vbr_) return;
    const StreamSummary& s = report_.stream;
    // Encoders differ on whether the count includes the header frame itself; both are right.
    if (vbr_->frames && *vbr_->frames != s.frames && *vbr_->frames != s.frames + 1) {
        const bool fewer = s.frames < *vbr_->frames;
        add(damaged_ ? Severity::Info : Severity::Suspicious, "vbr-frame-count", vbr_->frameOffset,
            "The " + vbr_->kind + " header at " + at(vbr_->frameOffset) + " counts " + groupDigits(*vbr_->frames) +
                " frames, but the file has " + groupDigits(s.frames) +
                (fewer ? ": part of the song may be missing." : "."));
        return;
    }
    if (vbr_->bytes) {
        const std::uint64_t withHeader = s.audioBytes;  // the header frame is counted in audioBytes
        const std::uint64_t candidates[] = {withHeader, withHeader - vbr_->frameLength, withHeader + begin_,
                                            report_.fileSize};
        if (std::find(std::begin(candidates), std::end(candidates), *vbr_->bytes) == std::end(candidates))
            add(damaged_ ? Severity::Info : Severity::Suspicious, "vbr-byte-count", vbr_->frameOffset,
                "The " + vbr_->kind + " header at " + at(vbr_->frameOffset) + " counts " + groupDigits(*vbr_->bytes) +
                    " bytes of audio, but the frames hold " + groupDigits(withHeader) + ".");
    }
}

namespace {

// ffmpeg (libavformat's MP3 muxer) names its tag "Lavc"/"Lavf" and computes the tag's checksum as if every
// header frame were MPEG-1 stereo: over the frame's first 190 bytes, with the checksum field still zero and
// zeros past the end of a frame shorter than that. In MPEG-1 stereo that is LAME's own range; in mono and at
// MPEG-2 rates the tag sits earlier, so the range takes in the checksum field and what follows the tag.
bool writtenByFfmpeg(const VbrHeader& v)
{
    return v.encoder.starts_with("Lavc") || v.encoder.starts_with("Lavf");
}

std::uint16_t ffmpegTagCrc(const std::uint8_t* frame, std::size_t frameLength, std::size_t tag)
{
    constexpr std::size_t kCovered = 190;
    std::array<std::uint8_t, kCovered> covered{};
    std::copy_n(frame, std::min(frameLength, kCovered), covered.begin());
    for (const std::size_t field : {tag + 34, tag + 35})
        if (field < kCovered) covered[field] = 0;
    return lameCrc(covered.data(), covered.size());
}

}  // namespace

std::pair<std::size_t, std::string> Analyzer::whereAudioIsMissing(std::size_t expectedEnd) const
{
    const StreamSummary& s = report_.stream;
    const std::size_t musicBegin = vbr_->frameOffset + vbr_->frameLength;
    // How much: by the frame count the tag's checksum vouches for, else by the bytes at the frames' average size.
    const double secondsPerFrame = s.frames && s.sampleRate ? double(s.samples) / double(s.frames) / s.sampleRate : 0;
    const std::uint64_t presentBytes = s.audioBytes - vbr_->frameLength;
    double missingFrames = 0;
    if (vbr_->frames && *vbr_->frames > s.frames)
        missingFrames = double(*vbr_->frames - s.frames);
    else if (s.frames && presentBytes)
        missingFrames = double(expectedEnd - streamEnd_) * double(s.frames) / double(presentBytes);
    char amount[64];
    const double seconds = missingFrames * secondsPerFrame;
    if (seconds < 0.05)
        std::snprintf(amount, sizeof amount, "less than 0.1 s of audio is missing");
    else
        std::snprintf(amount, sizeof amount, "about %.1f s of audio is missing", seconds);

    const auto cut = std::find_if(report_.findings.begin(), report_.findings.end(),
                                  [](const Finding& f) { return f.kind == "truncated-frame"; });
    // The file stops inside a frame that would end exactly where the encoder's audio ended: only that frame's end
    // is gone, and every byte before it is there (had frames gone missing before it, it would end short of that).
    if (cut != report_.findings.end()) {
        const auto h = headerAt(static_cast<std::size_t>(cut->offset));
        if (h && h->length && static_cast<std::size_t>(cut->offset) + h->length == expectedEnd)
            return {streamEnd_, "the end of the song is missing."};
    }
    const MissingAudio place = locateMissingAudio(data_, musicBegin, s.audioEnd, freeUnpadded_);
    if (place.place == MissingAudio::Place::Start)
        return {place.offset, std::string(amount) +
                                  " at the start (0:00): the first frame fetches data from frames before it, which "
                                  "are gone."};
    if (place.place == MissingAudio::Place::Inside)
        return {place.offset, std::string(amount) + " at " +
                                  minutesSeconds(s.sampleRate ? double(place.samplesBefore) / s.sampleRate : 0) +
                                  ": the bit reservoir breaks at the frame at " + at(place.offset) +
                                  ", so frames just before it are gone."};
    if (cut != report_.findings.end())
        return {streamEnd_, std::string(amount) +
                                ". The file stops inside a frame, so the end is gone; whether that is all that is "
                                "missing cannot be told."};
    return {streamEnd_, std::string(amount) +
                            ", and the frames do not show from where (the end, or whole frames "
                            "from anywhere)."};
}

void Analyzer::checkLameTag()
{
    if (!vbr_ || !vbr_->hasLameTag) return;
    const std::uint8_t* frame = data_.data() + vbr_->frameOffset;
    const std::size_t tag = vbr_->fieldOffset;
    const std::uint16_t storedTagCrc = be16(frame + tag + 34);
    const bool tagCrcMatches = storedTagCrc == lameCrc(frame, tag + 34) ||
                               (writtenByFfmpeg(*vbr_) && storedTagCrc == ffmpegTagCrc(frame, vbr_->frameLength, tag));
    if (!tagCrcMatches) {
        add(Severity::Corrupt, "lame-tag-crc", vbr_->frameOffset,
            "The " + vbr_->encoder + " tag at " + at(vbr_->frameOffset) + " is damaged: its checksum does not match.");
        return;  // its music length and checksum cannot be trusted
    }
    if (lostSync_) return;  // the broken stream is reported already; length and checksum would only repeat it
    // Music length counts the header frame and all audio frames; MusicCRC covers the audio frames only.
    const std::uint64_t musicLength = be32(frame + tag + 28);
    const std::uint16_t storedMusicCrc = be16(frame + tag + 32);
    const std::size_t musicBegin = vbr_->frameOffset + vbr_->frameLength;
    if (musicLength < vbr_->frameLength) return;  // not filled in (streamed encodes leave it 0)
    const std::uint64_t expectedEnd = vbr_->frameOffset + musicLength;
    const std::size_t actualEnd = streamEnd_;
    if (expectedEnd > actualEnd) {
        const auto [offset, where] = whereAudioIsMissing(static_cast<std::size_t>(expectedEnd));
        add(Severity::Corrupt, "lame-length", offset,
            "The encoder wrote " + groupDigits(musicLength) + " bytes of audio, but the file holds only " +
                groupDigits(actualEnd - vbr_->frameOffset) + ": " + where);
        return;
    }
    if (expectedEnd < actualEnd && !secondHeader_) {
        add(Severity::Corrupt, "appended-audio", static_cast<std::size_t>(expectedEnd),
            groupDigits(actualEnd - expectedEnd) + " bytes of frames follow the end the encoder recorded, at " +
                at(static_cast<std::size_t>(expectedEnd)) + ": audio from elsewhere was appended.");
    }
    advanceMusicCrc(static_cast<std::size_t>(expectedEnd));
    if (musicCrc_ == storedMusicCrc) return;
    const Bytes music = data_.subspan(musicBegin, static_cast<std::size_t>(expectedEnd) - musicBegin);
    if (const auto shift = findGainShift(music, freeUnpadded_, musicCrc_, storedMusicCrc)) {
        char decibels[16];
        std::snprintf(decibels, sizeof decibels, "%+.1f", *shift * kDecibelsPerGainStep);
        add(Severity::Info, "volume-changed", vbr_->frameOffset,
            std::string("The volume was changed by ") + decibels +
                " dB with a gain tool; the audio is otherwise as encoded.");
        return;
    }
    if (tags_.mp3GainEdited) {
        add(Severity::Info, "music-crc-mp3gain", vbr_->frameOffset,
            "MP3Gain changed the frames' volume after encoding, so the encoder's audio checksum no longer applies.");
        return;
    }
    add(Severity::Corrupt, "music-crc", musicBegin,
        "The audio data was changed after encoding: its checksum (MusicCRC) does not match the one the encoder "
        "wrote (a volume tool that keeps no undo record causes this too).");
}

bool Analyzer::classifyWithoutAudio()
{
    // No run of MPEG frames: say what the file is instead.
    if (data_.empty()) {
        add(Severity::Fake, "empty", std::int64_t{-1}, "The file is empty.");
        return true;
    }
    for (std::size_t pos : {std::size_t{0}, begin_}) {
        if (const auto foreign = identifyForeign(data_, pos); foreign && !foreign->mpegInside) {
            add(Severity::Fake, "not-mp3", pos, "This is " + foreign->name + ", not an MP3.");
            return true;
        }
    }
    if (const auto h = headerAt(begin_); h && h->length > end_ - begin_) {
        add(Severity::Corrupt, "truncated-frame", begin_,
            "The file stops inside its first frame, at " + at(begin_) + ": there is almost no audio.");
        return true;
    }
    const bool tagCutShort = std::any_of(report_.findings.begin(), report_.findings.end(),
                                         [](const Finding& f) { return f.kind == "id3v2-past-end"; });
    if (tagCutShort) return true;  // the tag swallowed the rest of the file: damage, already reported
    if (begin_ >= end_ || allZero(data_, begin_, end_)) {
        if (!tags_.tags.empty()) {
            add(Severity::Fake, "tag-only", begin_,
                "The file holds only " + withArticle(tags_.tags.front().name) + " tag and no audio.");
        } else {
            add(Severity::Fake, "zeros", std::int64_t{-1}, "The file holds only zero bytes.");
        }
        return true;
    }
    add(Severity::Fake, "no-audio", begin_, "No MPEG audio was found in the file.");
    return true;
}

void Analyzer::checkPaddedDecoy()
{
    // A short clip blown up to the size of a song with filler: count what is neither audio nor tag content. A
    // tag frame counts as filler too when it is a "picture" that holds no image, or when one frame alone is far
    // bigger than the audio: no cover, lyrics or private data of a real song outweighs the song.
    const std::uint64_t audio = report_.stream.audioBytes;
    std::uint64_t filler = report_.fileSize - std::min(report_.fileSize, audio);
    std::uint64_t fillerFrames = 0;
    const LargeFrame* largest = nullptr;
    for (const TagSpan& tag : tags_.tags) {
        filler -= std::min<std::uint64_t>(filler, tag.paddingBegin - tag.begin);
        for (const LargeFrame& frame : tag.largeFrames) {
            if (!frame.notAnImage && frame.size <= kFillerFactor * audio) continue;
            fillerFrames += frame.size;
            if (!largest || frame.size > largest->size) largest = &frame;
        }
    }
    filler += fillerFrames;
    constexpr std::uint64_t kMinFiller = 1 << 20;
    if (filler <= kMinFiller || filler <= kFillerFactor * audio) return;
    std::string what = "the rest is filler";
    if (largest)
        what += std::string(" (") + (largest->notAnImage ? "a picture frame that holds no image, " : "") + "a " +
                std::to_string(largest->size / 1024) + " KB " + largest->id + " frame in the tag)";
    add(Severity::Fake, "padded", largest ? static_cast<std::int64_t>(largest->begin) : std::int64_t{-1},
        "Only " + minutesSeconds(report_.stream.seconds()) + " of audio (" + std::to_string(audio / 1024) +
            " KB) in a " + std::to_string(report_.fileSize / 1024) + " KB file: " + what + ".");
}

void Analyzer::checkShortClip()
{
    // A whole, undamaged stream of a few seconds under a song's name is most likely a preview. Real songs are
    // longer; jingles and sound effects are not what people download as songs, so this is only suspicious.
    const bool damagedOrFake = std::any_of(report_.findings.begin(), report_.findings.end(),
                                           [](const Finding& f) { return f.severity >= Severity::Corrupt; });
    const double seconds = report_.stream.seconds();
    if (damagedOrFake || seconds <= 0 || seconds >= kShortClipSeconds) return;
    add(Severity::Suspicious, "short-clip", std::int64_t{-1},
        "Only " + std::to_string(std::lround(std::max(1.0, seconds))) +
            " seconds of audio: a preview or a clip, not a whole song.");
}

void Analyzer::summarise()
{
    StreamSummary& s = report_.stream;
    if (!bitrates_.empty() && s.frames) {
        const std::string average = std::to_string(bitrateSum_ / s.frames / 1000);
        if (s.freeFormat) {
            s.format += ", free format ~" + average + " kbit/s";
        } else if (bitrates_.size() == 1) {
            s.format += ", " + std::to_string(bitrates_.begin()->first) + " kbit/s";
        } else {
            s.format += ", VBR ~" + average + " kbit/s";
        }
    }
    // The heaviest finding comes first: it is the reason for the verdict. Equals keep the order of the file.
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.severity > b.severity; });
    const Severity worst = report_.findings.empty() ? Severity::Info : report_.findings.front().severity;
    report_.verdict = worst == Severity::Info ? Verdict::Ok : static_cast<Verdict>(static_cast<int>(worst));
}

Report& Analyzer::interrupted()
{
    // What was found so far; analyzeFile replaces it when the file changed, and reports a stop as a failure.
    report_.stopped = interruption_.stopped();
    summarise();
    return report_;
}

Report Analyzer::run()
{
    report_.fileSize = data_.size();
    if (interruption_.reached(Stage::Structure, 0)) return interrupted();
    tags_ = findTags(data_, report_.findings);
    begin_ = tags_.audioBegin;
    end_ = tags_.audioEnd;

    walkFrames();
    if (interruption_.now()) return interrupted();
    if (!anyFrame_) {
        classifyWithoutAudio();
        summarise();
        return report_;
    }
    for (std::size_t pos : {std::size_t{0}, begin_}) {
        const auto foreign = identifyForeign(data_, pos);
        if (!foreign || firstFrame_ == begin_) continue;
        if (foreign->mpegInside) {
            add(Severity::Suspicious, "wav-wrapper", pos,
                "This is " + foreign->name + "; some players will not play it.");
        } else {
            report_.findings.clear();
            add(Severity::Fake, "not-mp3", pos, "This is " + foreign->name + ", not an MP3.");
            summarise();
            return report_;
        }
        break;
    }
    if (streamEnd_ < end_) {
        const std::size_t count = end_ - streamEnd_;
        if (allZero(data_, streamEnd_, end_) && count < 65536) {
            add(Severity::Info, "padding-after-audio", streamEnd_,
                plural(count, "zero byte") + " follow the last frame.");
        } else {
            add(Severity::Suspicious, "junk-after-audio", streamEnd_,
                plural(count, "byte") + " of unknown data follow the last frame, at " + at(streamEnd_) + ".");
        }
    }
    if (breaks_ > kMaxBreaksReported)
        add(Severity::Corrupt, "sync-loss", std::int64_t{-1},
            "Sync is lost in " + std::to_string(breaks_ - kMaxBreaksReported) + " more places after those listed.");
    reportRepeated();
    checkVbrHeader();
    checkLameTag();
    reportBitErrors();  // after the checksums: a file that carries them is judged by them first
    if (report_.stream.frames == 0 && vbr_) {
        add(Severity::Fake, "no-audio", firstFrame_, "The file holds only an encoder header frame and no audio.");
    }
    checkPaddedDecoy();
    if (options_.deep && report_.stream.frames > 0) {
        report_.decoded = true;
        const std::size_t from = report_.stream.audioBegin;
        examineDecodedAudio(data_.subspan(from, streamEnd_ - from), from, report_, interruption_);
        if (interruption_.now()) return interrupted();
    }
    checkShortClip();
    summarise();
    return report_;
}

}  // namespace

Report analyzeBytes(std::span<const std::uint8_t> bytes, const Options& options)
{
    return Analyzer(bytes, options).run();
}

bool analyzeFile(const std::filesystem::path& path, const Options& options, Report& report, std::string& error)
{
    MappedFile file;
    if (!file.open(path, error)) return false;
    report = analyzeBytes(file.bytes(), options);
    if (report.stopped) {
        error = "stopped";
        return false;
    }
    if (const std::string change = file.changeSinceOpened(path); !change.empty()) {
        // What the check found came from bytes that were changing: a cut-off end, a tag half rewritten. None of
        // it can be trusted, so the change alone is reported; it is not a verdict on the file, only a reason to
        // check it again once nothing writes to it.
        report.findings = {
            {Severity::Suspicious, "changed", -1,
             "The file changed while it was being checked: " + change + ". Check it again once nothing writes to it."}};
        report.verdict = Verdict::Suspicious;
    }
    return true;
}

}  // namespace quindle
