// The scan's colour state: the colour-mode bits that follow applied or removed colour, the
// colour map with automatic contrast, and dropping the colour streams.
#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "scan/stats/StatisticValLimits.h"

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {

constexpr const char* SOURCE = "TzScan2Data";
constexpr int GREY_STREAMS = 0x01;
constexpr int COLOR_STREAMS = 0x02;
constexpr int COLOR_LOADED = 0x04;

// A reflection bound of the 16-bit map from a statistic (NaN gives 0).
uint16_t toBound(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

} // namespace

void Scan2DataBase::setColorizedImage(bool on)
{
    PointSet::setColorizedImage(on);
    // One hold over the read and the write, so that two callers cannot lose each other's bits.
    AllocMain hold(true);
    const int bits = hasValidData() ? COLOR_STREAMS | COLOR_LOADED : COLOR_STREAMS;
    const int mode = getColorMode();
    setColorMode(on ? mode | bits : mode & ~bits);
}

Kr_1_1::SmartPtr<MapReflectionColor> Scan2DataBase::getMapColor(ReflStatType kind) const
{
    const int autoContrast = requestAutoContrast();
    if (autoContrast != 2 && autoContrast != 3)
        return PointSet::getMapColor(kind);
    Kr_1_1::SmartPtr<MapReflectionColor> map(new MapReflectionColor());
    const StatisticsSlot slot = getReflStat(kind);
    const StatisticValLimits<double>* s = slot.as<StatisticValLimits<double>>();
    if (!s)
        return map;
    if (std::round((s->maximum - s->minimum) * 100000.0) == 0.0 && std::round(s->maximum * 100000.0) == 0.0)
        return map;
    uint16_t upper = toBound(std::trunc(s->maximum));
    uint16_t lower = toBound(std::trunc(s->minimum));
    const double upperLimit = std::floor(autoContrast == 2 ? s->upperLimit1 : s->upperLimit2);
    const double lowerLimit = std::floor(autoContrast == 2 ? s->lowerLimit1 : s->lowerLimit2);
    if (upperLimit != 0.0)
        upper = toBound(upperLimit);
    if (lowerLimit != 0.0)
        lower = toBound(lowerLimit);
    map->setUpperReflection(upper);
    map->setLowerReflection(lower);
    return map;
}

int Scan2DataBase::deColorize()
{
    AllocMain hold(true);
    const int mode = getColorMode();
    if ((mode & GREY_STREAMS) == 0)
        return 27;
    if ((mode & COLOR_STREAMS) == 0)
        return 0;
    setColorMode(GREY_STREAMS);
    {
        SyncAll sync(false, Models::context(-1));
        if (const Kr_1_1::SmartPtr<PtSetObject> c(getContainer()); c)
            c->set<Kr_1_1::String>(PtSetObject::ATTR_REQUEST, AttrStrings::key(6));
        // The reactions of the request run at the end of the sync and may need the context.
        hold.release();
    }
    hold.lock();
    const Kr_1_1::SmartPtr<PtSetObject> container(getContainer());
    if (!container)
        return 1;
    const Kr_1_1::String none;
    FileInfo info;
    info.stringPath = container->getDataStoragePath(hold, none, 0);
    info.givenPath = container->getDataGivenPath(hold, none, 0);
    if (container->prepareSave(info) != 0)
        return 1;
    int result = 0;
    for (int half = 0; half < 2; ++half) {
        const Kr_1_1::String name = ModelStrings::key(1) + Kr_1_1::String(L"\\1\\") + ModelStrings::key(21) +
                                    Kr_1_1::String::number(half);
        const Kr_1_1::String header = name + getDefaultStreamHeaderExtension();
        for (const Kr_1_1::String& element : {name, header, getOldStreamHeaderName(header)}) {
            // A missing element is no error (0).
            if (StgFile::removeElementDirect(info.stringPath, element) != 0) {
                Models::logMsgOnline(host::log::Error, Kr_1_1::String(L"deColorize: cannot remove ") + element,
                                     SOURCE, __LINE__, "Tz::Scan2DataBase::deColorize");
                result = 1;
            }
        }
    }
    return result;
}

uint16_t Scan2DataBase::getExtraValue(const SelectItem&) const { return 0; }

} // namespace Tz
