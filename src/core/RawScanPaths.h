#pragma once
// The entries of a raw scan folder for one format version. Paths are relative to the scan
// container and joined with the storage's separator '\'; an empty path names an entry that
// the format does not have.
//   format 1: scan entries below the scan data directory "Scans\1" (the writer's layout)
//   format 2: "ScanData" with the streams, "Version", "Parameters\..." records
//   other formats: only the format-independent entries; streams "DataStream<n>" at the root
#include "host/base/VersionNum.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace Tz {

class RawScanPaths {
public:
    static constexpr const char* FORMAT_LABEL = "RawScanDataFormat";

    // A format number other than 1 or 2 is logged (error level); the paths are still made.
    explicit RawScanPaths(VersionNum version);

    // Version (n, 0, 0, 0, 0, "RawScanDataFormat") for n = 1 or 2; nothing otherwise.
    static std::optional<RawScanPaths> fromFormatNumber(unsigned formatNumber);
    // The paths of that version when its format number is 1 or 2; nothing otherwise.
    static std::optional<RawScanPaths> fromVersion(const VersionNum& version);

    int getFormatNumber() const noexcept { return version_.getFormatNumber(); }
    const VersionNum& getVersion() const noexcept { return version_; }

    std::filesystem::path getScanDataDir() const;
    // The stream number written in decimal right after the stream name, a minus sign first
    // when negative.
    std::filesystem::path getDataStreamPath(int32_t n) const;
    std::filesystem::path getIndexPath() const;
    std::filesystem::path getVersionPath() const;
    std::filesystem::path getHashListPath() const;
    std::filesystem::path getSignaturePath() const;
    std::filesystem::path getScanStartParametersPath() const;
    std::filesystem::path getScanEndParametersPath() const;
    std::filesystem::path getScannerHardwareParametersPath() const;
    std::filesystem::path getScannerInfoParametersPath() const;
    std::filesystem::path getV1ParametersPath() const;
    std::filesystem::path getV1Key0StreamPath() const;
    std::filesystem::path getKey50StreamPath() const;
    // The candidates in the order they are tried.
    std::vector<std::filesystem::path> getReferencePicturePaths() const;
    std::filesystem::path getQuorlLiveTrajectoryPath() const;
    std::filesystem::path getAnchorScansDir() const;
    std::filesystem::path getAnchorScansMetadataPath() const;

private:
    VersionNum version_;
};

} // namespace Tz
