// The encoder's header frame against the stream: the Xing/VBRI counts, the LAME tag's checksum, music length
// and MusicCRC, and where audio went missing when the stream is shorter than the encoder wrote it.

#include <algorithm>
#include <cstdio>

#include "core/check/AnalyzerState.h"
#include "core/detectors/GainShift.h"
#include "core/mpeg/MissingAudio.h"
#include "core/report/FindingKinds.h"
#include "core/report/Wording.h"

namespace quindle::detail {

void Analyzer::checkVbrHeader()
{
    if (!vbr_) return;
    const StreamSummary& s = report_.stream;
    // Encoders differ on whether the count includes the header frame itself; both are right.
    if (vbr_->frames && *vbr_->frames != s.frames && *vbr_->frames != s.frames + 1) {
        const bool fewer = s.frames < *vbr_->frames;
        add(damaged_ ? Severity::Info : Severity::Suspicious, kind::VbrFrameCount, vbr_->frameOffset,
            "The " + vbr_->kind + " header at " + atByte(vbr_->frameOffset) + " counts " + groupDigits(*vbr_->frames) +
                " frames, but the file has " + groupDigits(s.frames) +
                (fewer ? ": part of the song may be missing." : "."));
        return;
    }
    if (vbr_->bytes) {
        const std::uint64_t withHeader = s.audioBytes;  // the header frame is counted in audioBytes
        const std::uint64_t candidates[] = {withHeader, withHeader - vbr_->frameLength, withHeader + begin_,
                                            report_.fileSize};
        if (std::find(std::begin(candidates), std::end(candidates), *vbr_->bytes) == std::end(candidates))
            add(damaged_ ? Severity::Info : Severity::Suspicious, kind::VbrByteCount, vbr_->frameOffset,
                "The " + vbr_->kind + " header at " + atByte(vbr_->frameOffset) + " counts " +
                    groupDigits(*vbr_->bytes) + " bytes of audio, but the frames hold " + groupDigits(withHeader) +
                    ".");
    }
}

// Whether the stream's end shows that it was cut off: a last frame cut short, zeros (or a hole) where it should
// go on, or Xing counts that agree with the frames that are left while the LAME tag's music length, under its
// own intact checksum, counts more. An encoder writes the two together; only a repair that found the end cut
// off sets the counts to what is left and keeps the encoder's length, so that players show the true length and
// the check can still tell what is missing.
bool Analyzer::endIsCut() const
{
    if (hasFinding(report_, kind::TruncatedFrame) || cutByZerosAt_) return true;
    if (zeroTail_ <= streamEnd_ && streamEnd_ < end_) return true;
    const StreamSummary& s = report_.stream;
    if (!vbr_ || !vbr_->frames || (*vbr_->frames != s.frames && *vbr_->frames != s.frames + 1) ||
        (vbr_->bytes && *vbr_->bytes != s.audioBytes))
        return false;
    // A MusicCRC that is the checksum of the audio there is says that the audio is whole, and only the music
    // length is wrong.
    const std::uint8_t* frame = data_.data() + vbr_->frameOffset;
    const std::size_t musicBegin = vbr_->frameOffset + vbr_->frameLength;
    return !vbr_->hasLameTag ||
           lameCrc(data_.data() + musicBegin, streamEnd_ - musicBegin) != be16(frame + vbr_->fieldOffset + 32);
}

namespace {

// 0.4 -> "0.40 s", 42 -> "0:42": short losses in hundredths (a frame is about 0.03 s), the rest as a player shows a
// length.
std::string lengthText(double seconds)
{
    if (seconds >= 1) return minutesSeconds(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

}  // namespace

// "The last 0:42 of 3:45 are missing (the download stopped at 81%)": the whole length from the encoder's frame
// count when it gives one, else from its music length at the average size of the frames that are there.
std::string Analyzer::missingEnd(std::uint64_t musicLength, std::size_t expectedEnd) const
{
    const StreamSummary& s = report_.stream;
    const std::size_t musicBegin = vbr_->frameOffset + vbr_->frameLength;
    const double present = s.seconds();
    double whole = present;
    if (vbr_->frames && *vbr_->frames > s.frames && s.frames)
        whole = present * double(*vbr_->frames) / double(s.frames);
    else if (s.audioEnd > musicBegin)
        whole = present * double(expectedEnd - musicBegin) / double(s.audioEnd - musicBegin);
    const auto percent = static_cast<unsigned>(100.0 * double(streamEnd_ - vbr_->frameOffset) / double(musicLength));
    return "The last " + lengthText(whole - present) + " of " + minutesSeconds(whole) +
           " are missing (the download stopped at " + std::to_string(percent) + "%)";
}

Analyzer::MissingPlace Analyzer::whereAudioIsMissing(std::size_t expectedEnd) const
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
                                  [](const Finding& f) { return f.kind == kind::TruncatedFrame; });
    // The file stops inside a frame that would end exactly where the encoder's audio ended: only that frame's end
    // is gone, and every byte before it is there (had frames gone missing before it, it would end short of that).
    if (cut != report_.findings.end()) {
        const auto h = headerAt(static_cast<std::size_t>(cut->offset));
        if (h && h->length && static_cast<std::size_t>(cut->offset) + h->length == expectedEnd)
            return {streamEnd_, "the end of the song is missing.", true};
    }
    const MissingAudio place = locateMissingAudio(data_, musicBegin, s.audioEnd, freeUnpadded_);
    if (place.place == MissingAudio::Place::Start)
        return {place.offset, std::string(amount) + " at the start (0:00).", true};
    if (place.place == MissingAudio::Place::Inside)
        return {place.offset,
                std::string(amount) + " at " +
                    minutesSeconds(s.sampleRate ? double(place.samplesBefore) / s.sampleRate : 0) +
                    ": the bit reservoir breaks at the frame at " + atByte(place.offset) +
                    ", so frames just before it are gone.",
                false};
    // Nothing in the frames shows a place inside: when the end shows it was cut off, that is where the rest went.
    if (endIsCut()) return {streamEnd_, std::string(amount) + " at the end.", true};
    return {streamEnd_,
            std::string(amount) +
                ", and the frames do not show from where (the end, or whole frames "
                "from anywhere).",
            false};
}

// A stream cut from a longer one: its first frame draws on the bit reservoir, which every encoder starts empty.
// With a LAME tag the encoder's music length tells this too, and says how much (checkLameTag).
void Analyzer::checkStart()
{
    if (!firstAudioFrame_ || firstMainDataBegin_ == 0 || hasFinding(report_, kind::LameLength)) return;
    if (vbr_) return;  // a header frame before it: the start is the encoder's own, whatever its first frame does
    add(Severity::Incomplete, kind::StartMissing, *firstAudioFrame_,
        "The start is missing: the first frame needs " + plural(firstMainDataBegin_, "byte") +
            " of frames that are not there.");
}

void Analyzer::checkLameTag()
{
    if (!vbr_ || !vbr_->hasLameTag) return;
    const std::uint8_t* frame = data_.data() + vbr_->frameOffset;
    const std::size_t tag = vbr_->fieldOffset;
    if (!lameTagCrcMatches(frame, *vbr_)) {
        add(Severity::Corrupt, kind::LameTagCrc, vbr_->frameOffset,
            "The " + vbr_->encoder + " tag at " + atByte(vbr_->frameOffset) +
                " is damaged: its checksum does not match.");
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
        const MissingPlace missing = whereAudioIsMissing(static_cast<std::size_t>(expectedEnd));
        const std::string counts = "the encoder wrote " + groupDigits(musicLength) +
                                   " bytes of audio, but the file holds only " +
                                   groupDigits(actualEnd - vbr_->frameOffset);
        if (!missing.atEdge) {
            add(Severity::Corrupt, kind::LameLength, missing.offset, "T" + counts.substr(1) + ": " + missing.text);
            return;
        }
        const bool atStart = missing.offset != streamEnd_;
        std::string text = atStart
                               ? "The start is missing: the first frame needs " + plural(firstMainDataBegin_, "byte") +
                                     " of frames that are not there; " + counts + " (" +
                                     missing.text.substr(0, missing.text.find(" at")) + ")."
                               : missingEnd(musicLength, static_cast<std::size_t>(expectedEnd)) + ": " + counts + ".";
        // The encoder's record says best what is gone: it leads the findings of the cut-off end it explains.
        report_.findings.insert(report_.findings.begin(), {Severity::Incomplete, kind::LameLength,
                                                           static_cast<std::int64_t>(missing.offset), std::move(text)});
        return;
    }
    if (expectedEnd < actualEnd && !secondHeader_) {
        add(Severity::Corrupt, kind::AppendedAudio, static_cast<std::size_t>(expectedEnd),
            groupDigits(actualEnd - expectedEnd) + " bytes of frames follow the end the encoder recorded, at " +
                atByte(static_cast<std::size_t>(expectedEnd)) + ": audio from elsewhere was appended.");
    }
    advanceMusicCrc(static_cast<std::size_t>(expectedEnd));
    if (musicCrc_ == storedMusicCrc) return;
    const Bytes music = data_.subspan(musicBegin, static_cast<std::size_t>(expectedEnd) - musicBegin);
    if (const auto shift = findGainShift(music, freeUnpadded_, musicCrc_, storedMusicCrc)) {
        char decibels[16];
        std::snprintf(decibels, sizeof decibels, "%+.1f", *shift * kDecibelsPerGainStep);
        add(Severity::Info, kind::VolumeChanged, vbr_->frameOffset,
            std::string("The volume was changed by ") + decibels +
                " dB with a gain tool; the audio is otherwise as encoded.");
        return;
    }
    if (tags_.mp3GainEdited) {
        add(Severity::Info, kind::MusicCrcMp3Gain, vbr_->frameOffset,
            "MP3Gain changed the frames' volume after encoding, so the encoder's audio checksum no longer applies.");
        return;
    }
    add(Severity::Corrupt, kind::MusicCrc, musicBegin,
        "The audio data was changed after encoding: its checksum (MusicCRC) does not match the one the encoder "
        "wrote (a volume tool that keeps no undo record causes this too).");
}

}  // namespace quindle::detail
