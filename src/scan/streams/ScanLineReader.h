#pragma once
// Assembles stored scan lines (one column each) from the cell readers of one scan half.
//
// L is Tz::ScanLineBase<P> (bus/ScanLineBase.h) with P = Kr_1_1::ScanPtColor<double> (14 bytes:
// distance, normal code, four colour bytes) or Kr_1_1::ScanPtColorExt<double> (16 bytes: the
// same and a 16-bit grey value). The readers are borrowed; the distance reader is required.
//
// readLine reads one cell from each reader per point. A point is addressed by the reader's row
// minus its rectangle's top (the distance reader's row after its row shift); a row outside the
// line is dropped. The line index becomes the distance reader's column. The first reader error
// is kept and ends this and every later readLine; the rest of the line stays as it was.
#include "bus/ScanLineBase.h"
#include "host/base/PointTypes.h"
#include "scan/streams/ColorReader.h"
#include "scan/streams/DistanceReader.h"
#include "scan/streams/NormalReader.h"

#include <cstdint>
#include <type_traits>

namespace Tz {

template <class L>
class ScanLineReader {
public:
    using Line = L;
    using Point = typename L::Point;

    ScanLineReader(int32_t points, DistanceReader* distance, ColorReader* color = nullptr,
                   ColorReader* grey = nullptr, NormalReader* normal = nullptr)
        : colorReader(color), greyReader(grey), distanceReader(distance), normalReader(normal)
    {
        line.setCapacity(points > 0 ? points : 0);
        line.setNumPoints(points > 0 ? points : 0);
        if (!distanceReader)
            error = 18;
    }
    virtual ~ScanLineReader() = default;
    ScanLineReader(const ScanLineReader&) = delete;
    ScanLineReader& operator=(const ScanLineReader&) = delete;

    virtual int readLine()
    {
        if (error != 0)
            return error;
        const int32_t n = line.getNumPoints();
        for (int32_t i = 0; i < n; ++i) {
            const double d = distanceReader->next();
            if (distanceReader->getError() != 0) {
                setError(distanceReader->getError());
                return error;
            }
            if (Point* p = at(distanceReader->getLastRow() - distanceReader->getRect().top))
                p->value = d;
            if (colorReader) {
                const ColorReader::Color* c = colorReader->next();
                if (colorReader->getError() != 0) {
                    setError(colorReader->getError());
                    return error;
                }
                if (Point* p = at(colorReader->getLastRow() - colorReader->getRect().top))
                    p->color = *c;
            }
            if (greyReader) {
                const ColorReader::Color* c = greyReader->next();
                if (greyReader->getError() != 0) {
                    setError(greyReader->getError());
                    return error;
                }
                if (Point* p = at(greyReader->getLastRow() - greyReader->getRect().top)) {
                    if constexpr (std::is_same_v<Point, Kr_1_1::ScanPtColorExt<double>>)
                        p->grey = c->rawReflectance();
                    else
                        p->color = Kr_1_1::Color4d<unsigned char>(c->r, c->g, 0, 0);
                }
            }
            if (normalReader) {
                const uint16_t* v = normalReader->next();
                if (normalReader->getError() != 0) {
                    setError(normalReader->getError());
                    return error;
                }
                if (Point* p = at(normalReader->getLastRow() - normalReader->getRect().top))
                    p->normal = static_cast<int16_t>(*v);
            }
        }
        line.setLineIndex(distanceReader->getLastCol());
        return getError();
    }
    virtual int getError() const { return error; }
    // Calls log of every reader.
    virtual void logReaders()
    {
        if (colorReader)
            colorReader->log();
        if (greyReader)
            greyReader->log();
        if (distanceReader)
            distanceReader->log();
        if (normalReader)
            normalReader->log();
    }
    virtual void setError(int e) { error = e; }

    L& getLine() noexcept { return line; }
    const L& getLine() const noexcept { return line; }

    L line;
    ColorReader* colorReader;
    ColorReader* greyReader;
    DistanceReader* distanceReader;
    NormalReader* normalReader;
    int32_t error = 0;

private:
    Point* at(int64_t index) noexcept
    {
        return index >= 0 && index < line.getNumPoints() ? &line[static_cast<size_t>(index)] : nullptr;
    }
};

using StoredScanLine = ScanLineBase<Kr_1_1::ScanPtColor<double>>;
using StoredScanLineExt = ScanLineBase<Kr_1_1::ScanPtColorExt<double>>;

} // namespace Tz
