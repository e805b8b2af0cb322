#pragma once
// A list of integer 2-D points with a 16-bit flag word: a polygon's vertices in order, or a
// selection's cells. Bit 0 of the flags marks an obstruction (see Polygon2dOperations).
#include "host/base/Vec.h"

#include <cstdint>
#include <vector>

namespace Tz {

class Point2dSet : public std::vector<Kr_1_1::SVec2d<int>> {
public:
    using std::vector<Kr_1_1::SVec2d<int>>::vector;
    static constexpr uint16_t OBSTRUCTION = 1;

    uint16_t getFlags() const noexcept { return flags_; }
    void setFlags(uint16_t flags) noexcept { flags_ = flags; }
    bool isObstruction() const noexcept { return (flags_ & OBSTRUCTION) != 0; }

private:
    uint16_t flags_ = 0;
};

} // namespace Tz
