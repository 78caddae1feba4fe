#include "listgen/ListSorting.h"

#include <algorithm>

namespace harbrook {

// A stable sort keeps equal keys in scan order, so it gives exactly the order a stable exchange
// sort would, in O(n log n) instead of quadratic time.
void SortByDate(FileEntries& sortedList)
{
    std::stable_sort(sortedList.begin(), sortedList.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.DateCreated > b.DateCreated; });
}

void SortBySize(FileEntries& sortedList)
{
    std::stable_sort(sortedList.begin(), sortedList.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.Size > b.Size; });
}

FileEntries SortedList(const FileEntries& fileList, ListSorting sorting)
{
    FileEntries sortedList = fileList;
    switch (sorting) {
        case ListSorting::Alphabetical:
            break;
        case ListSorting::Size:
            SortBySize(sortedList);
            break;
        case ListSorting::Date:
            SortByDate(sortedList);
            break;
    }
    return sortedList;
}

}  // namespace harbrook
