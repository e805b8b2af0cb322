#pragma once
// New folders under the system's temporary folder for the subcommands that record on the way.
#include <filesystem>
#include <string>

namespace kelvo::cli {

// A new, empty folder named prefix-XXXXXX; std::runtime_error when it cannot be made.
std::filesystem::path newTemporaryFolder(const std::string& prefix);

// A new temporary folder, removed with everything in it when the object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix) : path_(newTemporaryFolder(prefix)) {}
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kelvo::cli
