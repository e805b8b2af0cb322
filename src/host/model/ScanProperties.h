#pragma once
// The scan properties record of a point set: the distance statistics' bin width (attribute
// 21, which the library also reads directly) and whether the stored statistics are valid.
#include "host/base/ClassMacros.h"
#include "host/model/AttrContainer.h"

#include <cstdint>

namespace Tz {

class ScanProperties : public AttrContainer {
public:
    TZ_HOST_CLASS();

    enum : uint32_t {
        ATTR_DIST_STAT_PRECISION = 21,  // double, metres; 0.1 unless set
        // The stand-in's own numbers (no library code reads them directly).
        ATTR_REFL_STAT_VALID = 101,
        ATTR_DIST_STAT_VALID = 102,
        ATTR_REFL_BRIGHTENED_STAT_VALID = 103,
    };

    ScanProperties();

    double getDistStatPrecision() const;
    void setDistStatPrecision(double binWidth);
    bool checkReflStatValid() const;
    void setReflStatValid(bool valid);
    bool checkDistStatValid() const;
    void setDistStatValid(bool valid);
    bool checkReflBrightenedStatValid() const;
    void setReflBrightenedStatValid(bool valid);
};

} // namespace Tz
