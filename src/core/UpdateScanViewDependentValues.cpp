/*
 * Estimates file sizes, point counts and times from scanner parameters by closed formulas, without
 * reading scan data. The point formulas divide the encoder steps by the effective subsampling, and
 * the colour formulas start from the picture count of the view's horizontal range. The total time
 * builds a hardware view and a view definition over one record, then takes either the helical path
 * or the plain path with optional colour. Being static, the functions keep no state between calls
 * and need no call order.
 */
#include "core/UpdateScanViewDependentValues.h"

#include "host/model/AttrValues.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Tz {

namespace {

constexpr double BYTES_PER_POINT_FLAG = 2.288818359375e-6;  // 2.4 / 2^20
constexpr double BYTES_PER_POINT = 3.0994415283203125e-6;   // 3.25 / 2^20
constexpr double BASE_RATE = 122070.3125;
constexpr double PICTURES_PER_RAD = 11.459155902616464;  // 72 pictures a turn
constexpr double TURNS_PER_RAD = 0.15915494309189535;
constexpr double PI = 3.141592653589793;

double perPoint(bool sizeFlag) { return sizeFlag ? BYTES_PER_POINT_FLAG : BYTES_PER_POINT; }

// Half away from zero, as an int (saturated; NaN gives 0).
int roundToInt(double v)
{
    const double r = std::round(v);
    // NaN and out-of-range values are caught while still double, because casting them to int is
    // undefined.
    if (!(r == r))
        return 0;
    if (r <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (r >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

double effectiveSubsampling(const ScannerHW& hw)
{
    const int o = hw.getOversample();
    // The product is formed in 64 bits so that two large ints cannot overflow. A trigger
    // subsampling of 4 with oversampling 2 gives 8; the result is never below 1, so callers can
    // divide by it.
    const int64_t s = int64_t{hw.getTriggerSubsample()} * (o <= 0 ? 1 : o);
    return s <= 0 ? 1.0 : static_cast<double>(s);
}

double rateOf(const ScannerHW& hw)
{
    const double r = hw.getMeasurementRate();
    return r > 0.0 ? r : BASE_RATE;
}

// A full turn rounds to 72 and gives 76 pictures, a half turn gives 36 + 4 = 40.
int pictureCount(const ConstScanViewDef& view) { return roundToInt(view.getColAngleRange() * PICTURES_PER_RAD) + 4; }

int fieldInt(const Observer* record, uint32_t field, uint32_t attr)
{
    return attrIntValue(fieldAt(fieldAt(record, field), attr));
}

} // namespace

double UpdateScanViewDependentValues::estimateFileSize(int a, int b, bool sizeFlag)
{
    // Both counts become double before the product, which could overflow an int. 10000 x 5000
    // points without the flag give 154.97 + 3 = 157.97 MiB.
    return static_cast<double>(a) * static_cast<double>(b) * perPoint(sizeFlag) + 3.0;
}

double UpdateScanViewDependentValues::estimateFileSize(const Kr_1_1::SmartPtr<const ScannerParam>& record,
                                                       bool sizeFlag, bool withColor)
{
    if (!record)
        return 0.0;
    // The view definition is built over a duplicate, so the caller's const record is not handed
    // out as mutable.
    const Kr_1_1::SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(record->duplicate(Kr_1_1::CREATE_DEFAULT)));
    const Kr_1_1::SmartPtr<const ScanViewDef> view(new ScanViewDef(copy));
    double x = 0.0;
    // Both fields are needed: the exposure count comes from the camera field, the picture size
    // from attribute 81 of the other.
    if (withColor && copy->getContainer(ScannerParam::PC_FIELD) && copy->getContainer(ScannerParam::CAMERA_FIELD))
        x = estimateExtraScanSizeColorV6(view, fieldInt(copy.get(), ScannerParam::CAMERA_FIELD, 52),
                                         fieldInt(copy.get(), ScannerParam::PC_FIELD, 81) != 0);
    return static_cast<double>(view->getNumRows()) * static_cast<double>(view->getNumCols()) * perPoint(sizeFlag) +
           3.0 + x;
}

double UpdateScanViewDependentValues::estimateExtraScanSizeColorV6(const Kr_1_1::SmartPtr<const ScanViewDef>& view,
                                                                   int n, bool large)
{
    if (!view)
        return 0.0;
    // A full turn with 3 large exposures gives 76 x 0.8 x 3 = 182.4 MiB.
    return pictureCount(*view) * (large ? 0.8 : 0.4) * (n > 0 ? n : 1);
}

double UpdateScanViewDependentValues::estimateFileSizeHelical(const ScannerHW* hardware, int n, bool sizeFlag)
{
    return estimateHelicalPoints(hardware, n) * perPoint(sizeFlag);
}

double UpdateScanViewDependentValues::estimateHelicalPoints(const ScannerHW* hardware, int n)
{
    if (!hardware)
        return 0.0;
    // The factors 2.0 and 0.5 cancel, leaving steps / s for each line: 10000 steps, s = 4 and 100
    // lines give 250000 points.
    return 1.0 / effectiveSubsampling(*hardware) * 2.0 * hardware->getVertEncoderSteps() * 0.5 * n;
}

int UpdateScanViewDependentValues::estimateNumberOfPoints(const ScannerHW* hardware, double angle)
{
    if (!hardware)
        return 0;
    const double P = hardware->getVertEncoderSteps() / effectiveSubsampling(*hardware);
    // With 20000 steps and s = 2, P is 10000, and a quarter turn gives 2500 points.
    return roundToInt(P * angle * TURNS_PER_RAD);
}

double UpdateScanViewDependentValues::pointDistance(const ScannerHW* hardware)
{
    if (!hardware)
        return 0.0;
    return 62831.853071795864 / (hardware->getVertEncoderSteps() / effectiveSubsampling(*hardware));
}

double UpdateScanViewDependentValues::estimateScanTime(const ScannerHW* hardware, double angle,
                                                       const ScanDurationParams& params)
{
    if (!hardware)
        return 0.0;
    // The raw oversampling: every oversampled point is measured.
    const double points = 2.0 * hardware->getVertEncoderSteps() / effectiveSubsampling(*hardware) *
                          hardware->getOversample();
    // The time grows with the square of the points. 10000 steps, trigger subsampling 4 and
    // oversampling 2 give 5000 points, and at the base rate 25000000 x 0.125 / 122070.3125 = 25.6
    // s.
    const double e = points * points * (0.125 / rateOf(*hardware));
    // At exactly a half turn the share is 1, so both cases meet there; a quarter turn of a 25.6 s
    // scan adds 12.8 s.
    return params.scanBaseTime + (angle > PI ? e : e * angle * 0.3183098861837907);
}

double UpdateScanViewDependentValues::estimateScanTimeHelical(const ScannerHW* hardware, int n)
{
    if (!hardware)
        return 0.0;
    return estimateHelicalPoints(hardware, n) * hardware->getOversample() / rateOf(*hardware);
}

double UpdateScanViewDependentValues::estimateExtraScanTimeColorV6(const Kr_1_1::SmartPtr<const ScanViewDef>& view,
                                                                   const Kr_1_1::SmartPtr<const CmosCameraField>& camera,
                                                                   const ScanDurationParams& D)
{
    if (!view)
        return 0.0;
    const Observer* F = camera.get();
    const int N = attrIntValue(fieldAt(F, 52));
    const int a53 = attrIntValue(fieldAt(F, 53));
    const int a54 = attrIntValue(fieldAt(F, 54));
    const int T = attrIntValue(fieldAt(F, 47));
    // Attribute 53 wins when both 53 and 54 are 1.
    const double m = a53 == 1 ? D.modeFactor1 : a54 == 1 ? D.modeFactor2 : 1.0;
    // The mode factor scales only a single exposure. Three exposures of 1 s with 0.5 s extra take
    // 2 x 0.5 + 3 x 1 = 4 s.
    const double o = N < 2 ? m * D.exposureTime : (N - 1) * D.extraExposureTime + N * D.exposureTime;
    double t = (o + D.pictureTime) * pictureCount(*view) + D.colorBaseTime;
    // Started turns count whole, so half a turn costs one full colour turn time.
    if (T > 0)
        t += std::ceil(view->getColAngleRange() * TURNS_PER_RAD) * (m * D.colorTurnTime);
    return t;
}

double UpdateScanViewDependentValues::estimateTotalScanTime(const Kr_1_1::SmartPtr<ScannerParam>& record,
                                                            const ScanDurationParams& params)
{
    if (!record)
        return 0.0;
    const ScannerHW hw(record);
    const Kr_1_1::SmartPtr<const ScanViewDef> view(new ScanViewDef(record));
    const int color = fieldInt(record.get(), ScannerParam::SENSOR_FIELD, 50);
    const int mode = fieldInt(record.get(), ScannerParam::SENSOR_FIELD, 108);
    // Helical modes return before the camera check, so they need no field 6 and add no colour
    // time.
    if (mode == 1 || mode == 2)
        return estimateScanTimeHelical(&hw, view->getNumCols());
    // This check comes before the colour test, so a record without the field throws even when
    // colour is off.
    if (!record->getContainer(ScannerParam::CAMERA_FIELD))
        throw std::runtime_error("Internal error: failed to access camera parameter");
    const Kr_1_1::SmartPtr<const CmosCameraField> camera =
        record->getField<CmosCameraField>(ScannerParam::CAMERA_FIELD);
    double t = estimateScanTime(&hw, view->getColAngleRange(), params);
    if (color != 0)
        t += estimateExtraScanTimeColorV6(view, camera, params);
    return t;
}

} // namespace Tz
