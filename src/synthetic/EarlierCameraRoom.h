#pragma once
// A room scan of the earlier camera generation (sensor type 5) and pictures of it from a camera
// mounted rigidly on the scanner head, for the camera mapping.
//
// The room: a box of 10 x 8 x 3.2 m turned 0.3 rad about z, the eye at (1, 0.5, 0.1) from its
// centre; walls of reflectance 300 with seeded blobs of 5 ... 30 cm of 700 ... 1900; an 8 x 6
// board of 10 cm squares (50 and 2000) on the +x wall. The scan's columns run over the whole
// turn, its rows over -1.2 ... 1.2 rad.
//
// A picture looks from the mount at head angle a (attribute 24, the scan's azimuth): its true
// pose has phi = -a and the mount's tilt, roll and turned-back centre. Pixel (u, v) of W x H is
// the ray of the normalised point (u / W, v / H) under the default internal parameters, grey
// r as round(r * 255 / 2047) on all three channels. The stored matrix is the true one with phi
// and each translation perturbed.
#include "host/model/Picture.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/numerics/CameraProjection.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <cstdint>
#include <vector>

namespace kelvo::test {

struct EarlierCameraRoomOptions {
    int rows = 1500;
    int columns = 3600;
    int pictures = 6;  // at head angles 30, 90, ... degrees (60 degrees apart)
    int width = 1000;
    int height = 800;
    double perturbPhi = 0.00872664625997164788;  // 0.5 degrees
    double perturbT = 0.01;                       // metres, each component
    uint64_t seed = 1;
};

class EarlierCameraRoom {
public:
    // Throws std::runtime_error when the scan refuses its record.
    explicit EarlierCameraRoom(const EarlierCameraRoomOptions& options = {});

    // The room's reflectance where the ray from origin along direction meets it first (0 when
    // it meets nothing), and the distance along the (unit) direction.
    double cast(const Kr_1_1::Vec3d<double>& origin, const Kr_1_1::Vec3d<double>& direction, double* t) const;
    // The true pose of a picture at head angle a.
    static Tz::CameraProjection mountPose(double headAngle);
    // The picture of a pose: W x H packed pixels.
    Kr_1_1::SmartPtr<Tz::BitmapPS> render(const Tz::CameraProjection& pose, int width, int height) const;
    // The board's inner corners (7 x 5, row by row) in scanner coordinates.
    std::vector<Kr_1_1::Vec3d<double>> boardCorners() const;

    EarlierCameraRoomOptions options;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
    std::vector<double> headAngles;
    std::vector<Tz::CameraProjection> truth;
    std::vector<Tz::CameraProjection> initial;

private:
    struct Blob {
        double x, y, z, r2, value;
    };
    double reflectance(const Kr_1_1::Vec3d<double>& p, int face, double u, double v) const;
    std::vector<std::vector<Blob>> cells_;  // a 0.3 m grid over the room
};

} // namespace kelvo::test
