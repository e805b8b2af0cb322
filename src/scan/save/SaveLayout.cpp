/*
 * Turns raw scan layout paths into the element names a save works with, and deletes raw data from
 * a storage. The three list and path functions only build names and open nothing, while
 * removeRawScanData detects the layout itself and then edits the storage element by element.
 */
#include "scan/save/SaveLayout.h"

#include "host/model/PointSet.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "scan/RawScanDetection.h"
#include "scan/streams/StoredStreamNames.h"

namespace Tz::savelayout {

std::vector<Kr_1_1::String> referencePicturePaths(const RawScanPaths& layout)
{
    std::vector<Kr_1_1::String> out;
    for (const auto& p : layout.getReferencePicturePaths())
        out.emplace_back(p.wstring());
    return out;
}

Kr_1_1::String key50StreamPath(const RawScanPaths& layout)
{
    return Kr_1_1::String(layout.getKey50StreamPath().wstring());
}

std::vector<Kr_1_1::String> rowAngleElements()
{
    std::vector<Kr_1_1::String> out;
    const Kr_1_1::String base = StoredStreamNames::scanFolder() + Kr_1_1::String(L"\\");
    for (const wchar_t* h : {L"0", L"1"}) {
        // The old header name is derived from the bare element name; the folder goes in front of
        // both forms afterwards.
        const Kr_1_1::String name = ModelStrings::key(31) + Kr_1_1::String(h) + PointSet::getDefaultStreamHeaderExtension();
        out.push_back(base + name);
        out.push_back(base + PointSet::getOldStreamHeaderName(name));
    }
    return out;
}

int removeRawScanData(const Kr_1_1::String& storage)
{
    const std::unique_ptr<RawScanPaths> layout = detectRawScanPaths(storage.wstr());
    if (!layout)
        return 0;
    int r = 0;
    // No stream count is read: n runs 0, 1, 2 and the first absent number ends the loop, so the
    // numbering must have no gap.
    for (int32_t n = 0;; ++n) {
        const Kr_1_1::String e(layout->getDataStreamPath(n).wstring());
        if (!StgFile::hasStreamDirect(storage, e))
            break;
        // A failed removal leaves this stream and the later ones in place, but the parameter
        // element below is still tried.
        if (StgFile::removeElementDirect(storage, e) != 0) {
            r = 18;
            break;
        }
    }
    if (layout->getFormatNumber() == 1) {
        const Kr_1_1::String params(layout->getV1ParametersPath().wstring());
        if (StgFile::hasStreamDirect(storage, params) && StgFile::removeElementDirect(storage, params) != 0)
            r = 18;
    }
    return r;
}

} // namespace Tz::savelayout
