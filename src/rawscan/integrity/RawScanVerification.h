#pragma once
// Verification of raw scans. Format 1: one signature of the signer over a fixed selection of
// the scan's streams. Format 2 (and any folder through verifyScanFiles): every file listed in
// the hash list against its hash, and the hash list's signature against the trusted keys.
#include "core/RawScanPaths.h"

#include "host/base/String.h"
#include "host/services/IProgress.h"
#include "host/storage/FileInfo.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Tz {

class ScanEntries;

// Bounds of what is read into memory.
inline constexpr size_t MAX_SIGNATURE_BYTES = 4096;
inline constexpr size_t MAX_HASH_LIST_BYTES = size_t(64) << 20;

struct VerificationProblem {
    enum class Kind { Missing, Mismatch };
    Kind kind;
    Kr_1_1::String name;
};

struct VerificationResult {
    // The hash list check: 0 every listed file exists with its listed hash; 3 the hash list
    // holds no line (or cannot be read); 4 there is no hash list; 5 a listed file is missing
    // (or refused); 6 a listed file has another hash, or a numbered scan data stream is not
    // listed. 5 wins over 6.
    int status = 1;
    // The signature of the hash list: 0 a trusted key accepts it; 1 not checked (status 3
    // or 4); 2 no trusted key accepts it; 5 the signature file cannot be read; 6 the hash list
    // cannot be read as bytes.
    int signatureStatus = 1;
    // The first MAX_PROBLEMS missing or mismatching names, in list order; `problemCount`
    // counts them all.
    static constexpr size_t MAX_PROBLEMS = 100;
    std::vector<VerificationProblem> problems;
    size_t problemCount = 0;

    bool verified() const noexcept { return status == 0 && signatureStatus == 0; }
};

// 0 verified, 258 not verified, 88 a format other than 1 and 2.
int verifyRawScanSignature(Kr_1_1::String containerPath, const RawScanPaths& paths);
// The version-1 signature (M1\1\M52) over the version-1 selection: 0 or 258.
int verifySignatureV1(Kr_1_1::String containerPath, const RawScanPaths& paths);
int verifySignatureV1(const ScanEntries& scan, const RawScanPaths& paths);
// verifyScanFiles on the container: 0 or 258.
int verifySignatureV2(Kr_1_1::String containerPath, const RawScanPaths& paths);

// The hash list check and its signature; progress (when given) goes 0.05, 0.9 / n per
// listed file, 0.05 and is set to 1.0 when the run ends, on every path.
VerificationResult verifyScan(Kr_1_1::String containerPath, const RawScanPaths& paths,
                              const std::shared_ptr<IProgress>& progress);
VerificationResult verifyScan(const ScanEntries& scan, const RawScanPaths& paths,
                              const std::shared_ptr<IProgress>& progress);

// True exactly when verifyScan on the path of `info` gives status 0 and signature status 0.
bool verifyScanFiles(const FileInfo& info, const RawScanPaths& paths, const std::shared_ptr<IProgress>& progress);

// The whole entry, at most maxBytes of it. Throws InternalErrorException (naming the
// container and the entry) when it cannot be opened or read, or is larger.
std::vector<char> readStream(const Kr_1_1::String& containerPath, const Kr_1_1::String& entry,
                             size_t maxBytes = MAX_HASH_LIST_BYTES);
std::vector<char> readStream(const ScanEntries& scan, const Kr_1_1::String& entry, size_t maxBytes = MAX_HASH_LIST_BYTES);

// The hash list's signature against the trusted keys of the settings, in order: 0 one
// accepts it, 2 none does (or there are none, or the check failed).
int verifySignature(const std::vector<char>& signature, const std::vector<char>& message);

} // namespace Tz
