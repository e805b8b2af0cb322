// Recording scan lines: the row blocks, the row code of each half line with the statistics
// taken in the same pass, the column bookkeeping and the line's calibration entries.
#include "rawscan/writer/Scan2DataWriteInterf.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/HorizontalAngleConverter.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/PtSetObject.h"
#include "host/platform/Threads.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace Tz {

namespace {

// Converting a double outside the int range is undefined behaviour, so the ends saturate: 3e9
// becomes 2147483647. NaN, the one value that differs from itself, becomes 0.
constexpr int32_t clampToInt(double x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (x <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// The statistics of one value, as the coder gathers them point by point.
inline void addValue(StatisticValLimitsSetRounded<double>& s, double v) { s.add(v); }

} // namespace

// Readies scan, statistics limits and row blocks for append. A negative size means the scan's own
// size. Calling it again while appending only clears the data mode bits and refreshes the
// statistics fractions, then returns 0 without a second block header.
int Scan2DataWriteInterf::startAppend(int numCols, int numRows)
{
    if (!scan_)
        return 27;
    scan_->setDataMode(scan_->getDataMode() & ~0x18);
    Kr_1_1::SVec2d<double> first(0.01, 0.01), second(0.05, 0.05);
    if (const Kr_1_1::SmartPtr<AttrContainer> settings = Models::getApplicationSettings()) {
        // Either settings field may be absent; its pair of fractions then keeps the default set
        // above.
        if (fieldAt(settings.get(), 159))
            first = attrValueRef<Kr_1_1::SVec2d<double>>(fieldAt(settings.get(), 159));
        if (fieldAt(settings.get(), 160))
            second = attrValueRef<Kr_1_1::SVec2d<double>>(fieldAt(settings.get(), 160));
    }
    reflStat_.lowerFraction1 = first.x;
    reflStat_.upperFraction1 = first.y;
    reflStat_.lowerFraction2 = second.x;
    reflStat_.upperFraction2 = second.y;
    if (appending_)
        return 0;
    if (numCols < 0)
        numCols = static_cast<int>(scan_->sizeCols());
    if (numRows < 0)
        numRows = static_cast<int>(scan_->sizeRows());
    if (!mapColor_) {
        // Taken once per recording and held until close; the quantiles go with it.
        mapColor_ = scan_->getMapColor(PointSet::REFL_STAT_NORMAL);
        const StatisticsSlot slot = scan_->getReflStat(PointSet::REFL_STAT_NORMAL);
        if (const auto* stat = slot.as<StatisticValLimits<double>>()) {
            // The slot gives read access only, so the fractions are changed in a copy, which is
            // then handed back to the scan.
            StatisticValLimits<double> copy = *stat;
            copy.lowerFraction1 = first.x;
            copy.upperFraction1 = first.y;
            copy.lowerFraction2 = second.x;
            copy.upperFraction2 = second.y;
            scan_->setReflStat(copy, true, PointSet::REFL_STAT_NORMAL);
        }
    }
    // Both calibrations are checked before any block header, so that a refused start leaves
    // no block open and a retry writes each header once.
    if (!calib_) {
        log(1, Kr_1_1::String(L"Scan2DataCalib instance missing!"), __LINE__, "Tz::Scan2DataWriteInterf::startAppend");
        return 27;
    }
    if (!distCalib_) {
        log(1, Kr_1_1::String(L"Scan2DataDistCalib instance missing!"), __LINE__,
            "Tz::Scan2DataWriteInterf::startAppend");
        return 27;
    }
    const ColOperationMode mode = getColOperationMode();
    for (int i = 0; i < 2; ++i) {
        CRect rect;
        if (mode == FIRST_HALF_ONLY || mode == SECOND_HALF_ONLY)
            rect = i == 0 ? CRect(0, 0, numCols, numRows) : CRect(0, 0, 0, 0);
        else
            rect = CRect(i * numCols / 2, 0, numCols / 2 + i * numCols / 2, numRows);
        if (grey_[i].out && grey_[i].out->isOpen())
            scan_->startWriteGreyData(*grey_[i].out, rect, nullptr);
        if (dist_[i].out && dist_[i].out->isOpen())
            scan_->startWriteDistData(*dist_[i].out, rect, nullptr);
    }
    distCalib_->prepareForCalibration(true);
    // True only for a factor within about 0.000005 of 1000. The factor has to be settled before
    // the first line, because append multiplies by it: a reading of 12344 is coded as 1234 at 1000
    // but as 12344 at 10000.
    if (std::round((scan_->storageDistFactor - 1000.0) * 100000.0) == 0.0) {
        scan_->storageDistFactor = 10000.0;
        scan_->setModifiedInfo(true);
    }
    appending_ = true;
    return 0;
}

// The first line fixes the points per half line and later lines must match, or 36 is returned with
// the column count unchanged. With both halves, 2000 points fix 1000 per half; a following line of
// 1990 is refused, as is an odd count.
int Scan2DataWriteInterf::columnBookkeeping(int numPoints, int& column)
{
    column = 0;
    switch (getColOperationMode()) {
    case BOTH_HALVES:
        if (pointsPerHalfLine_ == 0)
            pointsPerHalfLine_ = numPoints / 2;
        // Widened to 64 bits so that doubling cannot overflow.
        if (static_cast<int64_t>(numPoints) != 2 * static_cast<int64_t>(pointsPerHalfLine_))
            return 36;
        // One line fills a column in each half, so the total grows by 2 while the column within
        // the half grows by 1: totals 0, 2, 4 give columns 0, 1, 2.
        column = columnsWritten_ / 2;
        columnsWritten_ += 2;
        return 0;
    case FIRST_HALF_ONLY:
    case SECOND_HALF_ONLY:
        if (pointsPerHalfLine_ == 0)
            pointsPerHalfLine_ = numPoints;
        else if (numPoints != pointsPerHalfLine_)
            return 36;
        column = columnsWritten_;
        columnsWritten_ += 1;
        return 0;
    default:
        return 0;
    }
}

// Advances the same counters as append but encodes no rows, so using both for one line would count
// its column twice.
int Scan2DataWriteInterf::informNewScanline(int numPoints, int& column)
{
    columnBookkeeping(numPoints, column);
    return 0;
}

// The bookkeeping runs first, so a line of the wrong length returns before any stream is touched.
// After a failed write the remaining rows are skipped, but the column stays counted and the
// calibration is still recorded.
int Scan2DataWriteInterf::append(const ScanLineDesc& line)
{
    if (!scan_)
        return 27;
    int c = 0;
    if (const int r = columnBookkeeping(line.getLinePointCount(), c))
        return r;
    const int p = pointsPerHalfLine_;
    const double factor = scan_->storageDistFactor;
    const ColOperationMode mode = getColOperationMode();
    int result = 0;
    // Testing the shared result keeps the first error and stops the later rows. A stream that is
    // not open is passed over without an error.
    const auto grey = [&](int half, int first, int end) {
        if (result == 0 && grey_[half].out && grey_[half].out->isOpen())
            result = encodeGreyRow(*grey_[half].out, first, end, line);
    };
    const auto dist = [&](int half, int first, int end) {
        if (result == 0 && dist_[half].out && dist_[half].out->isOpen())
            result = encodeDistanceRow(*dist_[half].out, first, end, line, factor);
    };
    if (mode == FIRST_HALF_ONLY) {
        grey(0, p - 1, -1);
        dist(0, p - 1, -1);
    } else if (mode == SECOND_HALF_ONLY) {
        grey(0, 0, p);
        dist(0, 0, p);
    } else {
        // Half 0 is stored backwards from the middle of the line and half 1 forwards: with 1000
        // points per half, points 999 down to 0 and then 1000 up to 1999.
        grey(0, p - 1, -1);
        grey(1, p, 2 * p);
        dist(0, p - 1, -1);
        dist(1, p, 2 * p);
    }
    recordLineCalibration(line, c);
    // The first column alone supplies the row start and end angles of the view definition.
    if (c == 0 && scan_->viewDef) {
        scan_->viewDef->setRowStartAngle(line.getLineRowStartAngle());
        scan_->viewDef->setRowEndAngle(line.getLineRowEndAngle());
    }
    return result;
}

// Expects a scan, which append has checked. Missing calibration, hardware or converters make it
// return silently, so the line's rows are kept without calibration entries.
void Scan2DataWriteInterf::recordLineCalibration(const ScanLineDesc& line, int c)
{
    if (!calib_ || !scan_->hardware)
        return;
    const ColOperationMode mode = getColOperationMode();
    const uint64_t lines = calib_->getNumScanLines();
    const uint64_t needed = mode == BOTH_HALVES ? 2 * static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
    if (lines < needed)
        return;
    const EncoderAngleMappers mappers(Kr_1_1::SmartPtr<const ScannerHW>(scan_->hardware.get()));
    const Kr_1_1::SmartPtr<const HorizontalAngleConverter> hor = mappers.getHorAngleCoverter();
    const Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rowToTheta = mappers.getRowToTheta();
    if (!hor || !rowToTheta)
        return;
    double a = 0, b = 0, span = 0, d = 0, e = 0, f = 0;
    hor->computeScanHalfAngles(line.getFirstEncoderReading(), line.getSecondEncoderReading(),
                               scan_->getViewDef()->getOffsetOfFirstSavedRow(), static_cast<uint32_t>(scan_->sizeRows()),
                               *rowToTheta, a, b, span, d, e, f);
    // A zero or NaN result is replaced by a small positive value, so the entries below never
    // receive 0 or NaN for it.
    if (f == 0.0 || std::isnan(f))
        f = 1.7453292519943294e-6;
    const StaticVector<6, int>* refs = line.getLineRefDistances();
    if (mode == BOTH_HALVES || mode == FIRST_HALF_ONLY) {
        // The two halves are entered with opposite signs of f and span; the second half's angle is
        // also moved on by half a turn (pi).
        calib_->setHorAngleAndIndex(c, Kr_1_1::SVec2d<double>(d, -f), Kr_1_1::SVec2d<double>(a, -span), 0);
        if (refs)
            calib_->setRefDistance(c, *refs);
    }
    if (mode == BOTH_HALVES || mode == SECOND_HALF_ONLY) {
        // With both halves recorded, the second half's entries start at the middle of the table:
        // for 2000 lines, column 3 goes to entry 1003. A lone second half starts at 0.
        const int column = mode == SECOND_HALF_ONLY ? c : c + static_cast<int>(lines / 2);
        calib_->setHorAngleAndIndex(column, Kr_1_1::SVec2d<double>(e + std::numbers::pi, f), Kr_1_1::SVec2d<double>(b, span), 0);
        if (refs)
            calib_->setRefDistance(column, *refs);
    }
}

// Sets the counters instead of advancing them: 500 scan lines give 1000 columns with both halves
// and 500 with one. The half line length is taken from the scan's rows, which later lines must
// then match.
void Scan2DataWriteInterf::updateSizeXFromScanlines(int numScanLines)
{
    const ColOperationMode mode = getColOperationMode();
    if (mode == BOTH_HALVES)
        columnsWritten_ = 2 * numScanLines;
    else if (mode == FIRST_HALF_ONLY || mode == SECOND_HALF_ONLY)
        columnsWritten_ = numScanLines;
    if (scan_)
        pointsPerHalfLine_ = static_cast<int>(scan_->sizeRows());
}

// Settles the scan's calibration, size and statistics before ending the row blocks. Result 35
// holds back the size and statistics of the recording only in part: the column count is still
// corrected, the statistics are not handed over, and blocks and data stream are ended regardless.
int Scan2DataWriteInterf::informScanCompleted(bool setPosition)
{
    log(5, Kr_1_1::String(L"Scan2DataWriteInterf::informScanCompleted()"), __LINE__,
        "Tz::Scan2DataWriteInterf::informScanCompleted");
    if (!scan_)
        return 27;
    if (calib_ && calib_->hasHorCalibDataAndRefDistances()) {
        calib_->evaluateFirstHalf();
        scan_->setCalib(calib_);
    }
    int result = 0;
    if (appending_ && pointsPerHalfLine_ != 0) {
        if (scan_->sizeRows() != pointsPerHalfLine_)
            result = 35;
        const Kr_1_1::SmartPtr<Scan2DataCalib> own = scan_->getCalib();
        // The column count is set as well when the scan's calibration has no lines although
        // columns were written, even if the size already agrees.
        if (scan_->sizeCols() != columnsWritten_ ||
            (own && own->getNumScanLines() == 0 && columnsWritten_ != 0))
            scan_->setNumCols(columnsWritten_, getColOperationMode() == BOTH_HALVES);
    }
    if (result != 35) {
        reflStat_.finish();
        distStat_.finish();
        scan_->setReflStat(static_cast<const StatisticValLimits<double>&>(reflStat_), true, PointSet::REFL_STAT_NORMAL);
        scan_->setDistStat(static_cast<const StatisticValLimitsRounded<double>&>(distStat_), true);
    }
    if (appending_) {
        // Cleared only now because the size check above depends on it. A second call therefore
        // ends no block twice.
        appending_ = false;
        for (Stream* s : {&grey_[0], &grey_[1], &dist_[0], &dist_[1]}) {
            if (s->out && s->out->isOpen()) {
                WriteToScope scope(*s->out, nullptr);
                scope.writer().endBlock();
            }
        }
    }
    if (setPosition) {
        AllocMain hold(true);
        if (PtSetObject* container = scan_->getContainer())
            container->set<Kr_1_1::String>(1, AttrStrings::key(116));
        else
            scan_->setTrafoOut(scan_->adjustTrafoToSensors(Kr_1_1::Mat4d<double>::identity(), 27));
    }
    // Reached for result 35 too, so the current scan data stream does not stay open after a row
    // mismatch.
    closeScanDataStream();
    return result;
}

// Codes one half line as its first value followed by differences: 100, 103, 101 are coded as 100,
// 3, -2. Each row starts afresh with a full value, so it can be decoded without the row before it.
// The statistics receive the plain values, not the differences.
int Scan2DataWriteInterf::encodeGreyRow(std::ostream& os, int first, int end, const ScanLineDesc& line)
{
    if (first == end)
        return 0;
    const int step = end > first ? 1 : -1;
    // The last index actually visited: for 999 down to an end of -1 the step is -1 and the last
    // index is 0.
    const int last = end - step;
    size_t used = 0;
    int64_t previous = 0;
    uint64_t counter = 0;
    for (int k = first; k != end; k += step, ++counter) {
        const int64_t g = line.getPointGrey(k);
        addValue(reflStat_, static_cast<double>(g));
        used += static_cast<size_t>(encodeRowValue(k == first ? g : g - previous, greyBuffer_.data() + used));
        // Flushing at 2048 bounds the buffer: at most 2047 bytes are pending when a code of up to
        // 5 bytes is added, which makes 2052, exactly ROW_BUFFER_SIZE. The test for the last point
        // writes the remainder, so nothing carries over into the next row.
        if (used >= 2048 || k == last) {
            os.write(reinterpret_cast<const char*>(greyBuffer_.data()), static_cast<std::streamsize>(used));
            if (!os.good())
                return 18;
            used = 0;
        }
        // Gives other threads a chance to run at the first point and then once every 2048 points
        // of a long row.
        if (counter % 2048 == 0)
            Sleep(0);
        previous = g;
    }
    return 0;
}

// Same scheme as the grey row, but the statistics take the scaled distance while the stream gets
// the integer after the storage factor.
int Scan2DataWriteInterf::encodeDistanceRow(std::ostream& os, int first, int end, const ScanLineDesc& line,
                                            double factor)
{
    if (first == end)
        return 0;
    const int step = end > first ? 1 : -1;
    const int last = end - step;
    size_t used = 0;
    int64_t previous = 0;
    uint64_t counter = 0;
    for (int k = first; k != end; k += step, ++counter) {
        const double d = static_cast<double>(line.getPointDistance(k)) * 0.0001;
        addValue(distStat_, d);
        // Rounding comes before the difference is taken, so summing the coded differences restores
        // each integer exactly and rounding errors do not build up along the row.
        const int64_t v = clampToInt(std::round(d * factor));
        // The subtraction needs 64 bits: two values at opposite clamp limits differ by 4294967295,
        // which does not fit an int32_t.
        used += static_cast<size_t>(encodeRowValue(k == first ? v : v - previous, distBuffer_.data() + used));
        if (used >= 2048 || k == last) {
            os.write(reinterpret_cast<const char*>(distBuffer_.data()), static_cast<std::streamsize>(used));
            if (!os.good())
                return 18;
            used = 0;
        }
        if (counter % 2048 == 0)
            Sleep(0);
        previous = v;
    }
    return 0;
}

} // namespace Tz
