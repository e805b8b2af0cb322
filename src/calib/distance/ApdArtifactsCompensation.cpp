/*
 * Adds or removes a per-pixel reflectance correction on a point's signal, using a model built from
 * the artifacts read at construction. updateCachedValues has to run first: it derives the image
 * size from the calibration, creates the model with its matching converter and clears emptyTable_.
 * correct then maps the point to an image pixel and the signal to reflectance, adds the signed
 * correction and converts back. Model and converter are set and cleared as a pair, and builtEnd_
 * and builtRows_ remember the image size of the last build.
 */
#include "calib/distance/ApdArtifactsCompensation.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryModule.h"
#include "host/base/Exceptions.h"
#include "host/model/Models.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(ApdArtifactsCompensation, CompensationBase, "ApdArtifactsCompensation")

namespace {

constexpr const char* SOURCE = "ApdArtifactsCompensation";
constexpr const char* UPDATE = "Tz::ApdArtifactsCompensation::updateCachedValues";

void logAt(int level, const Kr_1_1::String& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

} // namespace

ApdArtifactsCompensation::ApdArtifactsCompensation(int sensorType, const Scan2DataDistCalib* calib)
    : CompensationBase(APD_ARTIFACTS_COMPENSATION, calib, sensorType, {}, {})
{
    // The base constructor refreshes only the factors, so the object counts as empty until
    // updateCachedValues is called on it.
    emptyTable_ = true;
}

ApdArtifactsCompensation::ApdArtifactsCompensation(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field,
                                                   const Scan2DataDistCalib* calib)
    : CompensationBase(APD_ARTIFACTS_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {})
{
    emptyTable_ = true;
    if (field)
        artifacts_ = ApdArtifact::readArtifactsFromSensorField(field.get());
}

ApdArtifactsCompensation::ApdArtifactsCompensation() : ApdArtifactsCompensation(0, nullptr) {}

ApdArtifactsCompensation::~ApdArtifactsCompensation() = default;

// ---- per point -----------------------------------------------------------------------------

void ApdArtifactsCompensation::correct(double& signal, int row, int column, double sign) const
{
    // converter_ needs no test of its own: it is filled right after compSetup_ and reset together
    // with it.
    if (!prepared_ || !active_ || !compSetup_)
        return;
    // The decode converts with row -1, which would land on the other half's image rows.
    if (row < 0 || row >= converter_->getNumRows())
        return;
    // With e = 100 and n = 50 the last first-half column is 99. Row 10 of column 130 then maps to
    // x = 130 - 99 - 1 = 30, y = 50 - 10 - 1 = 39, and row 10 of column 30 to x = 30, y = 60.
    const ScanHalf half = column > converter_->getIndexEndFirstHalf() ? SECOND_SCAN_HALF : FIRST_SCAN_HALF;
    const cv::Point p = converter_->toCoordinate({half, row, column});
    const double r = pmOutputSignal2refl(signal);
    const double c = compSetup_->calcCorrectionForPixel(r, p.y, p.x);
    // Leaving here keeps the signal bit for bit; the way through logarithm and exponential could
    // round it, and a NaN or infinite correction would spoil it.
    if (c == 0.0 || !std::isfinite(c))
        return;
    signal = refl2PMOutputSignal(r + sign * c);
}

void ApdArtifactsCompensation::apply(double&, double& signal, int row, int column, const double&) const
{
    correct(signal, row, column, 1.0);
}

void ApdArtifactsCompensation::revert(double&, double& signal, int row, int column, const double&) const
{
    correct(signal, row, column, -1.0);
}

// ---- records -------------------------------------------------------------------------------

bool ApdArtifactsCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    const auto& o = static_cast<const ApdArtifactsCompensation&>(*other);
    // The sizes come first because this form of std::equal would run past the end of a shorter
    // second set. Elements are compared with operator==, so artifacts that tie in the set order
    // but differ in their variables count as unequal.
    return o.artifacts_.size() == artifacts_.size() &&
           std::equal(artifacts_.begin(), artifacts_.end(), o.artifacts_.begin()) && CompensationBase::testEqual(other);
}

void ApdArtifactsCompensation::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    if (!ApdArtifact::writeArtifactsToScannerParam(record, artifacts_))
        logAt(host::log::Error, Kr_1_1::String(L"ApdArtifactsCompensation: Failed to write artifacts to parameter file."),
              __LINE__, "Tz::ApdArtifactsCompensation::setToScannerParam");
}

