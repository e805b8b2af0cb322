// UpdateScanViewDependentValues::updateFromAngles: the one estimate that needs the scanner's
// encoder geometry, so it is built here, above the estimates of core/.
#include "core/UpdateScanViewDependentValues.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanAreaEvaluation.h"

#include <cmath>
#include <cstdint>

namespace Tz {

namespace {

Kr_1_1::SmartPtr<const ScannerHW> viewOf(ScannerHW& hardware)
{
    return Kr_1_1::SmartPtr<const ScannerHW>(new ScannerHW(hardware.getRecordNonConst()));
}

} // namespace

void UpdateScanViewDependentValues::updateFromAngles(ScanViewDef* view, ScannerHW* hardware,
                                                     const Kr_1_1::SmartPtr<const CmosCameraField>& camera,
                                                     bool enabled, bool keepColumns, bool sizeFlag)
{
    if (!enabled || !view || !hardware || hardware->getTriggerMode() == 0)
        return;
    int64_t columns = view->getONumCols();
    if (columns == 0)
        columns = view->getNumCols();

    // The mappers work on a copy of the record: each set sees the record as it is when built.
    // The rows are sized by a converter that knows the first rows stored here, so a record
    // whose first rows were never computed gets its rows too.
    uint32_t firstRows[2] = {0, 0};
    const int subsample = hardware->getTriggerSubsample();
    ScanAreaEvaluation::computeIndecesOfFirstRows(EncoderAngleMappers(viewOf(*hardware)).getMirrorEncoderCalib(),
                                                  subsample > 0 ? static_cast<uint32_t>(subsample) : 0,
                                                  hardware->getTriggerOffset(), firstRows,
                                                  hardware->getSensorRevisionHw() < 2);
    hardware->setEncoderIndexOfFirstRow(0, firstRows[0]);
    hardware->setEncoderIndexOfFirstRow(1, firstRows[1]);
    const Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rows = EncoderAngleMappers(viewOf(*hardware)).getRowToTheta();

    int64_t numRows = rows->suggestNumRows(view);
    if (!keepColumns)
        columns = rows->suggestNumCols(view);
    int64_t oversample = hardware->getOversample();
    if (oversample < 1) {
        hardware->setOversample(1);
        oversample = 1;
    }
    numRows -= numRows % oversample;
    columns = 2 * oversample * (columns / (2 * oversample));
    view->setNumRows(static_cast<int32_t>(numRows));
    view->setNumCols(static_cast<int32_t>(columns));
    fileSize = std::round(estimateFileSize(static_cast<int>(columns), static_cast<int>(numRows), sizeFlag) * 100.0) * 0.01;

    uint32_t firstRow = 0, lastRow = 0;
    EncoderAngleMappers(viewOf(*hardware))
        .getRowToTheta()
        ->computeIncludingRowRange(view->getRowStartAngle(), view->getRowEndAngle(), firstRow, lastRow);
    view->setOffsetOfFirstSavedRow(firstRow);

    const ScanDurationParams params(hardware->getCmosCameraType());
    scanTime = estimateScanTime(hardware, view->getColAngleRange(), params);
    // A view of its own over the same record, for the estimate that holds a reference to it.
    const Kr_1_1::SmartPtr<const ScanViewDef> counted(
        new ScanViewDef(Kr_1_1::SmartPtr<ScannerParam>(const_cast<ScannerParam*>(view->getRecord().get()))));
    colorScanTime = estimateExtraScanTimeColorV6(counted, camera, params);
}

} // namespace Tz
