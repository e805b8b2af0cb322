#pragma once
// The host's description of one recorded scan line, as the host hands it to a raw scan writer.
// Points 0 .. P-1 of a line that covers both scan halves belong to the first half, P .. 2P-1
// to the second; a line of one half has P points.
#include "host/base/StaticVector.h"

#include <cstdint>

namespace Tz {

class ScanLineDesc {
public:
    ScanLineDesc() = default;
    ScanLineDesc(const ScanLineDesc&) = default;
    ScanLineDesc& operator=(const ScanLineDesc&) = default;
    virtual ~ScanLineDesc() = default;

    // Raw distance of the point in units of 0.1 mm.
    virtual uint32_t getPointDistance(int index) const = 0;
    virtual uint16_t getPointGrey(int index) const = 0;
    // The horizontal encoder readings at the line's start and end.
    virtual double getFirstEncoderReading() const = 0;
    virtual double getSecondEncoderReading() const = 0;
    // The vertical angles (radians) of the line's first and last row.
    virtual double getLineRowStartAngle() const = 0;
    virtual double getLineRowEndAngle() const = 0;
    virtual int getLinePointCount() const = 0;
    // Six reference distances of the line; null when it has none.
    virtual const StaticVector<6, int>* getLineRefDistances() const = 0;
};

} // namespace Tz
