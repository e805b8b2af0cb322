/*
 * Reads the four parameter records of a format-2 raw scan and works out how many columns and rows
 * its point grid has. The record readers report trouble by throwing IOCodeException, which
 * readRawScanParameters catches and turns into its return code. The size calculation does no
 * reading: it takes an end record and a ScannerParam, stores the first-row indices through a first
 * ScannerHW, and then counts the rows with a second one made from the same ScannerParam, so those
 * two steps must stay in that order.
 */
#include "rawscan/RawScanParameters.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanAreaEvaluation.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/reader/ScanDataStreamReader.h"
#include "core/Results.h"
#include "rawscan/RawScanFolder.h"

#include "host/base/CyclicValue.h"
#include "host/model/AttrValues.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/ModelFormat.h"

#include <cstdint>
#include <limits>
#include <numbers>

namespace Tz {

namespace {

constexpr int RESULT_CANNOT_OPEN = 17;
constexpr int RESULT_STREAM_FAILED = 16;
constexpr int RESULT_STREAM_END = 18;
constexpr int RESULT_NOT_FORMAT_2 = 88;

template <class Record>
Kr_1_1::SmartPtr<Record> readRecord(std::istream& is)
{
    // The stream is checked before a record is made. The failed state is tested first, so a stream
    // with both its fail and end bits set gives 16 and not 18.
    if (is.fail() || is.bad())
        throw IOCodeException(RESULT_STREAM_FAILED);
    if (is.eof())
        throw IOCodeException(RESULT_STREAM_END);
    host::scanner::registerRecordClasses();
    Kr_1_1::SmartPtr<Record> record(new Record(Kr_1_1::CREATE_DEFAULT, nullptr));
    record->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    ReadContextBase ctx;
    // toErrorResult only decides whether the read counts as an error; the code thrown is the
    // unmapped one. A nonzero result that maps to 0 is a warning and the record is kept.
    if (const int r = record->readFrom(is, ctx); toErrorResult(r) != 0)
        throw IOCodeException(r);
    return record;
}

template <class Record>
void readEntry(const std::wstring& container, const std::filesystem::path& entry, Kr_1_1::SmartPtr<Record>& into,
               Kr_1_1::SmartPtr<Record> (*reader)(std::istream&))
{
    const std::unique_ptr<std::istream> stream = openRawScanStream(container, entry);
    if (!stream)
        throw IOCodeException(RESULT_CANNOT_OPEN);
    // Assigned only after the reader has returned, so a throw leaves the caller's old record in
    // place.
    into = reader(*stream);
}

} // namespace

Kr_1_1::SmartPtr<ScanStartParameters> readScanStartParameters(std::istream& is)
{
    return readRecord<ScanStartParameters>(is);
}

Kr_1_1::SmartPtr<ScanEndParameters> readScanEndParameters(std::istream& is)
{
    return readRecord<ScanEndParameters>(is);
}

Kr_1_1::SmartPtr<ScannerHardwareParameters> readScannerHardwareParameters(std::istream& is)
{
    return readRecord<ScannerHardwareParameters>(is);
}

Kr_1_1::SmartPtr<ScannerInfoParameters> readScannerInfoParameters(std::istream& is)
{
    return readRecord<ScannerInfoParameters>(is);
}

int readRawScanParameters(const std::wstring& containerPath, RawScanPaths& paths, RawScanParameters& records)
{
    const std::unique_ptr<RawScanPaths> detected = detectRawScanPaths(containerPath);
    // Tested before anything is written: on 88 both `paths` and `records` are as the caller passed
    // them.
    if (!detected || detected->getFormatNumber() != 2)
        return RESULT_NOT_FORMAT_2;
    paths = *detected;
    try {
        // The first throw skips the remaining entries. If the hardware record fails, for example,
        // start and end are new while hardware and info still hold what they held before.
        readEntry(containerPath, paths.getScanStartParametersPath(), records.start, &readScanStartParameters);
        readEntry(containerPath, paths.getScanEndParametersPath(), records.end, &readScanEndParameters);
        readEntry(containerPath, paths.getScannerHardwareParametersPath(), records.hardware,
                  &readScannerHardwareParameters);
        readEntry(containerPath, paths.getScannerInfoParametersPath(), records.info, &readScannerInfoParameters);
    } catch (const IOCodeException& e) {
        return e.getCode();
    }
    return 0;
}

void computeRawScanSize(int size[2], const Kr_1_1::SmartPtr<ScanEndParameters>& end,
                        const Kr_1_1::SmartPtr<ScannerParam>& param)
{
    // Zeroed first so that each early return below yields (0, 0).
    size[0] = 0;
    size[1] = 0;
    if (!param)
        return;
    const ScanViewDef view(param);
    {
        // This first pair exists only to find the first rows: the mirror encoder calibration is
        // needed to compute them, and the results are then stored through the setters. The block
        // releases both objects before the second pair is made.
        const Kr_1_1::SmartPtr<ScannerHW> hardware(new ScannerHW(param));
        const EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(hardware.get())};
        uint32_t firstRows[2] = {0, 0};
        ScanAreaEvaluation::computeIndecesOfFirstRows(
            Kr_1_1::SmartPtr<const EncoderAngleMapperInterface>(mappers.getMirrorEncoderCalib().get()),
            static_cast<uint32_t>(hardware->getTriggerSubsample()), hardware->getTriggerOffset(), firstRows,
            hardware->getSensorRevisionHw() < 2);
        hardware->setEncoderIndexOfFirstRow(0, firstRows[0]);
        hardware->setEncoderIndexOfFirstRow(1, firstRows[1]);
    }
    // Only the mode is used further down, to decide whether the lines count once or twice. The
    // angles and the flag are there because the call takes them as outputs.
    ScanLineCodeInfo::ColOperationMode mode = ScanLineCodeInfo::BOTH_HALVES;
    CyclicValue<double> startAngle(0.0, 2.0 * std::numbers::pi);
    CyclicValue<double> endAngle(std::numbers::pi, 2.0 * std::numbers::pi);
    bool fullRange = false;
    ScanDataStreamReader::computeColOperationMode(view.getColStartAngle(), view.getColEndAngle(), mode, startAngle,
                                                  endAngle, fullRange);

