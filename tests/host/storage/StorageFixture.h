/*
 * Gives each test its own folder under the system temp directory, plus helpers that read and write
 * files there directly, so stored bytes can be checked without the storage streams.
 */
#pragma once
// A fresh folder per test for project storages, removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace storage_test {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the path needs a writable buffer
        // and root_ is taken only afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override
    {
        // With an error_code, a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // A path below the test folder, as the host passes storage paths.
    std::string path(const std::string& rel) const { return (root_ / rel).string(); }
    const std::filesystem::path& root() const { return root_; }

    static std::string readFile(const std::filesystem::path& p)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    static void writeFile(const std::filesystem::path& p, const std::string& bytes)
    {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::filesystem::path root_;
};

} // namespace storage_test
