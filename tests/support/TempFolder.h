#pragma once

#include <filesystem>
#include <string>

namespace harbrook::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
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