Kr_1_1::SmartPtr<CompensationBase>
ApdArtifactsCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                          const Scan2DataDistCalib* calib) const
{
    // The artifacts come from the field, not from this object, so they must be written there
    // beforehand, as CompensationBase::duplicate does. The copy has no model until its own
    // updateCachedValues runs.
    auto* copy = new ApdArtifactsCompensation(field, calib);
    copy->active_ = active_;
    return Kr_1_1::SmartPtr<CompensationBase>(copy);
}

// ---- the model -----------------------------------------------------------------------------

int ApdArtifactsCompensation::getScanHalfEndFromCalib(const Scan2DataDistCalib* calib)
{
    if (!calib) {
        logAt(host::log::Warning, Kr_1_1::String(L"No dist calib object to obtain scanhalf infos from."), __LINE__,
              "getScanHalfEndFromCalib");
        return -1;
    }
    const auto* angular = calib->getAngularCalib().get();
    if (!angular) {
        logAt(host::log::Warning, Kr_1_1::String(L"No calib object to obtain scanhalf infos from."), __LINE__,
              "getScanHalfEndFromCalib");
        return -1;
    }
    const std::vector<ScanLineDataInfo>& infos = angular->getAllScanLineDataInfo();
    // Finds the first record not flagged purely as first half: flags first, first, first, second
    // give 3. If every record is first half the result is the list's length; an empty list gives
    // 0, not the -1 of a missing calibration.
    const auto end = std::find_if(infos.begin(), infos.end(),
                                  [](const ScanLineDataInfo& i) { return i.halfFlags != ScanLineDataInfo::HALF_FIRST; });
    return static_cast<int>(std::min<std::ptrdiff_t>(end - infos.begin(), std::numeric_limits<int>::max()));
}

void ApdArtifactsCompensation::clearModel()
{
    compSetup_.reset();
    converter_.reset();
    // No image that gets built has e below 1, so -1 forces a build at the next update that has a
    // usable one.
    builtEnd_ = -1;
    builtRows_ = 0;
    emptyTable_ = true;
}

void ApdArtifactsCompensation::updateCachedValues(const Scan2DataDistCalib* calib)
{
    CompensationBase::updateCachedValues(calib);
    // Without artifacts there is nothing to build, and nothing to report about the halves.
    if (artifacts_.empty()) {
        clearModel();
        return;
    }
    const int e = getScanHalfEndFromCalib(calib);
    if (e == -1) {
        logAt(host::log::Warning,
              Kr_1_1::String(L"Invalid end of first scan half. ReflOffsetCompensation compensation disabled."), __LINE__,
              UPDATE);
        prepared_ = false;
        clearModel();
        return;
    }
    const auto* angular = calib->getAngularCalib().get();
    const uint64_t n = angular->getRowAngles() ? angular->getRowAngles()->getNumberOfRows(FIRST_SCAN_HALF) : 0;
    // Both halves' rows must fit the image's int rows.
    if (e <= 0 || n == 0 || n > uint64_t(std::numeric_limits<int>::max() / 2)) {
        clearModel();
        return;
    }
    // The artifacts need no comparison here, as they are set only at construction.
    if (e == builtEnd_ && n == builtRows_)
        return;
    clearModel();
    // Stored before the build, so a failed attempt is neither repeated nor logged again while the
    // image stays the same.
    builtEnd_ = e;
    builtRows_ = n;
    const int rows = static_cast<int>(n);
    std::unique_ptr<ApdCorrectionModel> model;
    try {
        // A null model is turned into the exception so that both kinds of failure end in the one
        // log entry and leave emptyTable_ true.
        model = ApdCorrectionModel::create(artifacts_, e, 2 * rows);
        if (!model)
            throw InternalErrorException(Kr_1_1::String(L"Failed to setup the optimization from parameters."), UPDATE,
                                         __FILE__, __LINE__);
    } catch (const InternalErrorException& ex) {
        logAt(host::log::Warning, ex.getMessage(), __LINE__, UPDATE);
        return;
    }
    compSetup_ = std::move(model);
    converter_.emplace(0, rows, 2 * e, e - 1);
    emptyTable_ = false;
}

bool ApdArtifactsCompensation::hasUsableFactors() const noexcept
{
    // The first factor scales the logarithm's argument and is a divisor on the way back, as is the
    // third. NaN passes the != 0 test, hence the isfinite calls.
    return factors_.size() == 3 && factors_[0] > 0.0 && factors_[2] != 0.0 && std::isfinite(factors_[0]) &&
           std::isfinite(factors_[1]) && std::isfinite(factors_[2]);
}

} // namespace Tz
