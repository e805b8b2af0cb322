// The reflection of a point before the signal-loss compensation, and writing it back into an
// uncoloured point.
#include "scan/Scan2DataBase.h"

#include "core/Points.h"

#include <cmath>

namespace Tz {

namespace {
// Calibrations from this version on store the compensated reflectance.
constexpr int FIRST_COMPENSATING_VERSION = 3;
constexpr uint8_t SIGNAL_LOSS_FLAG = 0x01;

bool compensates(const Scan2DataDistCalib* d)
{
    return d && d->getCalibVersion() >= FIRST_COMPENSATING_VERSION && (d->getCalibFlags() & SIGNAL_LOSS_FLAG) != 0;
}
} // namespace

bool Scan2DataBase::compensatesSignalLoss() const
{
    return compensates(getDistCalib().get());
}

uint16_t Scan2DataBase::getNonCompensatedIntensity(const ScanPt& point) const
{
    const uint16_t stored = scanPtReflection(point.color);
    const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = getDistCalib();
    if (!compensates(d.get()))
        return stored;
    // Prepared once: a calibration another thread converts with keeps its mode (a raw load's
    // preparation included).
    if (!d->isPrepared())
        d->prepareForCalibration(d->getExcludeReflDistPhase1());
    const float distance = std::sqrt(point.x * point.x + point.y * point.y + point.z * point.z);
    const int refl = d->getReflWithRevertedSignalLossCompensation(distance, stored);
    return static_cast<uint16_t>(refl < 0 ? 0 : refl);
}

Scan2DataBase::Color Scan2DataBase::getNonCompensatedColor(const ScanPt& point) const
{
    if (point.color.hasColor())
        return point.color;
    const uint16_t i = getNonCompensatedIntensity(point);
    return Color(static_cast<unsigned char>(i & 0xFF), static_cast<unsigned char>(i >> 8), 0, 0);
}

Scan2DataBase::Color Scan2DataBase::getNonCompensatedColor(const SelectItem& item) const
{
    return getNonCompensatedColor(getScanPt(item));
}

void Scan2DataBase::revertIntensityCompensation(const SelectItem& item)
{
    const ScanPt p = getScanPt(item);
    if (p.color.hasColor())
        return;
    const uint16_t v = getNonCompensatedIntensity(p);
    if (v == p.color.rawReflectance())
        return;
    ScanPt out = p;
    out.normal = 0;
    out.color = Color(0, 0, 0, 0);
    out.color.setRawReflectance(v);
    setScanPt(item, out);
}

} // namespace Tz
