// The writer's integrity members: hash list, signature, earlier scans and sequence id of the
// recording, made by ScanHashWriter over the writer's state.
#include "rawscan/writer/Scan2DataWriteInterf.h"
#include "rawscan/writer/ScanHashWriter.h"

#include "scan/Scan2DataBase.h"

#include <algorithm>

namespace Tz {

// Builds a fresh ScanHashWriter from the current path, switches and scan for each operation that
// needs one, so no hashing state carries over between calls except what createHash stores in
// overallHash_. The digest lookup captures this and reads digestCache_ when called, so the
// returned writer must not outlive this object.
ScanHashWriter Scan2DataWriteInterf::hashWriter() const
{
    ScanHashWriter w;
    w.setStoragePath(fileInfo_.stringPath);
    w.setSwitches({hashingEnabled_, onTheFlyHashing_, hashingAvailable_});
    w.setScan(scan_);
    w.setDigestLookup([this](const Kr_1_1::String& entry, ScanHashWriter::Digest& digest) {
        const auto it = digestCache_.find(entry);
        if (it == digestCache_.end())
            return false;
        // Requires a cached digest no longer than Digest, since the copy runs to the end of the
        // cached one.
        std::copy(it->second.begin(), it->second.end(), digest.begin());
        return true;
    });
    return w;
}

int Scan2DataWriteInterf::createHash()
{
    ScanHashWriter w = hashWriter();
    const int result = w.createHash();
    // An empty hash leaves the earlier overallHash_ in place, whatever result is returned.
    if (!w.getOverallHash().isEmpty())
        overallHash_ = w.getOverallHash();
    return result;
}

Kr_1_1::String Scan2DataWriteInterf::getHashStringOfFile(const Kr_1_1::String& path, CryptoPP::SHA256& hash) const
{
    return ScanHashWriter::getHashStringOfFile(path, hash);
}

int Scan2DataWriteInterf::createSignature() { return hashWriter().createSignature(); }

int Scan2DataWriteInterf::saveTenXHashList(const std::map<Kr_1_1::String, Kr_1_1::String>& earlierScans)
{
    return hashWriter().saveTenXHashList(earlierScans);
}

int Scan2DataWriteInterf::saveTenXSequenceId() { return hashWriter().saveTenXSequenceId(); }

} // namespace Tz
