// Files that hold no audio, say what they are instead; files built to look like songs (a clip blown up with
// filler) and clips too short to be one.

#include <algorithm>
#include <cmath>

#include "core/check/AnalyzerState.h"
#include "core/input/Magic.h"
#include "core/report/FindingKinds.h"
#include "core/report/Wording.h"

namespace quindle::detail {

bool Analyzer::classifyWithoutAudio()
{
    // No run of MPEG frames: say what the file is instead.
    if (data_.empty()) {
        add(Severity::Fake, kind::Empty, std::int64_t{-1}, "The file is empty.");
        return true;
    }
    for (std::size_t pos : {std::size_t{0}, begin_}) {
        if (const auto foreign = identifyForeign(data_, pos); foreign && !foreign->mpegInside) {
            add(Severity::Fake, kind::NotMp3, pos, "This is " + foreign->name + ", not an MP3.");
            return true;
        }
    }
    if (const auto h = headerAt(begin_); h && h->length > end_ - begin_) {
        add(Severity::Corrupt, kind::TruncatedFrame, begin_,
            "The file stops inside its first frame, at " + atByte(begin_) + ": there is almost no audio.");
        return true;
    }
    const bool tagCutShort = std::any_of(report_.findings.begin(), report_.findings.end(),
                                         [](const Finding& f) { return f.kind == kind::Id3v2PastEnd; });
    if (tagCutShort) return true;  // the tag swallowed the rest of the file: damage, already reported
    if (begin_ >= end_ || allZero(data_, begin_, end_)) {
        if (!tags_.tags.empty()) {
            add(Severity::Fake, kind::TagOnly, begin_,
                "The file holds only " + withArticle(tags_.tags.front().name) + " tag and no audio.");
        } else {
            add(Severity::Fake, kind::Zeros, std::int64_t{-1}, "The file holds only zero bytes.");
        }
        return true;
    }
    add(Severity::Fake, kind::NoAudio, begin_, "No MPEG audio was found in the file.");
    return true;
}

void Analyzer::checkPaddedDecoy()
{
    // A short clip blown up to the size of a song with filler: count what is neither audio nor tag content. A
    // picture whose image parses to its end is content, however large: a cover is judged by its bytes, not by
    // how it compares with the song; only the frame's bytes after the image are filler. Any other large tag
    // frame counts as filler when it is a "picture" that holds no image, or when one frame alone is far bigger
    // than the audio: no lyrics or private data of a real song outweighs the song.
    const std::uint64_t audio = report_.stream.audioBytes;
    std::uint64_t filler = report_.fileSize - std::min(report_.fileSize, audio);
    std::uint64_t fillerFrames = 0;
    const LargeFrame* largest = nullptr;
    std::uint64_t largestFiller = 0;
    for (const TagSpan& tag : tags_.tags) {
        filler -= std::min<std::uint64_t>(filler, tag.paddingBegin - tag.begin);
        for (const LargeFrame& frame : tag.largeFrames) {
            std::uint64_t unused = frame.size;
            if (frame.bytesAfterImage)
                unused = *frame.bytesAfterImage;
            else if (!frame.notAnImage && frame.size <= kFillerFactor * audio)
                unused = 0;
            if (unused == 0) continue;
            fillerFrames += unused;
            if (unused > largestFiller) largest = &frame, largestFiller = unused;
        }
    }
    filler += fillerFrames;
    constexpr std::uint64_t kMinFiller = 1 << 20;
    if (filler <= kMinFiller || filler <= kFillerFactor * audio) return;
    std::string what = "the rest is filler";
    if (largest && largest->bytesAfterImage)
        what += " (" + std::to_string(largestFiller / 1024) + " KB after the picture in a " +
                std::to_string(largest->size / 1024) + " KB " + largest->id + " frame of the tag)";
    else if (largest)
        what += std::string(" (") + (largest->notAnImage ? "a picture frame that holds no image, " : "") + "a " +
                std::to_string(largest->size / 1024) + " KiB " + largest->id + " frame in the tag)";
    add(Severity::Fake, kind::Padded, largest ? static_cast<std::int64_t>(largest->begin) : std::int64_t{-1},
        "Only " + minutesSeconds(report_.stream.seconds()) + " of audio (" + std::to_string(audio / 1024) +
            " KiB) in a " + std::to_string(report_.fileSize / 1024) + " KiB file: " + what + ".");
}

void Analyzer::checkShortClip()
{
    // A whole, undamaged stream of a few seconds under a song's name is most likely a preview. Real songs are
    // longer; jingles and sound effects are not what people download as songs, so this is only suspicious.
    const bool damagedOrFake = std::any_of(report_.findings.begin(), report_.findings.end(),
                                           [](const Finding& f) { return f.severity >= Severity::Corrupt; });
    const double seconds = report_.stream.seconds();
    if (damagedOrFake || seconds <= 0 || seconds >= kShortClipSeconds) return;
    add(Severity::Suspicious, kind::ShortClip, std::int64_t{-1},
        "Only " + plural(std::uint64_t(std::lround(std::max(1.0, seconds))), "second") +
            " of audio: a preview or a clip, not a whole song.");
}

}  // namespace quindle::detail
