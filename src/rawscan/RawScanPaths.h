#pragma once
// The entries of a raw scan folder for one format version. Paths are relative to the scan
// container and joined with the storage's separator '\'.
//   format 1: scan data in "Scans\1", streams "Scans\1\DataStream<n>"
//   format 2: scan data in "ScanData", streams "ScanData\DataStream<n>"
//   other formats: no scan data directory, streams "DataStream<n>" at the root
#include "host/base/VersionNum.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace Tz {

class RawScanPaths {
public:
    static constexpr const char* FORMAT_LABEL = "RawScanDataFormat";

    // A format number other than 1 or 2 is logged (error level); the paths are still made.
    explicit RawScanPaths(VersionNum version);

    // Version (n, 0, 0, 0, 0, "RawScanDataFormat") for n = 1 or 2; nothing otherwise.
    static std::optional<RawScanPaths> fromFormatNumber(unsigned formatNumber);

    int getFormatNumber() const noexcept { return version_.getFormatNumber(); }
    const VersionNum& getVersion() const noexcept { return version_; }

    std::filesystem::path getScanDataDir() const;
    // The stream number written in decimal right after the stream name, a minus sign first
    // when negative.
    std::filesystem::path getDataStreamPath(int32_t n) const;

private:
    VersionNum version_;
};

} // namespace Tz
