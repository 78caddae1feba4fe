/*
 * Each Platform call records its arguments in a public vector, then answers from a flag or from
 * the front of a queue the test filled. takeNext throws ScriptExhausted on an empty queue, naming
 * what was asked, so an unscripted dialog fails the test at once.
 */
#include "support/FakePlatform.h"

namespace harbrook::test {
namespace {

template <typename T>
T takeNext(std::deque<T>& queue, const char* what)
{
    if (queue.empty()) throw FakePlatform::ScriptExhausted(std::string("unexpected ") + what);
    T next = std::move(queue.front());
    queue.pop_front();
    return next;
}

}  // namespace

MessageAnswer FakePlatform::messageBox(const MessageBoxSpec& box)
{
    messages.push_back(box);
    // An Ok-only box with nothing queued answers Ok without throwing; once answers are queued,
    // even Ok boxes consume one.
    if (box.buttons == MessageBoxSpec::Buttons::Ok && messageAnswers.empty()) return MessageAnswer::Ok;
    return takeNext(messageAnswers, ("message box: " + box.text.toStdString()).c_str());
}

std::optional<QString> FakePlatform::inputBox(const QString& prompt, const QString&, const QString&)
{
    inputPrompts.push_back(prompt);
    return takeNext(inputAnswers, "input box");
}

std::filesystem::path FakePlatform::chooseFolder(const QString& title, const std::filesystem::path& startFolder)
{
    folderTitles.push_back(title);
    folderStarts.push_back(startFolder);
    return takeNext(folderAnswers, "folder chooser");
}

std::filesystem::path FakePlatform::saveFileDialog(const QString& title, const QString& filter,
                                                   const std::filesystem::path& initialFolder,
                                                   const QString& defaultName)
{
    saveDialogs.push_back({title, filter, initialFolder, defaultName});
    return takeNext(saveAnswers, "save dialog");
}

bool FakePlatform::openFile(const std::filesystem::path& file)
{
    openedFiles.push_back(file);
    return openSucceeds;
}

bool FakePlatform::openUrl(const QString& url)
{
    openedUrls.push_back(url);
    return openSucceeds;
}

bool FakePlatform::startProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    started.push_back({program, arguments});
    return startSucceeds;
}

bool FakePlatform::raiseScanner(const std::filesystem::path& folder)
{
    raisedFolders.push_back(folder);
    // raisedFolders records every attempt, while raises counts only those that found the scanner
    // open. A first click with scannerOpen false and a second with it true give two folders and
    // one raise.
    if (scannerOpen) ++raises;
    return scannerOpen;
}

void FakePlatform::runBatch(const QString& title, const std::vector<BatchItem>& items, const BatchWork& work)
{
    batchTitles.push_back(title);
    // With 5 items, cancelBatchAfter 3 and cancelBatchDuring 1, count becomes min(3,5)=3 and then
    // min(3,2)=2, so items 0 and 1 run and item 1 gets the stopping progress callback.
    std::size_t count = cancelBatchAfter ? std::min(*cancelBatchAfter, items.size()) : items.size();
    if (cancelBatchDuring) count = std::min(count, *cancelBatchDuring + 1);
    const BatchItemProgress goOn = [](std::int64_t) { return true; };
    const BatchItemProgress stop = [](std::int64_t) { return false; };
    // Comparing with an empty optional is false, so without cancelBatchDuring every item gets
    // goOn; an index past count never gets stop.
    for (std::size_t index = 0; index < count; ++index) work(index, index == cancelBatchDuring ? stop : goOn);
}

std::optional<QVariant> FakePlatform::readSetting(const QString& key)
{
    // An unreadable store hides every value as if absent, while writeSetting still stores and
    // reports success.
    if (!settingsReadable) return std::nullopt;
    const auto found = settings.find(key);
    if (found == settings.end()) return std::nullopt;
    return found->second;
}

bool FakePlatform::writeSetting(const QString& key, const QVariant& value)
{
    settings[key] = value;
    return true;
}

}  // namespace harbrook::test
