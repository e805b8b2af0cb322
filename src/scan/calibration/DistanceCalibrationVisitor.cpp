/*
 * Rewrites the points of a loaded scan from an old distance calibration to a new one. The
 * constructor prepares both calibrations and builds a separate angular calibration with its own
 * cache; visit takes a point's distance and reflectance back to raw values with the old
 * calibration, forward with the new one, and places the point again from its row, column and new
 * distance. Until that angular calibration is complete, visit leaves points unchanged. The
 * progress callback reports against the scan's size unless a visit limit is set.
 */
#include "scan/calibration/DistanceCalibrationVisitor.h"

#include "bus/EncoderAngleMappers.h"
#include "core/Points.h"

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {
// Calibrations below this version kept the grey value as the reflectance.
constexpr int FIRST_REFLECTANCE_VERSION = 3;
constexpr uint32_t UNKNOWN_FIRST_SAVED_ROW = 0xFFFFFFFFu;
} // namespace

DistanceCalibrationVisitor::DistanceCalibrationVisitor(Kr_1_1::SmartPtr<Scan2DataBase> scan,
                                                       Kr_1_1::SmartPtr<Scan2DataDistCalib> oldCalib,
                                                       Kr_1_1::SmartPtr<Scan2DataDistCalib> newCalib)
    : ScanPtWriteVisitor(0, 0xFFFFFFFFu), scan_(std::move(scan)), old_(std::move(oldCalib)), new_(std::move(newCalib))
{
    if (old_) {
        old_->prepareForCalibration(false);
        oldKeepsGrey_ = old_->getCalibVersion() < FIRST_REFLECTANCE_VERSION;
    }
    if (new_) {
        new_->prepareForCalibration(false);
        newKeepsGrey_ = new_->getCalibVersion() < FIRST_REFLECTANCE_VERSION;
    }
    setPointInfoRequested(true);
    setColRowInfoRequested(true);
    // Returning early from here on leaves angles_ empty, which visit takes as the sign to change
    // nothing.
    if (!scan_ || !scan_->isKindOf(Scan2DataBase::Class()))
        return;
    points_ = scan_->size();
    setLock(scan_->scan().get());
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan_->getCalib();
    const Kr_1_1::SmartPtr<const ScanViewDef> view = scan_->getViewDef();
    const Kr_1_1::SmartPtr<ScannerHW> hw = scan_->hardware;
    if (!calib || !hw || !view || !new_)
        return;
    const EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(hw.get())};
    const Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> converter = mappers.getRowToTheta();
    if (!converter)
        return;
    uint32_t firstRow = view->getOffsetOfFirstSavedRow();
    // This value marks an unknown first row, which is then computed from the view's start and end
    // angles; the last row is required by the call but not used.
    if (firstRow == UNKNOWN_FIRST_SAVED_ROW) {
        uint32_t last = 0;
        converter->computeIncludingRowRange(view->getRowStartAngle(), view->getRowEndAngle(), firstRow, last);
    }
    Kr_1_1::SmartPtr<Scan2DataCalib> own(
        new Scan2DataCalib(*converter, firstRow, hw->getSensorType(), static_cast<size_t>(scan_->sizeCols())));
    own->copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataCalib>(calib.get()), static_cast<unsigned>(scan_->sizeRows()),
                       nullptr, 1, true);
    if (!own->setupCache(view, scan_.get(), Kr_1_1::SVec2d<int>(1, 0)))
        return;
    // Stored only after the cache is set up, so a non-null angles_ means that it is ready for use.
    angles_ = own;
}

DistanceCalibrationVisitor::~DistanceCalibrationVisitor() = default;

int DistanceCalibrationVisitor::visit(const ScanPt& point)
{
    // Tested before counting, so a limit of 10 lets ten visits through and the eleventh returns 1.
    // Empty points count too.
    if (limit_ && visited_ >= *limit_)
        return 1;
    ++visited_;
    // A point at the origin is an empty cell and stays as it is; the test also keeps d above 0 for
    // the division below.
    if (point.x == 0.0f && point.y == 0.0f && point.z == 0.0f)
        return 0;
    if (!angles_)
        return 0;
    const int row = getCurrentRow();
    const int column = getCurrentCol();
    const double x = point.x, y = point.y, z = point.z;
    const double d = std::sqrt(x * x + y * y + z * z);
    // The scan's polar convention: theta is the elevation.
    const double theta = std::asin(std::clamp(z / d, -1.0, 1.0));
    const int reflection = scanPtReflection(point.color);
    Scan2DataDistCalib::DistGrey pair(d, reflection);
    if (old_) {
        // The conversion works on distance and reflectance together. Below version 3 the stored
        // reflectance already was the grey value, so it is put back after the conversion.
        old_->convertReal2Raw(pair, row, column, theta);
        if (oldKeepsGrey_)
            pair.second = reflection;
    }
    if (new_)
        new_->convertRaw2Real(pair, row, column, theta);
    ScanPt out;
    Kr_1_1::Vec3d<float> position;
    angles_->getCartPointFromRowColAndDistance(row, column, pair.first, position);
    out.setPosition(position);
    // A new calibration below version 3 keeps the point's original value instead of the converted
    // one.
    out.color.setRawReflectance(static_cast<uint16_t>(newKeepsGrey_ ? reflection : pair.second & 0xFFFF));
    scan_->setScanPt(getSelectItem(), out);
    yieldWriteLock();
    return 0;
}

int DistanceCalibrationVisitor::progressVisit(const ScanPt&)
{
    if (limit_)
        return 0;
    return reportVisitProgress(progress_, points_);
}

} // namespace Tz
