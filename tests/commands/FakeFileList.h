#pragma once

#include "commands/FileListPort.h"
#include "support/FakePlatform.h"
#include "support/TempFolder.h"

#include <set>

namespace harbrook::test {

// The file list as the commands see it, without a window: a cursor, check marks, and a rescan
// that rebuilds the model from the folder and clears both, as the real list does.
class FakeFileList : public FileListPort {
public:
    explicit FakeFileList(FolderModel& model) : m_model(model) {}

    int cursorRow() const override { return cursor; }
    void setCursorRow(int row) override { cursor = row; }
    int rowCount() const override { return static_cast<int>(m_model.FileList.size()); }
    bool isChecked(int row) const override { return checked.count(row) > 0; }
    void setAllChecked(bool on) override
    {
        checked.clear();
        if (on) {
            for (int row = 0; row < rowCount(); ++row) checked.insert(row);
        }
    }
    void rescan() override
    {
        ++rescans;
        m_model.LoadFiles(m_model.CurrentFolder);
        cursor = -1;
        checked.clear();
    }

    // Marks the rows of the named files.
    void check(std::initializer_list<const char*> rawNames)
    {
        for (const char* name : rawNames) checked.insert(rowOf(name));
    }
    [[nodiscard]] int rowOf(const std::string& rawName) const
    {
        for (std::size_t row = 0; row < m_model.FileList.size(); ++row) {
            if (m_model.FileList[row].RawName == rawName) return static_cast<int>(row);
        }
        return -1;
    }

    int cursor = -1;
    std::set<int> checked;
    int rescans = 0;

private:
    FolderModel& m_model;
};

// A loaded folder with the commands' context around it.
struct CommandFixture {
    TempFolder folder;
    FakePlatform platform;
    FolderModel model;
    FakeFileList list{model};
    CommandContext context{platform, model, list};

    void load()
    {
        model.CurrentFolder = withTrailingSeparator(folder.path());
        model.LoadFiles(model.CurrentFolder);
    }
    std::filesystem::path file(const std::string& rawName) const { return folder.path() / rawName; }
};

}  // namespace harbrook::test
