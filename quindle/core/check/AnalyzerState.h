#pragma once
// The check of one file's bytes, shared by the files that each do one of its jobs: StreamSync.cpp (locking on
// to a run of frames), FrameWalk.cpp (from frame to frame), EncoderHeader.cpp (the Xing/VBRI header and LAME
// tag against the stream), Decoys.cpp (files without audio, padded decoys, short clips) and Analyzer.cpp (the
// order of it all, and the verdict). Private to the check: other code uses Analyzer.h.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/check/Analyzer.h"
#include "core/check/Interruption.h"
#include "core/input/Bytes.h"
#include "core/mpeg/Crc16.h"
#include "core/mpeg/FrameChain.h"
#include "core/mpeg/FrameChecks.h"
#include "core/mpeg/GranuleCheck.h"
#include "core/mpeg/MpegHeader.h"
#include "core/tags/Tags.h"

namespace quindle::detail {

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
    void add(Severity severity, std::string_view kind, std::int64_t offset, std::string message)
    {
        report_.findings.push_back({severity, std::string(kind), offset, std::move(message)});
    }
    void add(Severity severity, std::string_view kind, std::size_t offset, std::string message)
    {
        add(severity, kind, static_cast<std::int64_t>(offset), std::move(message));
    }

    std::optional<FrameHeader> headerAt(std::size_t pos) const
    {
        if (pos > end_ || end_ - pos < 4) return std::nullopt;
        return parseFrameHeader(data_.data() + pos);
    }
    static std::size_t lengthOf(const FrameHeader& h, const Stream& s) { return frameLengthIn(h, s.freeUnpadded); }
    std::optional<FrameHeader> matchingHeaderAt(std::size_t pos, const Stream& s) const
    {
        auto h = headerAt(pos);
        if (!h || h->streamKey() != s.key) return std::nullopt;
        return h;
    }
    bool chainsFrom(std::size_t pos, const Stream& s, int needed) const
    {
        return framesChainFrom(data_, pos, end_, s.key, s.freeUnpadded, needed);
    }
    // StreamSync.cpp: finding a run of frames to lock on to.
    std::optional<Stream> streamAt(std::size_t pos);
    std::size_t freeFormatLength(std::size_t pos, const FrameHeader& h);
    std::optional<std::pair<std::size_t, Stream>> findStream(std::size_t from);

    // FrameWalk.cpp: from frame to frame, and what the frames show on the way.
    void walkFrames();
    void onFrame(std::size_t pos, std::size_t length, const FrameHeader& h);
    bool headerOnJunk(std::size_t pos, std::size_t length, const FrameHeader& h, const Stream& s) const;
    void reportRepeated();
    void reportGap(std::size_t from, std::size_t to, bool leading);
    // EncoderHeader.cpp: the counts, lengths and checksums the encoder's header frame records.
    void checkVbrHeader();
    void checkLameTag();
    struct MissingPlace {
        std::size_t offset = 0;
        std::string text;
        bool atEdge = false;  // at the start or the end: the audio that is there is whole
    };
    MissingPlace whereAudioIsMissing(std::size_t expectedEnd) const;
    bool endIsCut() const;
    std::string missingEnd(std::uint64_t musicLength, std::size_t expectedEnd) const;
    // Audio missing at the edges that the frames show without an encoder's record.
    bool cutByZeros(std::size_t pos, std::size_t length, const FrameHeader& h) const;
    bool headerCutByZeros(std::size_t pos) const;
    void reportUnwrittenEnd(std::size_t pos);
    void checkStart();
    // Decoys.cpp: what a file without audio is, and files built to look like songs.
    bool classifyWithoutAudio();
    void checkPaddedDecoy();
    void checkShortClip();
    // Analyzer.cpp: the order of the checks, and the verdict.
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
    std::size_t zeroTail_ = 0;  // where the run of zeros that ends the audio part begins (end_ when there is none)
    std::optional<std::size_t> cutByZerosAt_;  // the frame the zeros cut off, when they do
    std::uint32_t streamKey_ = 0;              // the fixed header fields of the last stream walked
    std::optional<std::size_t> firstAudioFrame_;
    unsigned firstMainDataBegin_ = 0;  // its main_data_begin: bytes it draws from frames before it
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

}  // namespace quindle::detail
