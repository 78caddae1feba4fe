#pragma once
// Where a long check looks up from its work: it ends early when asked to (Options::stop) or when the mapped
// file it reads changed under it, and lets tests act on the file between its steps (Options::checkpoint).

#include "core/check/Analyzer.h"
#include "core/input/MappedFile.h"

namespace quindle {

class Interruption {
public:
    explicit Interruption(const Options& options) : options_(options) {}

    // Cheap enough to call for every frame: it looks up only once per kStride bytes of progress, or when the
    // stage changes. True once the check must end; it stays true.
    bool reached(Stage stage, std::uint64_t offset)
    {
        if (interrupted_) return true;
        if (stage == stage_ && offset < nextLook_ && offset >= lastLook_) return false;
        stage_ = stage;
        lastLook_ = offset;
        nextLook_ = offset + kStride;
        if (options_.checkpoint) options_.checkpoint(stage, offset);
        return now();
    }

    // Looks up at once: for the steps after the walk, which have no byte offset to go by.
    bool now()
    {
        if (interrupted_) return true;
        if (options_.stop && options_.stop->load(std::memory_order_relaxed))
            why_ = EndedEarly::Stopped;
        else if (options_.mapping && options_.mapping->cutShort())
            why_ = EndedEarly::FileChanged;
        interrupted_ = why_ != EndedEarly::No;
        return interrupted_;
    }

    bool interrupted() const { return interrupted_; }
    EndedEarly why() const { return why_; }  // the first reason that ended the check

private:
    static constexpr std::uint64_t kStride = 64 * 1024;
    const Options& options_;
    Stage stage_ = Stage::Structure;
    std::uint64_t lastLook_ = 0;
    std::uint64_t nextLook_ = 0;
    bool interrupted_ = false;
    EndedEarly why_ = EndedEarly::No;
};

}  // namespace quindle
