#pragma once

#include "model/FileEntry.h"

namespace harbrook {

// The "List Sorting Method" choices. Alphabetical sorts nothing: the list keeps the folder scan's
// order, which is already by name.
enum class ListSorting { Alphabetical, Size, Date };

// Newest creation date first; entries of equal date keep their order.
void SortByDate(FileEntries& sortedList);
// Largest file first; entries of equal size keep their order.
void SortBySize(FileEntries& sortedList);

// A copy of `fileList` in the chosen order. The copy is what gets reordered, so the main window's
// list never changes.
[[nodiscard]] FileEntries SortedList(const FileEntries& fileList, ListSorting sorting);

}  // namespace harbrook
