#pragma once
// Scanner-camera pictures for tests: camera fields of calibration versions 0, 1 and 2, a
// picture with its attributes and bytes under a scan object whose scan has a reference
// picture, and the access that sets a picture's camera model and marks it prepared.
#include "color/KelvoPicture.h"
#include "host/base/Mat4d.h"
#include "host/base/Vec.h"
#include "host/model/Picture.h"
#include "host/model/PtSetObject.h"
#include "host/scanner/ScannerParam.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <cstdint>
#include <vector>

namespace kelvo::test {

// A camera: pinhole with the affine pixel mapping (versions 0, 1), the arctangent term
// (version 1) and the sensor tilt, or OpenCV's model (version 2), posed in the scanner.
struct CameraModel {
    int version = 0;
    int width = 640, height = 480;
    double fx = 500.0, fy = 500.0, cx = 319.5, cy = 239.5;
    std::vector<double> atan;        // version 1: three or more coefficients switch the term on
    Kr_1_1::Vec3d<double> tilt{};    // tangents of the sensor tilt
    std::vector<double> distortion;  // version 2: k1, k2, p1, p2, k3
    // Pose of the camera in the scanner: rotation angles (x first, then y, then z) and the
    // position. (pi/2 - e, 0, a) looks at azimuth a - pi/2 and elevation e.
    Kr_1_1::Vec3d<double> angles{};
    Kr_1_1::Vec3d<double> position{};
    // Half the opening of the view cone (radians).
    double coneHalfAngle = 0.8;

    // Looking along azimuth a (from the x axis, counter-clockwise) and elevation e.
    static CameraModel looking(int version, double azimuth, double elevation);
    Kr_1_1::Mat4d<double> cameraToScanner() const;
    // The camera's viewing axis in scanner coordinates.
    Kr_1_1::Vec3d<double> axis() const;
};

// A V6 record whose camera field (field 6) describes the model: attributes 1 and 2 the
// version, 3 to 10 the pose and pixel mapping of versions 0 and 1, 11 and 12 the size, 15 the
// weight table tolerance, 23 the arctangent terms, 24 extra values, 25 and 26 the tilt, 44 the
// basic optic parameters, 88 the camera matrix and 89 the distortion of version 2.
Kr_1_1::SmartPtr<Tz::ScannerParam> cameraRecord(const CameraModel& model);

// A PNG of one colour, for a scan's reference picture.
std::vector<uint8_t> constantPng(int width, int height, uint8_t blue, uint8_t green, uint8_t red);

// The PNG as the scan's reference picture, embedded in its data streams.
void embedReferencePicture(Tz::Scan2DataBase& scan, const std::vector<uint8_t>& png);

// A scan object holding a scan of the camera record (with a constant reference picture when
// asked) and, in its pictures folder, one picture made as the raw load makes them: the
// attributes and bytes of the record, then the scanner-camera data.
struct PictureScene {
    explicit PictureScene(const CameraModel& model, std::vector<uint8_t> jpeg, bool referencePicture = true);
    ~PictureScene();
    PictureScene(const PictureScene&) = delete;
    PictureScene& operator=(const PictureScene&) = delete;

    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Kr_1_1::SmartPtr<Tz::Picture> picture;
    Tz::KelvoPicture* data = nullptr;
    std::vector<uint8_t> jpeg;
};

// A Cartesian scan of the scene record (rows over -1.2 .. 1.2 rad, columns over the turn)
// whose angle range and overlap are set directly, so that its columns per turn are known.
class TurnScan : public Tz::Scan2DataXYZ {
public:
    double phiRange = 6.283185307179586;
    long overlap = 0;
    double getPhiRange() const override { return phiRange; }
    long sizeOverlapPriorToCol(int) override { return overlap; }
};
Kr_1_1::SmartPtr<TurnScan> turnScan(int rows, int cols);

// The unit direction of a scan cell.
Kr_1_1::Vec3d<double> cellDirection(const Tz::Scan2DataBase& scan, int row, int col);

} // namespace kelvo::test

namespace Tz {

struct KelvoPictureTestAccess {
    static KelvoPicture::CachedV6Values& values(KelvoPicture& k) { return k.cached_; }
    // The camera model's fields as preparation sets them, and the picture prepared.
    static void prepare(KelvoPicture& k, const kelvo::test::CameraModel& model);
};

// A picture of its own with its scanner-camera data, whose cached values a test sets by hand.
struct LonePicture {
    LonePicture() : picture(new Picture()), data(KelvoPicture::get(picture.get())) {}
    KelvoPicture::CachedV6Values& values() { return KelvoPictureTestAccess::values(*data); }
    Kr_1_1::SmartPtr<Picture> picture;
    KelvoPicture* data = nullptr;
};

} // namespace Tz
