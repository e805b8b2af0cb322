// The scan's reference picture: its bytes (a file embedded in the raw data stream, or an
// element of the storage) and the correction table decoded from them.
#include "scan/Scan2DataBase.h"

#include "bus/FileFromDataStreamParser.h"
#include "host/base/MemBlock.h"
#include "host/imaging/OpenCVHelpers.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/PtDataAccessLock.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "core/RawScanPaths.h"
#include "scan/ScanLocks.h"
#include "scan/streams/StoredStreamNames.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {

const char* const SOURCE = "TzScan2Data";

// 256 MiB, tested against the element's stated size before a block of that size is allocated.
constexpr uint64_t MAX_PICTURE_BYTES = uint64_t(256) << 20;
// The table takes three shorts per pixel, so this bound keeps it to 240,000,000 bytes.
constexpr int64_t MAX_PICTURE_PIXELS = 40000000;
constexpr uint32_t CAMERA_FIELD = 6;
constexpr uint32_t PICTURE_NUMBER_ATTR = 83;

Kr_1_1::String embeddedName(int n)
{
    return ModelStrings::key(51) + Kr_1_1::String(L"_") + Kr_1_1::String(std::to_wstring(n));
}

// 27 entries are 3 x 3 pixels with 3 channels, which matches the width and height of 3 that
// getReferencePicture reports with this table.
std::shared_ptr<const std::vector<short>> noPictureTable()
{
    return std::make_shared<const std::vector<short>>(27, short(256));
}

} // namespace

// Looks first for a file embedded in the raw data stream, under the picture number of the scan's
// record, then for an element of the storage. Gives null when neither source has a picture.
Kr_1_1::SmartPtr<const MemBlock> Scan2DataBase::getReferencePictureData() const
{
    Kr_1_1::String storage;
    {
        // The data lock covers the use of the parser and ends before the storage is opened, so
        // file reading does not run under the lock taken here.
        PtDataAccessLock lock(const_scan().get(), PtDataAccess::LOCK_READ, 2);
        int n = 0;
        {
            // The record and the storage path are read under one guard, so they belong together;
            // the path is copied for use after the guard is gone.
            ScanWriteLockGuard guard(this);
            if (scannerParam)
                n = attrIntValue(fieldAt(fieldAt(scannerParam.get(), CAMERA_FIELD), PICTURE_NUMBER_ATTR));
            storage = fileInfo.stringPath;
        }
        // Picture number 0 means no embedded picture, and so does a number that the parser has no
        // file for; both go on to the storage.
        if (n != 0 && fileParser) {
            const auto files = fileParser->getFiles();
            const auto it = files.find(embeddedName(n));
            if (it != files.end() && it->second)
                return Kr_1_1::SmartPtr<const MemBlock>(it->second.get());
        }
    }
    if (storage.isEmpty())
        return {};
    std::vector<Kr_1_1::String> candidates;
    // A raw scan layout names its own picture paths; any other storage is searched in the scan
    // folder, under key 51 before key 42.
    if (const std::shared_ptr<RawScanPaths> layout = getRawScanDataPaths()) {
        for (const auto& p : layout->getReferencePicturePaths())
            candidates.emplace_back(p.wstring());
    } else {
        const Kr_1_1::String base = StoredStreamNames::scanFolder() + Kr_1_1::String(L"\\");
        candidates = {base + ModelStrings::key(51), base + ModelStrings::key(42)};
    }
    for (const Kr_1_1::String& e : candidates) {
        // Only an element that does not open leads to the next candidate. The first one that opens
        // decides the result, even if its content is then refused.
        ZipExtIStream is(storage, e);
        if (!is.isOpen())
            continue;
        const uint64_t len = is.size();
        // An element that is empty, implausibly large or reads short gives no picture.
        if (len == 0 || len > MAX_PICTURE_BYTES)
            return {};
        Kr_1_1::SmartPtr<MemBlock> block(new MemBlock(static_cast<size_t>(len)));
        is.read(reinterpret_cast<char*>(block->data()), static_cast<std::streamsize>(len));
        if (static_cast<uint64_t>(is.gcount()) != len)
            return {};
        block->setLength(static_cast<size_t>(len));
        return Kr_1_1::SmartPtr<const MemBlock>(block.get());
    }
    return {};
}

