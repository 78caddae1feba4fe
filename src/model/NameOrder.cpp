/*
 * Orders file entries naturally: case-folded names compare character by character, except that
 * runs of ASCII digits compare by numeric value, and the raw name breaks ties. sortedByName folds
 * each name once and keeps the keys paired with the entries, so mergeByName can interleave two
 * sorted runs by the same rule without folding again.
 */
#include "model/NameOrder.h"

#include <algorithm>
#include <numeric>

namespace harbrook {
namespace {

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Compares two already case-folded strings, digit runs by numeric value.
int compareFolded(const char16_t* a, qsizetype na, const char16_t* b, qsizetype nb)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < na && j < nb) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            // Leading zeros carry no value; the longer remaining run is the larger number.
            while (i < na && a[i] == u'0') ++i;
            while (j < nb && b[j] == u'0') ++j;
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < na && isAsciiDigit(a[endA])) ++endA;
            while (endB < nb && isAsciiDigit(b[endB])) ++endB;
            // With leading zeros gone, the longer run is the larger number. For "track 2" against
            // "track 10" the runs have lengths 1 and 2, giving -1. Runs of equal length compare
            // digit by digit.
            if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
            for (; i < endA; ++i, ++j) {
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            }
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // Here one string ran out first after equal parts, so it sorts first; "007" against "7" ends
    // here as 0.
    if (i < na) return 1;
    if (j < nb) return -1;
    return 0;
}

int compareFolded(const QString& a, const QString& b)
{
    return compareFolded(reinterpret_cast<const char16_t*>(a.constData()), a.size(),
                         reinterpret_cast<const char16_t*>(b.constData()), b.size());
}

}  // namespace

int compareNatural(const QString& a, const QString& b)
{
    return compareFolded(a.toCaseFolded(), b.toCaseFolded());
}

namespace {

bool comesBefore(const QString& keyA, const FileEntry& a, const QString& keyB, const FileEntry& b)
{
    const int byName = compareFolded(keyA, keyB);
    if (byName != 0) return byName < 0;
    // Names equal by folding and number value, like "A7" and "a07", fall back to RawName so the
    // order is total.
    return a.RawName < b.RawName;
}

}  // namespace

NameSortedEntries sortedByName(FileEntries entries)
{
    // Fold each name once; folding inside the comparison would repeat it n log n times.
    std::vector<QString> keys;
    keys.reserve(entries.size());
    for (const FileEntry& entry : entries) keys.push_back(entry.Name.toCaseFolded());

    // Indices are sorted rather than entries, so each entry and its key move once, at the end, and
    // stay paired.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return comesBefore(keys[x], entries[x], keys[y], entries[y]); });

    NameSortedEntries sorted;
    sorted.entries.reserve(entries.size());
    sorted.keys.reserve(entries.size());
    for (const std::size_t index : order) {
        sorted.entries.push_back(std::move(entries[index]));
        sorted.keys.push_back(std::move(keys[index]));
    }
    return sorted;
}

FileEntries mergeByName(NameSortedEntries first, NameSortedEntries second)
{
    FileEntries merged;
    merged.reserve(first.entries.size() + second.entries.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.entries.size() && j < second.entries.size()) {
        // An entry from second is taken only when it is strictly earlier, so a tie keeps first's
        // entry ahead. Both runs must already be in comesBefore order.
        if (comesBefore(second.keys[j], second.entries[j], first.keys[i], first.entries[i])) {
            merged.push_back(std::move(second.entries[j++]));
        } else {
            merged.push_back(std::move(first.entries[i++]));
        }
    }
    for (; i < first.entries.size(); ++i) merged.push_back(std::move(first.entries[i]));
    for (; j < second.entries.size(); ++j) merged.push_back(std::move(second.entries[j]));
    return merged;
}

void sortByName(FileEntries& entries)
{
    entries = sortedByName(std::move(entries)).entries;
}

}  // namespace harbrook
