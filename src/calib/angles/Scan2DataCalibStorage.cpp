// The angular calibration in the project storage: a row table per scan half and the
// calibration element holding the block stream of the scan line records.
#include "calib/angles/Scan2DataCalib.h"

#include "core/Results.h"

#include "host/model/AttrValues.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"

#include <algorithm>

namespace Tz {

namespace {

constexpr int RESULT_OPEN = 17;
constexpr int RESULT_STREAM = 18;
constexpr int RESULT_NO_FILE = 27;
constexpr int RESULT_NO_CALIB_ELEMENT = 42;

// The sensor type in the view's record (field 2, attribute 28).
int sensorTypeOf(const ConstScanViewDef* view)
{
    // A missing view counts as type 0, so load's test for types above 9 fails and the row tables
    // stay as read.
    if (!view || view->isNull())
        return 0;
    return attrIntValue(fieldAt(fieldAt(view->getRecord().get(), 2), 28));
}

} // namespace

Kr_1_1::String Scan2DataCalib::scanFolderName()
{
    return ModelStrings::key(1) + Kr_1_1::String(L"\\1");
}

Kr_1_1::String Scan2DataCalib::rowAnglesElementName(ScanHalf half)
{
    // Only the digit tells the halves apart: 0 for FIRST_SCAN_HALF, 1 otherwise. load derives its
    // fallback name from this result, so a change here alters both lookups.
    return scanFolderName() + Kr_1_1::String(L"\\") + ModelStrings::key(31) +
           Kr_1_1::String(half != FIRST_SCAN_HALF ? L"1" : L"0") + getDefaultStreamHeaderExtension();
}

Kr_1_1::String Scan2DataCalib::calibElementName()
{
    return scanFolderName() + Kr_1_1::String(L"\\") + ModelStrings::key(17);
}

Kr_1_1::String Scan2DataCalib::tempCalibElementName()
{
    // The temporary lies in the same folder as the final element and differs only by the tilde, so
    // save can finish with a rename to the bare element name.
    return scanFolderName() + Kr_1_1::String(L"\\~") + ModelStrings::key(17);
}

int Scan2DataCalib::writeData(std::ostream& os, const WriteContextBase* ctx) const
{
    return scanLineDataInfosManager_->writeData(os, ctx);
}

int Scan2DataCalib::save(FileInfo* file, bool safe)
{
    if (!file)
        return RESULT_NO_FILE;
    // Without scan lines there is nothing to store: the call reports 0 and leaves the elements in
    // the file untouched.
    if (!scanLineDataInfosManager_ || scanLineDataInfosManager_->getNumScanLines() == 0)
        return 0;
    const Kr_1_1::String& path = file->stringPath;

    if (!rowAngles_)
        rowAngles_ = new RowAngleConverterStorage();
    int tables = 0;
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        ZipExtOStream os(Kr_1_1::String(L""), Kr_1_1::String(L""), 1);
        if (!os.open(path, rowAnglesElementName(h), 0, false, false)) {
            tables = RESULT_OPEN;
            // A table that cannot be opened does not stop the loop. The other half is still
            // written, and the code is judged after both.
            continue;
        }
        const bool written = rowAngles_->writeToStream(h, os);
        // close stands first in the test so that it runs even when writing failed.
        if (!os.close() || !written)
            tables = RESULT_STREAM;
    }

    int r = scanLineDataInfosManager_->scanLineDataInfos_To_DataContainer();
    // A table code replaces the packing result when it is an error itself, or when packing brought
    // no error, so a mere warning cannot hide a packing error. An error left here ends the save
    // before the calibration element is touched.
    if (tables != 0 && (toErrorResult(tables) != 0 || toErrorResult(r) == 0))
        r = tables;
    if (toErrorResult(r) != 0)
        return r;

    const Kr_1_1::String target = safe ? tempCalibElementName() : calibElementName();
    {
        // The inner scope destroys the stream before the element is removed or renamed below.
        ZipExtOStream os(Kr_1_1::String(L""), Kr_1_1::String(L""), 1);
        if (!os.open(path, target, 0, false, false))
            return RESULT_OPEN;
        r = writeData(os, nullptr);
        if (!os.close())
            r = combineResults(r, RESULT_STREAM);
    }
    if (!safe)
        return r;
    if (toErrorResult(r) != 0) {
        // The previous element stays; the half-written temporary goes.
        StgFile::removeElementDirect(path, target);
        return r;
    }
    // The rename replaces the final element in one step, so a failure leaves the previous
    // calibration in place rather than none.
    const int renamed = StgFile::renameElementDirect(path, target, ModelStrings::key(17));
    if (renamed != 0)
        StgFile::removeElementDirect(path, target);
    return combineResults(r, renamed);
}

int Scan2DataCalib::load(FileInfo* file, ScanViewDef* view, int oversample,
                         const ScanDataRowToThetaConverter& converter, int oldVerticalCount, unsigned fallbackRows)
{
    scanLineDataInfosManager_->setEncoderIndicesPresent(false);
    if (!file)
        return RESULT_NO_FILE;
    const Kr_1_1::String& path = file->stringPath;

    // Negative counts become 0 before the unsigned cast; -1 would otherwise turn into 2^64 - 1
    // rows. The order of preference is getONumRows, getNumRows, then fallbackRows.
    uint64_t rows = view ? static_cast<uint64_t>(std::max(view->getONumRows(), 0)) : 0;
    if (rows == 0 && view)
        rows = static_cast<uint64_t>(std::max(view->getNumRows(), 0));
    if (rows == 0)
        rows = fallbackRows;

    if (!rowAngles_)
        rowAngles_ = new RowAngleConverterStorage();
    const bool adjustToConverter = sensorTypeOf(view) > 9;
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        ZipExtIStream is(Kr_1_1::String(L""), Kr_1_1::String(L""));
        const Kr_1_1::String name = rowAnglesElementName(h);
        if (!is.open(path, name, true))
            is.open(path, getOldStreamHeaderName(name), true);
        // An absent or unreadable table is no error: the else branch fills the half from the
        // converter and the view's row angles, taking 0.0 for both angles without a view.
        if (is.isOpen() && rowAngles_->readFromStream(h, is)) {
            if (adjustToConverter)
                rowAngles_->adjustToScanDataRowToThetaConverter(converter);
            if (oversample > 1) {
                // Tables below file version 2 take the row count alone; later ones also take the
                // oversampling factor.
                if (rowAngles_->getFileVersion() < 2)
                    rowAngles_->setNumberOfRows(h, rows);
                else
                    rowAngles_->applyOversample(static_cast<uint32_t>(oversample), rows, h);
            }
        } else {
            rowAngles_->fillFromOldFormat(converter, rows, view ? view->getRowStartAngle() : 0.0,
                                          view ? view->getRowEndAngle() : 0.0,
                                          static_cast<uint32_t>(std::max(oldVerticalCount, 0)), h);
        }
        is.close();
    }

    ZipExtIStream is(Kr_1_1::String(L""), Kr_1_1::String(L""));
    // Unlike a row table, this element has no substitute, so its absence ends the load. The row
    // tables set above stay in place.
    if (!is.open(path, calibElementName(), true))
        return RESULT_NO_CALIB_ELEMENT;
    calibVersion_ = 0;
    return scanLineDataInfosManager_->readData(is, oversample, view);
}

} // namespace Tz