    // Made anew from `param` after the first-row indices were set, and not shared with the block
    // above, so the row range is computed by mappers built after that update.
    const Kr_1_1::SmartPtr<ScannerHW> hardware(new ScannerHW(param));
    const EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(hardware.get())};
    uint32_t firstRow = 0, lastRow = 0;
    mappers.getRowToTheta()->computeIncludingRowRange(view.getRowStartAngle(), view.getRowEndAngle(), firstRow, lastRow);
    const int oversample = hardware->getOversample();
    // Without an end record the line count is 0. That is no early return: the result then has 0
    // columns but still the computed number of rows.
    int64_t lines = end ? attrIntValue(end->fieldAt(ScanEndParameters::LINES_PER_HALF)) : 0;
    // Must come before the arithmetic below: an oversampling of 0 would divide by zero, and a last
    // row before the first would wrap around in the unsigned subtraction.
    if (oversample < 1 || lines < 0 || lastRow < firstRow)
        return;
    if (mode == ScanLineCodeInfo::BOTH_HALVES)
        lines *= 2;
    // Both divisions drop the remainder. With 5000 lines per half, both halves and an oversampling
    // of 4, there are 10000 / 4 = 2500 columns; rows 100 to 899 give 800 / 4 = 200 rows.
    const int64_t columns = lines / oversample;
    // first to last, both included (the difference alone would lose the last row)
    const int64_t rows = (static_cast<int64_t>(lastRow - firstRow) + 1) / oversample;
    // Limits each side and then the cell count to what an int holds. With 50000 rows, up to
    // 2147483647 / 50000 = 42949 columns pass. The rows > 0 test keeps this division from dividing
    // by zero.
    if (columns > std::numeric_limits<int32_t>::max() || rows > std::numeric_limits<int32_t>::max() ||
        (rows > 0 && columns > std::numeric_limits<int32_t>::max() / rows))
        return;
    size[0] = static_cast<int>(columns);
    size[1] = static_cast<int>(rows);
}

Kr_1_1::SVec2d<int> computeRawScanSize(const Kr_1_1::SmartPtr<ScanEndParameters>& end,
                                       const Kr_1_1::SmartPtr<ScannerParam>& param)
{
    int size[2] = {0, 0};
    computeRawScanSize(size, end, param);
    return {size[0], size[1]};
}

} // namespace Tz
