#include "rawscan/integrity/V1Selection.h"

#include "bus/ScanDataStreamsData.h"
#include "host/storage/ZipExtStream.h"

namespace Tz {

namespace {

// Appends the whole entry; nothing when it does not open or cannot be read to its end.
void appendEntry(std::vector<char>& out, const Kr_1_1::String& container, const Kr_1_1::String& entry)
{
    if (entry.isEmpty())
        return;
    ZipExtIStream in{StgName(container), StgName(entry)};
    if (!in.good())
        return;
    std::vector<char> bytes(in.size());
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<size_t>(in.gcount()) != bytes.size())
        return;
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

std::vector<char> collectV1Selection(const Kr_1_1::String& containerPath, const RawScanPaths& paths)
{
    std::vector<char> selection;
    if (paths.getFormatNumber() != 1)
        return selection;
    appendEntry(selection, containerPath, Kr_1_1::String(paths.getV1Key0StreamPath().wstring()));
    appendEntry(selection, containerPath, Kr_1_1::String(paths.getV1ParametersPath().wstring()));
    ScanDataStreamsData data(containerPath, paths);
    if (data.readData(V1_SCAN_DATA_BYTES)) {
        const std::vector<unsigned char>& buffer = data.getBuffer();
        selection.insert(selection.end(), buffer.begin(), buffer.end());
    }
    return selection;
}

} // namespace Tz
