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
                " frames, but the file has " + plural(s.frames, "frame") +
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
                    plural(*vbr_->bytes, "byte") + " of audio, but the frames hold " + groupDigits(withHeader) + ".");
    }
}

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
                                  [](const Finding& f) { return f.kind == kind::TruncatedFrame; });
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
                                  ": the bit reservoir breaks at the frame at " + atByte(place.offset) +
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
        const auto [offset, where] = whereAudioIsMissing(static_cast<std::size_t>(expectedEnd));
        add(Severity::Corrupt, kind::LameLength, offset,
            "The encoder wrote " + plural(musicLength, "byte") + " of audio, but the file holds only " +
                groupDigits(actualEnd - vbr_->frameOffset) + ": " + where);
        return;
    }
    if (expectedEnd < actualEnd && !secondHeader_) {
        add(Severity::Corrupt, kind::AppendedAudio, static_cast<std::size_t>(expectedEnd),
            plural(actualEnd - expectedEnd, "byte") + " of frames follow the end the encoder recorded, at " +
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
