// The order of a check's steps and the verdict; the steps themselves live in the files AnalyzerState.h names.

#include "core/check/Analyzer.h"

#include <algorithm>

#include "core/check/AnalyzerState.h"
#include "core/decode/Deep.h"
#include "core/input/Magic.h"
#include "core/input/MappedFile.h"
#include "core/report/FindingKinds.h"
#include "core/report/Wording.h"

namespace quindle::detail {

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
    report_.verdict = verdictFor(worst);
}

Report& Analyzer::interrupted()
{
    // What was found so far; analyzeFile replaces it when the file changed, and reports a stop as a failure.
    report_.endedEarly = interruption_.why();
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
            add(Severity::Suspicious, kind::WavWrapper, pos,
                "This is " + foreign->name + "; some players will not play it.");
        } else {
            report_.findings.clear();
            // Frames found in it are chance patterns in its bytes (PCM samples that look like a frame header): the
            // file is described as what it is, with no MPEG stream.
            report_.stream = StreamSummary{};
            report_.stream.format = withoutArticle(foreign->name) + ", not MPEG audio";
            add(Severity::Fake, kind::NotMp3, pos, "This is " + foreign->name + ", not an MP3.");
            summarise();
            return report_;
        }
        break;
    }
    if (!cutByZerosAt_ && headerCutByZeros(streamEnd_)) reportUnwrittenEnd(streamEnd_);
    if (streamEnd_ < end_ && !cutByZerosAt_) {
        const std::size_t count = end_ - streamEnd_;
        const bool zeros = zeroTail_ <= streamEnd_;
        if (zeros && count < 65536) {
            add(Severity::Info, kind::PaddingAfterAudio, streamEnd_,
                plural(count, "zero byte") + " follow the last frame.");
        } else if (zeros) {
            add(Severity::Suspicious, kind::JunkAfterAudio, streamEnd_,
                plural(count, "zero byte") + " follow the last frame, at " + atByte(streamEnd_) + ".");
        } else {
            add(Severity::Suspicious, kind::JunkAfterAudio, streamEnd_,
                plural(count, "byte") + " of unknown data follow the last frame, at " + atByte(streamEnd_) + ".");
        }
    }
    if (breaks_ > kMaxBreaksReported)
        add(Severity::Corrupt, kind::SyncLoss, std::int64_t{-1},
            "Sync is lost in " + std::to_string(breaks_ - kMaxBreaksReported) + " more places after those listed.");
    reportRepeated();
    checkVbrHeader();
    checkLameTag();
    checkStart();
    reportBitErrors();  // after the checksums: a file that carries them is judged by them first
    if (report_.stream.frames == 0 && vbr_) {
        add(Severity::Fake, kind::NoAudio, firstFrame_, "The file holds only an encoder header frame and no audio.");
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

}  // namespace quindle::detail

namespace quindle {

Report analyzeBytes(std::span<const std::uint8_t> bytes, const Options& options)
{
    return detail::Analyzer(bytes, options).run();
}

bool analyzeFile(const std::filesystem::path& path, const Options& options, Report& report, std::string& error)
{
    MappedFile file;
    if (!file.open(path, error)) return false;
    if (options.checkedStatus) *options.checkedStatus = file.status();
    Options reading = options;
    reading.mapping = &file;
    report = analyzeBytes(file.bytes(), reading);
    if (report.stopped()) {
        error = "stopped";
        return false;
    }
    if (const std::string change = file.changeSinceOpened(path); !change.empty()) {
        // What the check found came from bytes that were changing: a cut-off end, a tag half rewritten. None of
        // it can be trusted, so the change alone is reported; it is not a verdict on the file, only a reason to
        // check it again once nothing writes to it.
        report.findings = {
            {Severity::Suspicious, kind::Changed, -1,
             "The file changed while it was being checked: " + change + ". Check it again once nothing writes to it."}};
        report.verdict = Verdict::Suspicious;
        report.endedEarly = EndedEarly::FileChanged;
    }
    return true;
}

}  // namespace quindle
