#pragma once
// The command line's side of the remembered results: opening the store with a warning on stderr, and the line of
// results for a file checked with checkFile (store/StoredCheck.h).

#include <cstdint>
#include <memory>
#include <string>

#include "store/StoredCheck.h"

namespace quindle {

class ResultStore;

// The remembered results, or none (with one warning on stderr) when they cannot be used. Opened to check `files`
// files: a few are checked at once, without reading the whole store for damage first (see ResultStore::open).
std::unique_ptr<ResultStore> openResultStore(std::size_t files);

// The file's line of results: text, or a JSON object with `json` that says when the result was made. A remembered
// result's text line says how long ago it was checked, counted to `now` (seconds since 1970, UTC).
std::string resultLine(const std::string& path, const CheckedFile& checked, bool json, std::int64_t now);

// OK, and readable: what keeps the exit status 0.
bool resultOk(const CheckedFile& checked);

}  // namespace quindle
