#pragma once

#include "support/TempFolder.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace harbrook::test {

// A tmpfs of `bytes` mounted on a fresh temporary folder for the life of the object: a second file
// system (a move to it has to copy) or a small one (a copy to it fills it). Mounting needs root;
// where it cannot mount, mounted() is false and reason() says why, so the test can skip.
class TmpfsMount {
public:
    explicit TmpfsMount(std::size_t bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] const std::string& reason() const { return m_reason; }
    [[nodiscard]] const std::filesystem::path& path() const { return m_folder.path(); }

private:
    TempFolder m_folder;
    bool m_mounted = false;
    std::string m_reason;
};

}  // namespace harbrook::test

// Skips the test, saying why, when `mount` could not be mounted.
#define SKIP_UNLESS_MOUNTED(mount) \
    if (!(mount).mounted()) GTEST_SKIP() << "cannot mount a tmpfs for this test: " << (mount).reason()
