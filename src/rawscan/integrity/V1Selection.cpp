/*
 * Builds the byte sequence that a version-1 signature covers by appending up to three entries of
 * the scan to one buffer. Nothing marks where one entry ends and the next begins, so the order of
 * the calls is part of what is signed. An entry that fails to open or to read in full adds no
 * bytes, and the collection goes on with the next.
 */
#include "rawscan/integrity/V1Selection.h"

#include "rawscan/integrity/IntegrityLog.h"
#include "rawscan/integrity/ScanEntries.h"

#include <algorithm>
#include <cstdint>

namespace Tz {

namespace {

// Up to maxBytes from the start of the entry; nothing when it does not open or cannot be read
// that far.
void appendEntry(std::vector<char>& out, const ScanEntries& scan, const Kr_1_1::String& entry,
                 uint64_t maxBytes = UINT64_MAX)
{
    if (entry.isEmpty())
        return;
    const ScanEntries::Opened e = scan.open(entry);
    if (!e.in || !e.in->good())
        return;
    // With the limit of 10,000, an entry of 25,000 bytes gives 10,000 and one of 4,000 gives
    // 4,000.
    std::vector<char> bytes(std::min(e.size, maxBytes));
    e.in->read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<size_t>(e.in->gcount()) != bytes.size()) {
        // Only the scan data is read with a limit, so the limit also tells which entry the message
        // is about; a short read of the others is not logged.
        if (maxBytes != UINT64_MAX)
            integrity::log(integrity::LOG_ERROR,
                           Kr_1_1::String::format("Raw data stream 0 could not be read after %llu of %llu bytes",
                                                  static_cast<unsigned long long>(e.in->gcount()),
                                                  static_cast<unsigned long long>(e.size)),
                           __LINE__, "Tz::collectV1Selection");
        return;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

std::vector<char> collectV1Selection(const ScanEntries& scan, const RawScanPaths& paths)
{
    std::vector<char> selection;
    if (paths.getFormatNumber() != 1)
        return selection;
    appendEntry(selection, scan, Kr_1_1::String(paths.getV1Key0StreamPath().wstring()));
    appendEntry(selection, scan, Kr_1_1::String(paths.getV1ParametersPath().wstring()));
    // The scan data: one read of the first data stream.
    appendEntry(selection, scan, Kr_1_1::String(paths.getDataStreamPath(0).wstring()), V1_SCAN_DATA_BYTES);
    return selection;
}

std::vector<char> collectV1Selection(const Kr_1_1::String& containerPath, const RawScanPaths& paths)
{
    return collectV1Selection(FolderScanEntries(containerPath), paths);
}

} // namespace Tz
