#pragma once
// quindle --restore [--list] [--keep-both] [--deep] FOLDER [NAME...]: the files in FOLDER's Quarantine folder go back
// where they came from, by the window's rules, without the window (no Qt, no display).

#include <string>
#include <vector>

namespace quindle {

// `arguments` are FOLDER and the names (in the Quarantine folder) of the files to restore; no name means every
// file. The original of a repair takes its place back from the repaired file, which goes to the Trash; with
// `keepBoth` the repaired file stays and the original gets a free name beside it. With `list` nothing moves:
// each file is shown with what its restore would do, or why it may not go back. Each restored
// file is checked again (deeply with `deep`) and its verdict line printed. Returns the exit status: 0 when every
// file chosen went back (or was listed), 1 when one was refused, failed or is not there.
int runRestoreCommand(const std::vector<std::string>& arguments, bool list, bool keepBoth, bool deep);

}  // namespace quindle
