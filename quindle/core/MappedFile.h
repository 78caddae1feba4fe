#pragma once
// A read-only memory map of a whole file: the analyser reads frame headers scattered through the file
// without copying it, and memory use stays flat however large the file is.

#include <filesystem>
#include <string>

#include "Bytes.h"

namespace quindle {

class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    bool open(const std::filesystem::path& path, std::string& error);
    Bytes bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
};

}  // namespace quindle
