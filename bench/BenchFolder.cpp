/*
 * Builds, once per file count, a temporary folder of empty files with download-like names, and
 * deletes it at program exit. downloadFolder keeps one Folder per count in a static map. That map
 * is destroyed at exit, and each Folder's destructor then removes its tree, so the returned
 * reference stays valid until then.
 */
#include "BenchFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace harbrook::bench {
namespace {

struct Folder {
    std::filesystem::path path;
    ~Folder()
    {
        std::error_code error;
        // The error_code overload keeps a failed removal at exit from throwing.
        std::filesystem::remove_all(path, error);
    }
};

std::string fileName(int i)
{
    static const char* const kinds[] = {"mp3", "avi", "zip", "dat", "ogg", "flac", "iso", "txt"};
    // For i = 1000: 1000 % 997 = 3, 1000 / 7 = 142, and 1000 % 8 = 0 picks "mp3", giving "Artist 3
    // - Some Longer Album Title 142 - Track 1000.mp3".
    return "Artist " + std::to_string(i % 997) + " - Some Longer Album Title " + std::to_string(i / 7) + " - Track " +
           std::to_string(i) + "." + kinds[i % 8];
}

}  // namespace

const std::filesystem::path& downloadFolder(int count)
{
    static std::map<int, std::unique_ptr<Folder>> folders;
    auto& folder = folders[count];
    if (!folder) {
        std::string pattern = (std::filesystem::temp_directory_path() / "harbrook-bench.XXXXXX").native();
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create the benchmark folder");
        folder = std::make_unique<Folder>();
        folder->path = pattern;
        for (int i = 0; i < count; ++i) {
            const int fd = ::open((folder->path / fileName(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    return folder->path;
}

}  // namespace harbrook::bench
