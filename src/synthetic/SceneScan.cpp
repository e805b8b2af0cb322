/*
 * Computes the distance, colour and normal of a box-shaped room for a direction or cell, and
 * writes them into a scan. The values depend only on their arguments, so a test can call the same
 * functions again to get what a cell should hold.
 */
#include "synthetic/SceneScan.h"

#include "host/testkit/RecordBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace Tz::testsupport {

double sceneDistance(double phi, double theta)
{
    const double d[3] = {std::cos(theta) * std::cos(phi), -std::cos(theta) * std::sin(phi), std::sin(theta)};
    const double eye[3] = {SceneRoom::eyeX, SceneRoom::eyeY, SceneRoom::eyeZ};
    const double size[3] = {SceneRoom::sizeX, SceneRoom::sizeY, SceneRoom::sizeZ};
    double t = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        // The direction has length 1 and the eye is inside the room, so the nearest wall plane
        // ahead gives the distance. Axes almost parallel to a wall are skipped to avoid dividing
        // by nearly zero: phi = pi / 2, theta = 0 looks along -y and gives 3.
        if (d[k] > 1e-12)
            t = std::min(t, (size[k] - eye[k]) / d[k]);
        else if (d[k] < -1e-12)
            t = std::min(t, -eye[k] / d[k]);
    }
    return t;
}

Kr_1_1::Color4d<unsigned char> sceneColor(int row, int col)
{
    if (col % 3 == 0)
        return Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(row * 5 % 256),
                                              static_cast<unsigned char>(col * 7 % 256),
                                              static_cast<unsigned char>((row + col) % 256), 1);
    Kr_1_1::Color4d<unsigned char> c(0, 0, 0, 0);
    c.setRawReflectance(static_cast<uint16_t>((7 * row + 13 * col) % 2048));
    return c;
}

// The sum wraps into the signed range: row 1057, column 1 gives 32768, stored as -32768.
int16_t sceneNormal(int row, int col) { return static_cast<int16_t>(static_cast<uint16_t>((31 * row + col) & 0xFFFF)); }

Kr_1_1::SmartPtr<ScannerParam> sceneRecord(int rows, int cols)
{
    return host::scanner::RecordBuilder::v6().size(rows, cols).rowAngles(-1.2, 1.2).colAngles(0.0, 2.0 * std::numbers::pi).build();
}

void fillScene(Scan2DataBase& scan)
{
    const int rows = static_cast<int>(scan.sizeRows());
    const int cols = static_cast<int>(scan.sizeCols());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            Scan2DataBase::ScanPt p = scan.getScanPt(r, c);
            p.normal = sceneNormal(r, c);
            p.color = sceneColor(r, c);
            // The point still holds the position read from the scan, so the distance is set after
            // it.
            scan.setScanPt(r, c, p);
            // 10.0 is only a starting guess for the distance the angles are asked at; the second
            // round uses the distance just found.
            double d = sceneDistance(scan.getPhi(r, c, 10.0), scan.getTheta(r, c, 10.0));
            scan.setDistance(r, c, d);
            d = sceneDistance(scan.getPhi(r, c, d), scan.getTheta(r, c, d));
            scan.setDistance(r, c, d);
        }
    }
}

} // namespace Tz::testsupport
