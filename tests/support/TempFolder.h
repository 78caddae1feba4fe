#pragma once

#include <filesystem>
#include <string>

namespace harbrook::test {

// A fresh folder under the system's temporary folder (or under `parent`, for a test that needs another file
// system), removed with everything in it at the end, whatever permissions the test left on it. Shared by
// Harbrook's and Quindle's tests: plain C++, no Qt. Throws std::runtime_error when no folder can be made.
class TempFolder {
public:
    TempFolder();
    explicit TempFolder(const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // Creates a file with the given content (raw name bytes) and returns its path.
    std::filesystem::path write(const std::string& rawName, const std::string& content = {}) const;
    std::filesystem::path makeFolder(const std::string& rawName) const;

private:
    std::filesystem::path m_path;
};

// The whole content of a file, or nothing if it cannot be read.
[[nodiscard]] std::string readAll(const std::filesystem::path& file);

}  // namespace harbrook::test
