#include "listgen/ListSorting.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <random>

namespace harbrook {
using namespace Qt::StringLiterals;
namespace {

// The quadratic exchange sort with early stop that the stable sorts must match entry for entry:
// adjacent whole entries are exchanged while the left key is strictly smaller.
template <typename Key>
void exchangeSort(FileEntries& list, Key key)
{
    const int last = static_cast<int>(list.size()) - 1;
    bool exchanged = true;
    for (int pass = 0; exchanged; ++pass) {
        exchanged = false;
        for (int i = 0; i <= last - pass - 1; ++i) {
            if (key(list[i]) < key(list[i + 1])) {
                const FileEntry held = list[i];
                list[i] = list[i + 1];
                list[i + 1] = held;
                exchanged = true;
            }
        }
    }
}

FileEntry entry(const QString& name, std::int64_t size, double date = 0.0)
{
    FileEntry e;
    e.Name = name;
    e.RawName = name.toStdString();
    e.Size = size;
    e.DateCreated = date;
    return e;
}

QStringList names(const FileEntries& list)
{
    QStringList result;
    for (const FileEntry& e : list) result.append(e.Name);
    return result;
}

// Few distinct keys, so most entries tie and the order among equals is what gets tested.
FileEntries randomList(std::mt19937& random, int length)
{
    std::uniform_int_distribution<int> size(0, 4);
    std::uniform_int_distribution<int> day(0, 3);
    std::uniform_int_distribution<int> hour(0, 2);
    FileEntries list;
    for (int i = 0; i < length; ++i) {
        list.push_back(
            entry(QString::number(i), std::int64_t{size(random)} << 31, 38000.0 + day(random) + hour(random) / 24.0));
    }
    return list;
}

TEST(ListSorting, MatchesTheExchangeSortOnRandomListsWithManyTies)
{
    std::mt19937 random(20050315);
    for (const int length : {0, 1, 2, 3, 7, 50, 300}) {
        for (int round = 0; round < 20; ++round) {
            const FileEntries scanned = randomList(random, length);

            FileEntries bySize = scanned;
            SortBySize(bySize);
            FileEntries expectedBySize = scanned;
            exchangeSort(expectedBySize, [](const FileEntry& e) { return e.Size; });
            ASSERT_EQ(names(bySize), names(expectedBySize)) << "length " << length;

            FileEntries byDate = scanned;
            SortByDate(byDate);
            FileEntries expectedByDate = scanned;
            exchangeSort(expectedByDate, [](const FileEntry& e) { return e.DateCreated; });
            ASSERT_EQ(names(byDate), names(expectedByDate)) << "length " << length;
        }
    }
}

TEST(ListSorting, EachChoiceGivesItsOrderAndLeavesTheFileListAlone)
{
    // Scan order a..d; b and d are the same size, c and d were made the same day, d later.
    const FileEntries fileList = {entry(u"a"_s, 10, 38000.25), entry(u"b"_s, 30, 38001.5), entry(u"c"_s, 20, 38002.25),
                                  entry(u"d"_s, 30, 38002.75)};
    const struct {
        ListSorting sorting;
        QStringList expected;
    } cases[] = {
        {ListSorting::Alphabetical, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
        {ListSorting::Size, {u"b"_s, u"d"_s, u"c"_s, u"a"_s}},
        {ListSorting::Date, {u"d"_s, u"c"_s, u"b"_s, u"a"_s}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(SortedList(fileList, c.sorting)), c.expected);
        EXPECT_EQ(names(fileList), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
    }
}

}  // namespace
}  // namespace harbrook
