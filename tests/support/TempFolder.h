#pragma once
// A fresh folder for one test, removed with everything in it when the object goes.
#include "host/base/String.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelvo::test {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("TempFolder: mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // The folder as a host string (a storage path).
    Kr_1_1::String str() const { return Kr_1_1::String(path_.string()); }

private:
    std::filesystem::path path_;
};

} // namespace kelvo::test
