#pragma once
// A synthetic scan of known geometry: the inside of a room of 10 x 8 x 3 m (x, y, z from 0)
// seen from (4, 3, 1.5), written into any store through the scan's setters.
//   distance  the distance from the eye to the room's walls along the cell's direction;
//   colour    grey (7 row + 13 column) mod 2048 as 16-bit reflectance, a colour (flag bit 0
//             set) on every third column (column mod 3 = 0);
//   normal    (31 row + column) & 0xFFFF.
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerParam.h"
#include "scan/Scan2DataBase.h"

#include <cstdint>

namespace Tz::testsupport {

struct SceneRoom {
    static constexpr double sizeX = 10.0, sizeY = 8.0, sizeZ = 3.0;
    static constexpr double eyeX = 4.0, eyeY = 3.0, eyeZ = 1.5;
};

// The distance from the eye to the walls along the scan-convention direction (phi, theta).
double sceneDistance(double phi, double theta);
Kr_1_1::Color4d<unsigned char> sceneColor(int row, int col);
int16_t sceneNormal(int row, int col);

// RecordBuilder::v6() of this size: rows over -1.2 .. 1.2 rad, columns over [0, 2 pi).
Kr_1_1::SmartPtr<ScannerParam> sceneRecord(int rows, int cols);

// Sets every cell of the scan: distance (twice, so that a calibrated direction that moves with
// the distance settles), colour and normal.
void fillScene(Scan2DataBase& scan);

} // namespace Tz::testsupport
