// The walk from frame to frame: where sync is lost and found again, frames cut short, a second file joined on,
// and what each frame carries (CRC, side information, main data under --deep).

#include <algorithm>

#include "core/check/AnalyzerState.h"
#include "core/report/FindingKinds.h"
#include "core/report/Wording.h"

namespace quindle::detail {

namespace {

std::string withChannels(const FrameHeader& h)
{
    return h.describe() + (h.channelMode == 3 ? ", mono" : ", stereo");
}

}  // namespace

void Analyzer::reportGap(std::size_t from, std::size_t to, bool leading)
{
    const std::size_t count = to - from;
    const bool zeros = allZero(data_, from, to);
    if (leading) {
        // Zero padding after a tag is left by many taggers and harms nothing.
        if (zeros && !tags_.tags.empty()) {
            add(Severity::Info, kind::PaddingBeforeAudio, from,
                plural(count, "zero byte") + " lie between the tag and the first frame.");
            return;
        }
        add(Severity::Suspicious, kind::JunkBeforeAudio, from,
            plural(count, "byte") + " of unknown data at " + atByte(from) + " come before the first frame.");
        return;
    }
    if (++breaks_ > kMaxBreaksReported) return;  // counted, and summed up at the end
    // Zeros are named as zeros: a block a download never wrote is no garbage.
    const auto zeroBytes = static_cast<std::size_t>(std::count(data_.begin() + static_cast<std::ptrdiff_t>(from),
                                                               data_.begin() + static_cast<std::ptrdiff_t>(to), 0));
    const std::string what = zeros                    ? " of zeros"
                             : zeroBytes * 2 >= count ? ", " + groupDigits(zeroBytes) + " of them zeros,"
                                                      : " of garbage";
    add(Severity::Corrupt, kind::SyncLoss, from,
        "Lost sync: " + plural(count, "byte") + what + " at " + atByte(from) + " between frames.");
}

// A download that stopped in a file its client had made at full size leaves zeros (or a hole, which reads as
// zeros) where the rest of the stream should be. The zeros have cut off the frame they begin in when they go on
// past its end, where the next frame would be, and cover two bytes or more of its own main data (what
// part2_3_length claims beyond the bytes it draws from the frames before it). A whole last frame may end in a few
// zero bytes of its own (an encoder's stuffing bits), and a tagger may pad the file with zeros, but the two
// together with the zeros reaching into the data are what a cut looks like; anything less proves nothing and
// stays padding.
bool Analyzer::cutByZeros(std::size_t pos, std::size_t length, const FrameHeader& h) const
{
    if (zeroTail_ >= end_ || zeroTail_ <= pos || zeroTail_ >= pos + length || pos + length >= end_ || h.layer != 3)
        return false;
    const std::size_t headerBytes = layer3HeaderBytes(h);
    const SideInfo info = parseSideInfo(data_.data() + pos, length, h);
    if (!info.problem.empty()) return zeroTail_ < pos + headerBytes;
    const std::uint64_t dataBytes = (std::uint64_t{info.part23Bits} + 7) / 8;
    const std::uint64_t ownEnd =
        pos + headerBytes + (dataBytes > info.mainDataBegin ? dataBytes - info.mainDataBegin : 0);
    return ownEnd >= zeroTail_ + 2;
}

// The few bytes of a frame's header that the zeros left, after the last whole frame.
bool Analyzer::headerCutByZeros(std::size_t pos) const
{
    if (pos >= zeroTail_ || zeroTail_ >= end_ || zeroTail_ - pos >= 4) return false;
    return data_[pos] == 0xFF && (zeroTail_ - pos < 2 || (data_[pos + 1] & 0xE0) == 0xE0);
}

void Analyzer::reportUnwrittenEnd(std::size_t pos)
{
    damaged_ = true;
    cutByZerosAt_ = pos;
    add(Severity::Incomplete, kind::UnwrittenEnd, pos,
        "The end is missing: the file ends in " + plural(end_ - zeroTail_, "zero byte") +
            " where its audio should be (space a download set aside and never filled), and they cut off the frame "
            "at " +
            atByte(pos) + ".");
}

void Analyzer::walkFrames()
{
    zeroTail_ = end_;
    while (zeroTail_ > begin_ && data_[zeroTail_ - 1] == 0) --zeroTail_;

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
        streamKey_ = stream.key;
        if (const auto h = matchingHeaderAt(pos, stream)) {
            const std::size_t length = lengthOf(*h, stream);
            if (length > end_ - pos) {
                damaged_ = true;
                add(Severity::Incomplete, kind::TruncatedFrame, pos,
                    "The end is missing: the last frame, at " + atByte(pos) + ", is cut short: it has " +
                        groupDigits(end_ - pos) + " of its " + groupDigits(length) + " bytes.");
                streamEnd_ = end_;
                return;
            }
            if (cutByZeros(pos, length, *h)) {
                reportUnwrittenEnd(pos);
                streamEnd_ = pos;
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
                add(Severity::Corrupt, kind::CutFrame, lastFrameStart_,
                    "The frame at " + atByte(lastFrameStart_) + " is cut short: the next frame starts after " +
                        groupDigits(found - lastFrameStart_) + " of its " + groupDigits(lastFrameLength_) + " bytes.");
            report_.stream.audioBytes -= pos - found;
        } else if (found > pos) {
            reportGap(pos, found, false);
        }
        if (newStream.key != stream.key) {
            add(Severity::Corrupt, kind::FormatChange, found,
                "The stream changes from " + withChannels(stream.first) + " to " + withChannels(newStream.first) +
                    " at " + atByte(found) + ": two files seem to be joined.");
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
    const std::size_t headerBytes = layer3HeaderBytes(h);
    // Its main data cannot take more than the frame's own bytes and all those it says it fetches from before.
    return length < headerBytes || info.part23Bits > (std::uint64_t{info.mainDataBegin} + length - headerBytes) * 8;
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
        vbr_ = readVbrHeader(data_, pos, length, h);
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
    } else if (!secondHeader_ && h.layer == 3 && readVbrHeader(data_, pos, length, h)) {
        // Encoders write this frame only at the start: another one inside means another file begins here.
        secondHeader_ = pos;
        add(Severity::Corrupt, kind::Joined, pos,
            "A second encoder header frame at " + atByte(pos) + " starts another file: two files were joined.");
    }
    if (options_.deep && h.layer == 3) {
        const SideInfo info = parseSideInfo(data_.data() + pos, length, h);
        std::string problem = info.problem;
        const std::size_t headerBytes = layer3HeaderBytes(h);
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
    if (s.frames == 0 && !firstAudioFrame_) {
        firstAudioFrame_ = pos;
        if (h.layer == 3) {
            const SideInfo info = parseSideInfo(data_.data() + pos, length, h);
            if (info.problem.empty()) firstMainDataBegin_ = info.mainDataBegin;
        }
    }
    if (firstChannelMode_ < 0) {
        firstChannelMode_ = h.channelMode;
        s.sampleRate = h.sampleRate;
        s.freeFormat = h.bitrateIndex == 0;
        s.format = h.describe() + ", " + channelModeName(h.channelMode);
        s.layer = h.layer;
        s.channelMode = h.channelMode;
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
    add(Severity::Corrupt, kind::BitErrors, first.first,
        "Bit errors in the audio data at " +
            minutesSeconds(oddFirst ? firstOddPartitionSeconds_ : firstBitErrorSeconds_) + ": " +
            (frames > 1 ? plural(frames, "frame") + " are damaged; in the first, at " : "in the frame at ") +
            atByte(first.first) + ", " + first.firstDetail + ".");
}

void Analyzer::reportRepeated()
{
    if (crcErrors_.count)
        add(Severity::Corrupt, kind::CrcMismatch, crcErrors_.first,
            "The CRC of " + plural(crcErrors_.count, "frame") + " (of " + groupDigits(crcChecked_) +
                " protected) does not match its contents; the first at " + atByte(crcErrors_.first) + ".");
    if (sideInfoErrors_.count)
        add(Severity::Corrupt, kind::SideInfo, sideInfoErrors_.first,
            plural(sideInfoErrors_.count, "frame") + " carry impossible Layer III side information; in the first, at " +
                atByte(sideInfoErrors_.first) + ", " + sideInfoErrors_.firstDetail + ".");
}

}  // namespace quindle::detail
