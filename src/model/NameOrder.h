#pragma once

#include "model/FileEntry.h"

namespace harbrook {

// Orders entries the way people read file names: letter case ignored, runs of digits compared by
// value ("Track 2" before "Track 10"), ties broken by the raw name bytes so the order is total.
void sortByName(FileEntries& entries);

// Negative, zero or positive, like strcmp, for two display names (case folded, numbers by value).
[[nodiscard]] int compareNatural(const QString& a, const QString& b);

// Entries in name order with their case-folded names kept beside them, so that two sorted runs
// can be merged without folding every name again.
struct NameSortedEntries {
    FileEntries entries;
    std::vector<QString> keys;
};
[[nodiscard]] NameSortedEntries sortedByName(FileEntries entries);
[[nodiscard]] FileEntries mergeByName(NameSortedEntries first, NameSortedEntries second);

}  // namespace harbrook
