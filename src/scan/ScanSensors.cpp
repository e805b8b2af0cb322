/*
 * Reads the altimeter, compass, inclinometer and localizer values of a scan's record and uses
 * them, together with GPS data from the container, to correct a 4x4 transformation. A sensor
 * counts as enabled when it is present and its switch is on, and the enable methods change only
 * the switch. adjustTrafoToSensors brings everything together: it applies the selected sources in
 * a fixed order, each to the result of the one before, so later sources overwrite what earlier
 * ones set. makeRotationBetween supplies the turns for the inclinometer and the compass.
 */
#include "scan/Scan2DataBase.h"

#include "core/GeometryHelpers.h"
#include "core/RigidTrafo.h"
#include "scan/ScanPolar3d.h"

#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/GPSData.h"
#include "host/model/PtSetObject.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/ModelStrings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace Tz {

namespace {

constexpr uint32_t SENSOR_FIELD = 2;
constexpr uint32_t PC_FIELD = 5;
constexpr uint32_t ALTIMETER_PRESENT = 73;
constexpr uint32_t INCLINOMETER_ON = 74;
constexpr uint32_t ALTIMETER_ON = 75;
constexpr uint32_t COMPASS_ON = 76;
// The number equals COMPASS_ON, but the two are looked up in different places: this one under
// PC_FIELD, the switch directly in the record.
constexpr uint32_t COMPASS_PRESENT = 76;
constexpr uint32_t LOCALIZER_TRANSLATION = 107;
constexpr uint32_t LOCALIZER_ROTATION = 108;
constexpr uint32_t LOCALIZER_TRANSLATION_MASK = 109;
constexpr uint32_t LOCALIZER_ROTATION_MASK = 110;
constexpr uint32_t COMPASS_HEADING = 300;
constexpr uint32_t ALTIMETER_HEIGHT = 307;

using Vec3 = Kr_1_1::Vec3d<double>;
using Mat4 = Kr_1_1::Mat4d<double>;

// Uses only the 3x3 part, so the vector is treated as a direction and the translation has no
// effect on it.
Vec3 rotate(const Mat4& m, const Vec3& v)
{
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z, m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

bool isZero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// m = m followed by q, with m's translation kept.
void applyKeepingTranslation(Mat4& m, const Mat4& q)
{
    // The product would turn the translation as well, moving the scanner position about the
    // origin; it is saved here and written back.
    const double t[3] = {m[12], m[13], m[14]};
    multiplyMat4d(m, m, q);
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1.0;
}

Mat4 rotationAbout(const Vec3& axis, double angle)
{
    Mat4 m = Mat4::identity();
    setRotationAxisAngle4d(m, AxisAngle(axis.x, axis.y, axis.z, angle));
    return m;
}

} // namespace

int Scan2DataBase::getHighestOrderBitFromLong(unsigned long value) noexcept
{
    // Zero has no set bit and gives 0, the same answer as 1. Example: 10 is 1010 in binary, its
    // width is 4, so the result is 3.
    return value == 0 ? 0 : static_cast<int>(std::bit_width(value)) - 1;
}

bool Scan2DataBase::hasAltimeter() const
{
    return attrIntValue(fieldAt(fieldAt(getScannerParam().get(), PC_FIELD), ALTIMETER_PRESENT)) != 0;
}

bool Scan2DataBase::hasCompass() const
{
    return attrIntValue(fieldAt(fieldAt(getScannerParam().get(), PC_FIELD), COMPASS_PRESENT)) != 0;
}

bool Scan2DataBase::hasInclinometer() const
{
    const Kr_1_1::SmartPtr<ScannerStatus> status = scannerStatus;
    if (!status)
        return false;
    // The status counts as valid when its axis has unit length to within about 0.000005. A length
    // of 1.000004 rounds to 0 and passes, 1.00002 rounds to 2 and fails, and a zero axis fails
    // too.
    return std::round((length(status->getAxis()) - 1.0) * 100000.0) == 0.0;
}

bool Scan2DataBase::isAltimeterEnabled() const
{
    const auto record = getScannerParam();
    // The sensor field is required as well, since getAltimeterHeight reads the height from it.
    return hasAltimeter() && fieldAt(record.get(), SENSOR_FIELD) && attrBoolValue(fieldAt(record.get(), ALTIMETER_ON));
}

bool Scan2DataBase::isCompassEnabled() const
{
    return attrBoolValue(fieldAt(getScannerParam().get(), COMPASS_ON)) && hasCompass();
}

bool Scan2DataBase::isInclinometerEnabled() const
{
    return attrBoolValue(fieldAt(getScannerParam().get(), INCLINOMETER_ON)) && hasInclinometer();
}

// The result tells whether the state now matches the request, not whether anything was written:
// without an altimeter, switching on gives false and switching off gives true. The other two
// enable methods answer the same way.
bool Scan2DataBase::enableAltimeter(bool on)
{
    {
        AllocMain hold(true);
        const auto record = getScannerParamNonConst();
        if (record && fieldAt(record.get(), SENSOR_FIELD) && hasAltimeter())
            record->set<bool>(ALTIMETER_ON, on);
    }
    return on == isAltimeterEnabled();
}

bool Scan2DataBase::enableCompass(bool on)
{
    {
        AllocMain hold(true);
        const auto record = getScannerParamNonConst();
        if (record && hasCompass())
            record->set<bool>(COMPASS_ON, on);
    }
    return on == isCompassEnabled();
}

bool Scan2DataBase::enableInclinometer(bool on)
{
    {
        AllocMain hold(true);
        const auto record = getScannerParamNonConst();
        if (record && hasInclinometer())
            record->set<bool>(INCLINOMETER_ON, on);
    }
    return on == isInclinometerEnabled();
}

double Scan2DataBase::getAltimeterHeight() const
{
    return attrDoubleValue(fieldAt(fieldAt(getScannerParam().get(), SENSOR_FIELD), ALTIMETER_HEIGHT));
}

Kr_1_1::Vec3d<double> Scan2DataBase::getCompassAxis() const
{
    const Observer* sensor = fieldAt(getScannerParam().get(), SENSOR_FIELD);
    if (!sensor)
        return {0.0, 0.0, 0.0};
    // The heading is in degrees. A heading of 90 becomes phi = -pi/2, which in the scan convention
    // points towards +y.
    const double heading = attrDoubleValue(fieldAt(sensor, COMPASS_HEADING));
    // The scan's phi turns towards -y, the heading towards +y.
    return ScanPolar3d<double>::fromPolar(1.0, -heading * std::numbers::pi / 180.0, 0.0).toCartesian();
}

Kr_1_1::Vec3d<double> Scan2DataBase::getInclinometerAxis() const
{
    if (!isInclinometerEnabled())
        return {0.0, 0.0, 0.0};
    // Cannot be null here for a status that stays in place: isInclinometerEnabled is false without
    // one.
    const Kr_1_1::SmartPtr<ScannerStatus> status = scannerStatus;
    const Vec3 axis = status->getAxis();
    if (isZero(axis))
        return {0.0, 0.0, 0.0};
    // Turns the vertical by the measured axis and angle, which gives the up direction as the
    // tilted scanner sees it. Normalizing removes the rounding error of the rotation.
    Vec3 up = rotate(rotationAbout(axis, status->getAngle()), Vec3(0.0, 0.0, 1.0));
    normalizeVec3d(up);
    return up;
}

Kr_1_1::Vec3d<double> Scan2DataBase::getLocalizerTranslation() const
{
    return attrVec3dValue(fieldAt(fieldAt(getScannerParam().get(), PC_FIELD), LOCALIZER_TRANSLATION));
}

Kr_1_1::Vec3d<double> Scan2DataBase::getLocalizerRotation() const
{
    return attrVec3dValue(fieldAt(fieldAt(getScannerParam().get(), PC_FIELD), LOCALIZER_ROTATION));
}

unsigned Scan2DataBase::getLocalizerTranslationMask() const
{
    return attrValueRef<uint32_t>(fieldAt(fieldAt(getScannerParam().get(), PC_FIELD), LOCALIZER_TRANSLATION_MASK));
}

unsigned Scan2DataBase::getLocalizerRotationMask() const
{
    return attrValueRef<uint32_t>(fieldAt(fieldAt(getScannerParam().get(), PC_FIELD), LOCALIZER_ROTATION_MASK));
}

Kr_1_1::Mat4d<double> Scan2DataBase::getDefaultTrafoOut() const
{
    const Kr_1_1::SmartPtr<ScannerStatus> status = scannerStatus;
    if (!status)
        return Mat4::identity();
    // The negative angle makes this the inverse of the rotation in getInclinometerAxis, so it
    // takes that up direction back to +z. The inclinometer's switch is not consulted here.
    return rotationAbout(status->getAxis(), -status->getAngle());
}

// Puts the rotation that turns u onto v into m, keeps m's translation and returns the angle in
// radians, from 0 to pi. Both vectors must have unit length, because the lengths of their cross
// and dot products are used directly as sine and cosine.
double Scan2DataBase::makeRotationBetween(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& u,
                                          const Kr_1_1::Vec3d<double>& v)
{
    const Vec3 n = cross(u, v);
    const double s = std::clamp(length(n), -1.0, 1.0);
    // Rounding can push a product of unit vectors slightly past 1, where acos and asin would
    // return NaN.
    const double c = std::clamp(u.x * v.x + u.y * v.y + u.z * v.z, -1.0, 1.0);
    Vec3 axis;
    double angle;
    // With a sine this small the cross product is too short to give a usable axis, so the parallel
    // and opposite cases are handled apart.
    if (std::round(s * 100000.0) == 0.0) {
        if (c >= 0.0) {
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    m(row, col) = row == col ? 1.0 : 0.0;
            return 0.0;
        }
        // Opposite: any axis normal to u, taken with the coordinate axis u is least along.
        Vec3 other(0.0, 1.0, 0.0);
        // Example: u = (0, 0, 1) and v = (0, 0, -1). The y axis stays chosen, as u.y is 0, and the
        // cross product gives (-1, 0, 0), a half turn about x.
        double least = std::abs(u.y);
        if (std::abs(u.y) > std::abs(u.x)) {
            other = Vec3(1.0, 0.0, 0.0);
            least = std::abs(u.x);
        }
        if (std::abs(u.z) < least)
            other = Vec3(0.0, 0.0, 1.0);
        axis = cross(u, other);
        normalizeVec3d(axis);
        angle = std::numbers::pi;
    } else {
        axis = Vec3(n.x / s, n.y / s, n.z / s);
        // Takes the inverse function that is more accurate at this angle: acos loses precision
        // near 0 and pi, asin near pi/2.
        if (std::abs(c) <= std::abs(s))
            angle = std::acos(c);
        else {
            angle = std::asin(s);
            // asin gives at most pi/2, so obtuse angles are mirrored. For s = 0.5 and c = -0.866
            // it gives 30 degrees, and the result is 150.
            if (c < 0.0)
                angle = std::numbers::pi - angle;
        }
    }
    const double t[3] = {m[12], m[13], m[14]};
    setRotationAxisAngle4d(m, AxisAngle(axis.x, axis.y, axis.z, angle));
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    return angle;
}

// The bits of selection are 1 inclinometer, 2 compass, 4 GPS, 8 altimeter and 16 localizer. With
// 12, x and y come from GPS and the height from the altimeter, provided both deliver.
Kr_1_1::Mat4d<double> Scan2DataBase::adjustTrafoToSensors(const Kr_1_1::Mat4d<double>& trafo, int selection) const
{
    Mat4 r = trafo;
    if ((selection & 1) && isInclinometerEnabled()) {
        const Vec3 a = getInclinometerAxis();
        if (!isZero(a)) {
            Mat4 q = Mat4::identity();
            // Levels the scan: the up direction, as the current rotation maps it, is turned onto
            // +z.
            makeRotationBetween(q, rotate(r, a), Vec3(0.0, 0.0, 1.0));
            applyKeepingTranslation(r, q);
        }
    }
    if ((selection & 2) && isCompassEnabled()) {
        Vec3 h = rotate(r, getCompassAxis());
        // Without its vertical part the heading lies in the plane, so the turn onto +y is about
        // the vertical and keeps the levelling done above. A heading that points straight up or
        // down has no direction left and is skipped.
        h.z = 0.0;
        if (std::round(h.x * 1e8) != 0.0 || std::round(h.y * 1e8) != 0.0) {
            normalizeVec3d(h);
            Mat4 q = Mat4::identity();
            makeRotationBetween(q, h, Vec3(0.0, 1.0, 0.0));
            applyKeepingTranslation(r, q);
        }
    }
    if (selection & 4) {
        if (const PtSetObject* object = getContainer()) {
            const auto gps = object->getField<GPSData>(object->getFieldToken(FieldNames::key(0)));
            // GPS works on a copy, of which only the translation is taken over; the orientation
            // reached so far stays.
            Mat4 out = r;
            if (gps && gps->calcTrafoOutFor(out, object)) {
                r[12] = out[12];
                r[13] = out[13];
                r[14] = out[14];
            }
        }
        r[15] = 1.0;
    }
    if ((selection & 8) && isAltimeterEnabled()) {
        r[14] = getAltimeterHeight();
        r[15] = 1.0;
    }
    if (selection & 16) {
        const unsigned translationMask = getLocalizerTranslationMask();
        const Vec3 lt = getLocalizerTranslation();
        // Each mask bit replaces one coordinate: with 3, x and y come from the localizer and z
        // stays. The values are fixed before the rotation below, because its matrix product would
        // also turn the translation.
        const double t[3] = {translationMask & 1 ? lt.x : r[12], translationMask & 2 ? lt.y : r[13],
                             translationMask & 4 ? lt.z : r[14]};
        const unsigned rotationMask = getLocalizerRotationMask();
        const Vec3 angles = getLocalizerRotation();
        // Masks 4 to 6 include the heading bit but not all three angles, 7 takes all three, and 0
        // to 3 leave the orientation alone.
        if (rotationMask >= 4 && rotationMask <= 6) {
            // Only the heading is replaced: turn about the vertical so that the image of x
            // points along the localizer's heading (the image of y when x points up).
            Vec3 x = rotate(r, Vec3(1.0, 0.0, 0.0));
            double heading;
            if (std::hypot(x.x, x.y) > 1e-9)
                heading = std::atan2(x.y, x.x);
            else {
                const Vec3 y = rotate(r, Vec3(0.0, 1.0, 0.0));
                // The image of y lies a quarter turn ahead of that of x, hence the subtraction.
                heading = std::atan2(y.y, y.x) - 0.5 * std::numbers::pi;
            }
            // Turns by the difference only: a current heading of 30 degrees and a localizer
            // heading of 90 give a turn of 60.
            multiplyMat4d(r, r, rotationAbout(Vec3(0.0, 0.0, 1.0), angles.z - heading));
        } else if (rotationMask == 7) {
            setRotationFromAngles(r, angles);
        }
        r[12] = t[0];
        r[13] = t[1];
        r[14] = t[2];
        r[15] = 1.0;
    }
    return r;
}

} // namespace Tz
