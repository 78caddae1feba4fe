#pragma once
// Checking one file with the remembered results: the one place where a file's result is looked up, made and
// remembered, for the command line (--check, --watch) and the window's scans alike.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/check/Analyzer.h"

namespace quindle {

class ResultStore;

struct CheckedFile {
    bool readable = false;  // false: `error` says why there is no report
    std::string error;
    Report report;
    std::int64_t checkedAt = 0;  // seconds since 1970 (UTC) when the report was made
    bool remembered = false;     // the report comes from the store, made by an earlier check
};

// Checks `path` (as given: relative or absolute, any bytes) with `options`, or takes the result the store
// remembers for the file as it is now, unless `fresh`. A result is remembered only when the check read the file
// to its end unchanged. `store` may be null.
CheckedFile checkFile(const std::filesystem::path& path, const Options& options, ResultStore* store, bool fresh);

// The result the store remembers for `path` as the file is now, if any: what checkFile takes instead of checking.
std::optional<CheckedFile> rememberedResult(const std::filesystem::path& path, const Options& options,
                                            ResultStore& store);

// The path a result is remembered under: absolute, without "." and ".." steps; the bytes otherwise as given.
std::filesystem::path storedPath(const std::filesystem::path& path);

}  // namespace quindle
