// The list generator on large folders: sorting, and building each document.
#include "listgen/ListFormats.h"
#include "listgen/ListSorting.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using harbrook::FileEntries;
using harbrook::FileEntry;

// A folder's worth of download-like entries in scan order, with many equal sizes, and an accented
// name now and then so the escaping paths run too.
FileEntries makeEntries(std::int64_t count)
{
    // A fixed seed gives every run, and both sort benchmarks, the same entries.
    std::mt19937 random(42);
    std::uniform_int_distribution<std::int64_t> size(0, 20'000);
    std::uniform_int_distribution<int> day(0, 2000);
    // One shared path object serves every entry, as a scan of one folder would give.
    const auto folder = std::make_shared<const std::filesystem::path>("/home/user/Downloads/");
    FileEntries entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        FileEntry entry;
        // Every tenth entry (i = 0, 10, 20, …) gets the accented suffix.
        entry.RawName = "Artist " + std::to_string(i % 997) + " - Track " + std::to_string(i) +
                        (i % 10 == 0 ? " (D\xc3\xa9mo).mp3" : ".mp3");
        entry.Name = harbrook::displayName(entry.RawName);
        // Sizes are multiples of 512 from 0 to 10,240,000, only 20,001 distinct values, so 327670
        // entries hold many equal sizes.
        entry.Size = size(random) * 512;
        // Dates step by a third of a day across 2001 days from the base value.
        entry.DateCreated = 38000.0 + day(random) / 3.0;
        entry.Folder = folder;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The quadratic exchange sort with early stop, moving whole entries, as the comparison baseline.
void exchangeSortBySize(FileEntries& list)
{
    // On an empty list last is -1, so the inner loop never runs and the first pass ends the sort.
    const int last = static_cast<int>(list.size()) - 1;
    bool exchanged = true;
    // Each pass sinks the smallest remaining size to the end, so pass p can skip the last p
    // positions; a pass without an exchange stops the sort.
    for (int pass = 0; exchanged; ++pass) {
        exchanged = false;
        for (int i = 0; i <= last - pass - 1; ++i) {
            // Largest first; the strict comparison never exchanges equal sizes, so their scan
            // order is kept.
            if (list[i].Size < list[i + 1].Size) {
                // Whole entries are copied through a temporary, three copies per exchange, which
                // is the cost being measured.
                const FileEntry held = list[i];
                list[i] = list[i + 1];
                list[i + 1] = held;
                exchanged = true;
            }
        }
    }
}

void BM_SortBySize(benchmark::State& state)
{
    const FileEntries scanned = makeEntries(state.range(0));
    for (auto _ : state) {
        // The copy is made outside the timing so each iteration sorts the scan-order list rather
        // than one already sorted.
        state.PauseTiming();
        FileEntries list = scanned;
        state.ResumeTiming();
        harbrook::SortBySize(list);
        // Keeps the result observed so the sort cannot be optimised away.
        benchmark::DoNotOptimize(list.data());
    }
}
// The second size is ten times the first.
BENCHMARK(BM_SortBySize)->Arg(32767)->Arg(327670)->Unit(benchmark::kMillisecond);

void BM_ExchangeSortBySize(benchmark::State& state)
{
    const FileEntries scanned = makeEntries(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        FileEntries list = scanned;
        state.ResumeTiming();
        exchangeSortBySize(list);
        benchmark::DoNotOptimize(list.data());
    }
}
// One run takes seconds, so the library's minimum time is reached after a single iteration.
BENCHMARK(BM_ExchangeSortBySize)->Arg(32767)->Unit(benchmark::kMillisecond);

// The format is a template argument, so each instantiation runs one branch of the switch.
template <harbrook::ListFormat format>
void buildList(benchmark::State& state)
{
    const FileEntries entries = makeEntries(state.range(0));
    // A fixed folder, date and locale make every iteration build the same document.
    const std::filesystem::path folder("/home/user/Downloads/");
    const QDate date(2005, 3, 15);
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    for (auto _ : state) {
        QString document;
        switch (format) {
            case harbrook::ListFormat::Text:
                document = harbrook::TextFileList(entries, folder, date, locale);
                break;
            case harbrook::ListFormat::Html:
                document = harbrook::HtmlFileList(entries, folder, date, locale);
                break;
            case harbrook::ListFormat::Xml:
                document = harbrook::XmlFileList(entries);
                break;
        }
        // Turning the document into file bytes is timed as part of building the list.
        const QByteArray bytes = harbrook::listFileBytes(format, document);
        benchmark::DoNotOptimize(bytes.constData());
    }
}

void BM_TextFileList(benchmark::State& state)
{
    buildList<harbrook::ListFormat::Text>(state);
}
void BM_HtmlFileList(benchmark::State& state)
{
    buildList<harbrook::ListFormat::Html>(state);
}
void BM_XmlFileList(benchmark::State& state)
{
    buildList<harbrook::ListFormat::Xml>(state);
}
BENCHMARK(BM_TextFileList)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlFileList)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlFileList)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