std::shared_ptr<const std::vector<short>> Scan2DataBase::getReferencePicture(int& width, int& height)
{
    PtDataAccessLock lock(const_scan().get(), PtDataAccess::LOCK_READ, 2);
    // Decoded once: the shared read lock lets several threads in at a time.
    std::lock_guard<std::mutex> guard(referencePictureMutex_);
    // Without a cached table these values are provisional; each path below sets them again before
    // it returns.
    width = referencePictureWidth;
    height = referencePictureHeight;
    if (referencePicture)
        return referencePicture;

    const Kr_1_1::SmartPtr<const MemBlock> bytes = getReferencePictureData();
    if (!bytes) {
        // Unlike a failed decode, a missing picture is remembered: the 3 x 3 table is cached and
        // later calls return it without searching again.
        width = height = referencePictureWidth = referencePictureHeight = 3;
        referencePicture = noPictureTable();
        return referencePicture;
    }
    cv::Mat image;
    try {
        image = OpenCVHelpers::createImageFrom(bytes->data(), static_cast<int64_t>(bytes->length()));
        if (image.type() != CV_8UC3 || image.empty())
            throw cv::Exception(cv::Error::StsUnsupportedFormat, "not an 8-bit three-channel image",
                                "getReferencePicture", __FILE__, __LINE__);
        // The product is formed in 64 bits, as rows times columns could overflow an int before the
        // comparison.
        if (int64_t(image.rows) * image.cols > MAX_PICTURE_PIXELS)
            throw cv::Exception(cv::Error::StsOutOfRange, "picture too large", "getReferencePicture", __FILE__,
                                __LINE__);
    } catch (const cv::Exception& e) {
        Models::appendLogMsgExt(e.what(), host::log::Error, SOURCE, __LINE__, "Tz::Scan2DataBase::getReferencePicture");
        // Nothing is kept, so the next call tries again.
        width = height = 3;
        return noPictureTable();
    }
    const int R = image.rows, C = image.cols;
    double maxK[3] = {0, 0, 0};
    for (int y = 0; y < R; ++y) {
        const uint8_t* row = image.ptr<uint8_t>(y);
        for (int x = 0; x < C; ++x)
            for (int k = 0; k < 3; ++k)
                maxK[k] = std::max<double>(maxK[k], row[3 * x + k]);
    }
    // The pixel at row R / 2 and column C / 2; a 5 x 4 image (C = 5, R = 4) gives row 2, column 2.
    const uint8_t* centre = image.ptr<uint8_t>(R / 2) + 3 * (C / 2);
    double ctr[3];
    // D becomes the largest ratio of channel maximum to centre value over the three channels. One
    // common factor scales all channels, so D * ctr[k] is at least maxK[k] wherever the centre is
    // not 0.
    double D = 0.0;
    for (int k = 0; k < 3; ++k) {
        ctr[k] = centre[k];
        // A dark centre channel counts as ratio 1, so the table stays finite.
        const double ratio = ctr[k] == 0.0 ? 1.0 : maxK[k] / ctr[k];
        D = std::max(D, ratio);
    }
    // The table runs column by column, unlike the image rows: pixel (x, y) starts at (x * R + y) *
    // 3. With R = 4, pixel (2, 1) starts at entry 27.
    auto table = std::make_shared<std::vector<short>>(size_t(C) * size_t(R) * 3);
    for (int x = 0; x < C; ++x)
        for (int y = 0; y < R; ++y) {
            const uint8_t* p = image.ptr<uint8_t>(y) + 3 * x;
            for (int c = 0; c < 3; ++c) {
                // The channel order is reversed: table channel 0 comes from image byte 2, and
                // channel 2 from byte 0.
                const int k = 2 - c;
                short value = 32767;
                // A zero pixel would divide by zero, so it keeps the largest short.
                if (p[k] != 0) {
                    // The entry is the gain minus 1 in steps of 1/256. With D = 2 and a centre of
                    // 100, a pixel of 200 gives 0, 100 gives 256 and 50 gives 768; a pixel of 1
                    // would give 50944 and is clamped to 32767.
                    const double v = std::clamp(256.0 * (D * ctr[k] / p[k] - 1.0), -32768.0, 32767.0);
                    value = static_cast<short>(std::trunc(v));
                }
                (*table)[(size_t(x) * size_t(R) + size_t(y)) * 3 + size_t(c)] = value;
            }
        }
    width = referencePictureWidth = C;
    height = referencePictureHeight = R;
    referencePicture = table;
    return referencePicture;
}

// Replaces the embedded file under the scan's current picture number. With number 0 or no parser
// the bytes are dropped without a report; the storage is not written here.
void Scan2DataBase::setReferencePictureData(Kr_1_1::SmartPtr<MemBlock> bytes)
{
    PtDataAccessLock lock(scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2);
    int n = 0;
    {
        ScanWriteLockGuard guard(this);
        if (scannerParam)
            n = attrIntValue(fieldAt(fieldAt(scannerParam.get(), CAMERA_FIELD), PICTURE_NUMBER_ATTR));
    }
    if (n != 0 && fileParser)
        fileParser->replaceFile(embeddedName(n), std::move(bytes));
}

// Writes the bytes as a storage element of the scan folder, named by the given key. Gives true
// only if opening, writing and closing all succeed.
bool Scan2DataBase::writeReferencePictureData(Kr_1_1::SmartPtr<MemBlock> bytes, unsigned key)
{
    Kr_1_1::String storage;
    {
        ScanWriteLockGuard guard(this);
        storage = fileInfo.stringPath;
    }
    if (storage.isEmpty())
        return false;
    ZipExtOStream os(storage, StoredStreamNames::scanFolder() + Kr_1_1::String(L"\\") + ModelStrings::key(key), 0);
    if (!os.isOpen())
        return false;
    // A null or empty block skips the write, but the element has been opened and is still closed
    // below.
    if (bytes && bytes->length() > 0)
        os.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->length()));
    // The stream state is taken before closing, and close() stands first in the condition so that
    // it runs even after a failed write.
    const bool good = !os.fail();
    return os.close() && good;
}

} // namespace Tz
