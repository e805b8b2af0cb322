#pragma once
// The integrity files a recording leaves at the root of its scan folder: the hash list of
// every file, its overall hash and signature, the hash list of earlier scans and the scan's
// sequence id. The scan data writer owns one and answers its hashing members through it.
#include "host/base/BaseNode.h"
#include "host/base/String.h"

#include <cryptopp/sha.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>

namespace Tz {

class Scan2DataBase;

class ScanHashWriter {
public:
    using Digest = std::array<uint8_t, CryptoPP::SHA256::DIGESTSIZE>;
    // The digest the writer computed while it wrote the entry; false when it has none. The
    // entry is the path relative to the scan folder, joined with '\'.
    using DigestLookup = std::function<bool(const Kr_1_1::String& entry, Digest& digest)>;

    // The writer's switches of field 5 of the scanner parameters.
    struct Switches {
        bool enabled = true;    // attribute 128 not set
        bool onTheFly = true;   // enabled and attribute 129 not set
        bool available = false; // attribute 130 not 0
    };

    void setStoragePath(const Kr_1_1::String& path) { storagePath_ = path; }
    void setSwitches(const Switches& s) { switches_ = s; }
    void setScan(Kr_1_1::SmartPtr<Scan2DataBase> scan) { scan_ = std::move(scan); }
    void setDigestLookup(DigestLookup lookup) { lookup_ = std::move(lookup); }

    // The hash list, its overall hash and its signature: 0 (also when hashing is off or not
    // available), 18 a file could not be hashed or written, 256 signing failed.
    int createHash();
    // The hash text of the file's content; empty (and logged) on failure.
    static Kr_1_1::String getHashStringOfFile(const Kr_1_1::String& path, CryptoPP::SHA256& hash);
    // The hash text of the last hash list written; empty before.
    const Kr_1_1::String& getOverallHash() const noexcept { return overallHash_; }
    // The scan's format-1 signature of the storage (27 without a scan).
    int createSignature() const;
    // One line "<hash> *../<folder name>" per earlier scan folder, in folder order: 0 or 18.
    int saveTenXHashList(const std::map<Kr_1_1::String, Kr_1_1::String>& earlierScans) const;
    // The scan's sequence Uuid (attribute 34 of its scanner parameters): 0 (nothing written for
    // NIL), 18 or 27.
    int saveTenXSequenceId() const;

private:
    // False (with the texts of step 1) when hashing is not available or not enabled.
    bool hashingOn() const;

    Kr_1_1::String storagePath_;
    Switches switches_;
    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    DigestLookup lookup_;
    Kr_1_1::String overallHash_;
};

} // namespace Tz
