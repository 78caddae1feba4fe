/*
 * Makes a uniquely named folder with mkdtemp under the system temporary folder or a given parent.
 * Tests write files and folders inside it by raw name, and the destructor removes the whole tree.
 * readAll reads a file's bytes back whole.
 */
#include "support/TempFolder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

namespace harbrook::test {

TempFolder::TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}

TempFolder::TempFolder(const std::filesystem::path& parent)
{
    // mkdtemp rewrites the six X's in place and creates the folder with owner-only rights, so
    // pattern ends up as the final path.
    std::string pattern = (parent / "harbrook-test.XXXXXX").native();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    // Read-only folders left by a test would stop the removal, so open them up first.
    std::error_code error;
    // Errors go into `error` instead of being thrown, since a destructor must not throw; an error
    // ends the walk, but removal is still attempted.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Links to folders are skipped because permissions() follows links and would change what
        // they point at.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
        }
    }
    // The iterator yields only entries inside m_path, so the root itself is opened separately.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

std::filesystem::path TempFolder::write(const std::string& rawName, const std::string& content) const
{
    const std::filesystem::path file = m_path / rawName;
    std::ofstream out(file, std::ios::binary);
    out << content;
    return file;
}

std::filesystem::path TempFolder::makeFolder(const std::string& rawName) const
{
    const std::filesystem::path folder = m_path / rawName;
    std::filesystem::create_directories(folder);
    return folder;
}

std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file yields an empty string, since the failed stream supplies no
    // characters.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace harbrook::test
