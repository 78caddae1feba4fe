// A file that changes while it is repaired is left to whoever changes it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/RepairFile.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RepairFileTest, AFileThatChangesWhileItIsReadIsRefusedAndLeftAlone)
{
    const harbrook::test::TempFolder madeFolder;
    const fs::path& folder = madeFolder.path();
    const fs::path file = folder / "growing.mp3";
    const std::string made = "sox -n -r 44100 -c 2 '" + (folder / "a.wav").string() +
                             "' synth 11 sine 440 && lame --quiet '" + (folder / "a.wav").string() + "' '" +
                             file.string() + "'";
    ASSERT_EQ(std::system(made.c_str()), 0);
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(500, 'j');  // junk after: repairable

    quindle::RepairOptions options;
    bool grown = false;
    options.checkpoint = [&](quindle::Stage, std::uint64_t offset) {
        if (grown || offset == 0) return;
        std::ofstream(file, std::ios::binary | std::ios::app) << "more from a download still running";
        grown = true;
    };
    const auto result = quindle::repairFile(file, folder / "Quarantine", options);
    EXPECT_TRUE(grown);
    EXPECT_EQ(result.status, quindle::FileRepairStatus::Refused);
    EXPECT_NE(result.message.find("changed while it was being repaired"), std::string::npos) << result.message;
    EXPECT_TRUE(contentOf(file).ends_with("more from a download still running"));
    EXPECT_FALSE(fs::exists(folder / "Quarantine"));

    // Once nothing writes to it, it is repaired.
    options.checkpoint = {};
    EXPECT_EQ(quindle::repairFile(file, folder / "Quarantine", options).status, quindle::FileRepairStatus::Repaired);
}

}  // namespace
