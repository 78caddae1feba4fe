#pragma once
// What a check says about a file: its verdict, the findings behind it and what the stream holds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

// Ordered by weight: a file's verdict is its heaviest finding. Info findings never change the verdict.
// Incomplete is audio missing at the start or the end and nothing else wrong with what is there: heavier than
// an oddity, lighter than damage inside the stream, so a file that has both is Corrupt and names both.
enum class Severity { Info, Suspicious, Incomplete, Corrupt, Fake };
enum class Verdict { Ok, Suspicious, Incomplete, Corrupt, Fake };

std::string_view verdictName(Verdict verdict);  // "OK", "SUSPICIOUS", "INCOMPLETE", "CORRUPT", "FAKE"
std::string_view severityName(Severity severity);

// The verdict a finding of this severity gives a file when it is the heaviest: Info gives Ok, the others their
// namesake. Spelled out case by case, so that neither enum can be reordered or extended into a wrong verdict.
Verdict verdictFor(Severity severity);

// Why a check ended before it had seen the whole file as it was.
enum class EndedEarly {
    No,
    Stopped,      // Options::stop asked it to
    FileChanged,  // the file changed under it: what was read is not the file
};

struct Finding {
    Severity severity = Severity::Info;
    std::string kind;     // short stable identifier for scripts, one of FindingKinds.h, e.g. "sync-loss"
    std::int64_t offset;  // byte offset in the file the finding is about, -1 when it is about the whole file
    std::string message;  // one plain sentence
};

struct StreamSummary {
    std::string format;         // e.g. "MPEG-1 Layer III, 44100 Hz, joint stereo"; empty when no audio was found
    std::uint64_t frames = 0;   // audio frames, without a Xing/Info/VBRI frame
    std::uint64_t samples = 0;  // per channel
    std::uint32_t sampleRate = 0;
    std::uint64_t audioBegin = 0;  // first byte of the first frame
    std::uint64_t audioEnd = 0;    // one past the last byte of the last frame
    std::uint64_t audioBytes = 0;  // bytes inside frames
    bool freeFormat = false;
    bool vbrHeader = false;
    std::uint32_t encoderLowpassHz = 0;  // the low-pass the LAME tag records, 0 when there is none
    // The first frame's layer (1, 2 or 3) and channel mode (as FrameHeader::channelMode, 3 for mono); 0 and -1
    // when no audio was found. Detectors decide by these, never by the wording of `format`.
    int layer = 0;
    int channelMode = -1;
    bool mono() const { return channelMode == 3; }
    double seconds() const { return sampleRate ? double(samples) / sampleRate : 0.0; }
};

struct Report {
    Verdict verdict = Verdict::Ok;
    std::vector<Finding> findings;
    StreamSummary stream;
    std::uint64_t fileSize = 0;
    bool decoded = false;       // --deep ran
    double decodedSeconds = 0;  // audio length libmpg123 produced
    // --deep: where the audio stops, in Hz, when a finding `transcoded` says it was cut there by an earlier,
    // lower-quality encode; 0 otherwise. The spectrogram marks it.
    double transcodeCutHz = 0;
    // Not No when the check ended before its end: the report is incomplete. A file that changed under the
    // check (analyzeFile) holds only the finding `changed`.
    EndedEarly endedEarly = EndedEarly::No;
    bool stopped() const { return endedEarly == EndedEarly::Stopped; }
};

// Whether the report holds a finding of this kind.
bool hasFinding(const Report& report, std::string_view kind);

// Adds a finding made after the check (from outside the file's bytes) where the check would have put it: after
// the heavier and equal ones; the verdict follows it when it is the heaviest.
void addFinding(Report& report, Finding finding);

}  // namespace quindle
