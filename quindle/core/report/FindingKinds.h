#pragma once
// The kinds of findings: the stable names scripts read in --json output, and the names the repair decides by.
// Written once here, so that a misspelt kind is a compile error instead of a finding repair silently ignores.

namespace quindle::kind {

// The file as a whole.
inline constexpr char Empty[] = "empty";
inline constexpr char Zeros[] = "zeros";
inline constexpr char NotMp3[] = "not-mp3";
inline constexpr char NoAudio[] = "no-audio";
inline constexpr char TagOnly[] = "tag-only";
inline constexpr char Padded[] = "padded";
inline constexpr char ShortClip[] = "short-clip";
inline constexpr char WavWrapper[] = "wav-wrapper";
inline constexpr char Changed[] = "changed";  // the file changed while it was checked

// Around and between the frames.
inline constexpr char PaddingBeforeAudio[] = "padding-before-audio";
inline constexpr char JunkBeforeAudio[] = "junk-before-audio";
inline constexpr char PaddingAfterAudio[] = "padding-after-audio";
inline constexpr char JunkAfterAudio[] = "junk-after-audio";
inline constexpr char SyncLoss[] = "sync-loss";
inline constexpr char TruncatedFrame[] = "truncated-frame";
inline constexpr char CutFrame[] = "cut-frame";
inline constexpr char FormatChange[] = "format-change";
inline constexpr char Joined[] = "joined";
// Audio missing at an edge of the stream, what is there being whole.
inline constexpr char StartMissing[] = "start-missing";  // the first frame draws on data of frames not there
inline constexpr char UnwrittenEnd[] = "unwritten-end";  // zeros (or a hole) fill the file where its end should be
inline constexpr char RepairedMissing[] = "repaired-missing";  // a repair recorded audio its file no longer shows

// Inside the frames.
inline constexpr char CrcMismatch[] = "crc-mismatch";
inline constexpr char SideInfo[] = "side-info";
inline constexpr char BitErrors[] = "bit-errors";

// The encoder's header frame and LAME tag.
inline constexpr char VbrFrameCount[] = "vbr-frame-count";
inline constexpr char VbrByteCount[] = "vbr-byte-count";
inline constexpr char LameTagCrc[] = "lame-tag-crc";
inline constexpr char LameLength[] = "lame-length";
inline constexpr char AppendedAudio[] = "appended-audio";
inline constexpr char MusicCrc[] = "music-crc";
inline constexpr char MusicCrcMp3Gain[] = "music-crc-mp3gain";
inline constexpr char VolumeChanged[] = "volume-changed";

// Tags.
inline constexpr char Id3v2Damaged[] = "id3v2-damaged";
inline constexpr char Id3v2PastEnd[] = "id3v2-past-end";
inline constexpr char ApeDamaged[] = "ape-damaged";
inline constexpr char Lyrics3Damaged[] = "lyrics3-damaged";

// The decoded audio (--deep).
inline constexpr char Decoder[] = "decoder";  // libmpg123 could not be started
inline constexpr char DecodeError[] = "decode-error";
inline constexpr char ShortAudio[] = "short-audio";
inline constexpr char Silence[] = "silence";
inline constexpr char Loop[] = "loop";
inline constexpr char Noise[] = "noise";
inline constexpr char Transcoded[] = "transcoded";

}  // namespace quindle::kind
