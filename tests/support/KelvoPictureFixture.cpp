/*
 * Builds camera records, scans and pictures from one CameraModel, so that tests know the exact
 * geometry behind them. There are two paths: cameraRecord writes the model into a scanner record
 * that PictureScene loads into a scan, while KelvoPictureTestAccess::prepare writes it straight
 * into a picture's cached values without reading a record. Both take the pose from the same angles
 * and position. Set-up steps that fail with an error result throw std::runtime_error.
 */
#include "support/KelvoPictureFixture.h"

#include "support/BusMessages.h"

#include "bus/FileFromDataStreamParser.h"
#include "core/GeometryHelpers.h"
#include "core/ScanPolar.h"
#include "core/RigidTrafo.h"
#include "host/base/MemBlock.h"
#include "host/model/AllocMain.h"
#include "host/scanner/ScannerFields.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/CameraStream.h"
#include "synthetic/SceneScan.h"

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace kelvo::test {

// The added pi/2 cancels the quarter turn of the angle convention. For azimuth 0 and elevation 0
// the angles are (pi/2, 0, pi/2): the x rotation takes the camera's +z to -y, and the z rotation
// takes that to +x.
CameraModel CameraModel::looking(int version, double azimuth, double elevation)
{
    CameraModel m;
    m.version = version;
    m.angles = Kr_1_1::Vec3d<double>(std::numbers::pi / 2 - elevation, 0.0, azimuth + std::numbers::pi / 2);
    return m;
}

Kr_1_1::Mat4d<double> CameraModel::cameraToScanner() const
{
    Kr_1_1::Mat4d<double> p = Kr_1_1::Mat4d<double>::identity();
    Tz::setRotationFromAngles(p, angles);
    p.setTranslation(position);
    return p;
}

Kr_1_1::Vec3d<double> CameraModel::axis() const
{
    return cameraToScanner().transformVector(Kr_1_1::Vec3d<double>(0.0, 0.0, 1.0));
}

Kr_1_1::SmartPtr<Tz::ScannerParam> cameraRecord(const CameraModel& m)
{
    using host::scanner::RecordValue;
    // Version 1 keeps its pose, pixel mapping and tilt one attribute higher than the other
    // versions: the angles go to 4 instead of 3, the position to 6 instead of 5, the tilt to 26
    // instead of 25.
    const int v01 = m.version == 1 ? 1 : 0;
    auto b = host::scanner::RecordBuilder::v6();
    b.set(6, 1, m.version).set(6, 2, 0);
    b.set(6, 3 + v01, RecordValue(m.angles)).set(6, 5 + v01, RecordValue(m.position));
    b.set(6, 7 + v01, RecordValue(Kr_1_1::Vec3d<double>(m.fx, m.fy, 1.0)));
    b.set(6, 9 + v01, RecordValue(Kr_1_1::Vec3d<double>(m.cx, m.cy, 0.0)));
    b.set(6, 11, m.width).set(6, 12, m.height).set(6, 15, 4);
    b.set(6, 23, RecordValue(m.atan)).set(6, 24, RecordValue(std::vector<double>{}));
    b.set(6, 25 + v01, RecordValue(m.tilt));
    b.set(6, 44, RecordValue(std::vector<double>{0.45, 0.0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 5, 5, 5, 3.0, 0.02, 0.0}));
    b.set(6, 89, RecordValue(m.distortion));
    Kr_1_1::SmartPtr<Tz::ScannerParam> rec = b.build();
    // Elements are indexed as column * 4 + row, so 8 and 9 put the principal point in the third
    // column, as in a 3 x 3 camera matrix. prepare's pixel mapping has it in the fourth column
    // instead.
    Kr_1_1::Mat4d<double> k;
    k[0] = m.fx;
    k[5] = m.fy;
    k[8] = m.cx;
    k[9] = m.cy;
    k[15] = 1.0;
    if (auto camera = rec->getField<Tz::AttrContainer>(Tz::ScannerParam::CAMERA_FIELD, true))
        camera->set<Kr_1_1::Mat4d<double>>(88, k);
    return rec;
}

std::vector<uint8_t> constantPng(int width, int height, uint8_t blue, uint8_t green, uint8_t red)
{
    // OpenCV takes rows before columns, hence height first, and stores the channels as blue,
    // green, red.
    const cv::Mat m(height, width, CV_8UC3, cv::Scalar(blue, green, red));
    std::vector<uint8_t> out;
    if (!cv::imencode(".png", m, out))
        throw std::runtime_error("constantPng: no PNG");
    return out;
}

void embedReferencePicture(Tz::Scan2DataBase& s, const std::vector<uint8_t>& png)
{
    // Embedded in the scan's data streams as the scanner sends it: picture number 1.
    if (auto camera = s.scannerParam->getField<Tz::AttrContainer>(Tz::ScannerParam::CAMERA_FIELD, true))
        camera->set<int32_t>(83, 1);
    s.fileParser = Kr_1_1::SmartPtr<Tz::FileFromDataStreamParser>(new Tz::FileFromDataStreamParser);
    const std::string name = Tz::ModelStrings::key(51).toUtf8() + "_1";
    // The first byte tells the two messages apart: 0 carries the zero-terminated name followed by
    // the PNG bytes, 1 repeats the name alone to end the file. The name's suffix _1 has to agree
    // with the picture number set above.
    std::vector<uint8_t> start = {0}, end = {1};
    start.insert(start.end(), name.begin(), name.end());
    start.push_back(0);
    start.insert(start.end(), png.begin(), png.end());
    end.insert(end.end(), name.begin(), name.end());
    end.push_back(0);
    s.fileParser->process(makeMessage("FIL", start));
    s.fileParser->process(makeMessage("FIL", end));
}

PictureScene::PictureScene(const CameraModel& model, std::vector<uint8_t> bytes, bool referencePicture)
    : jpeg(std::move(bytes))
{
    Tz::Scan2DataBase::initStatics();
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> s(new Tz::Scan2DataXYZ);
    s->validateData();
    if (s->setScannerParam(cameraRecord(model)) != 0)
        throw std::runtime_error("PictureScene: the scan does not take the record");
    // Must follow setScannerParam, because embedding writes the picture number into the camera
    // field of the scan's record.
    if (referencePicture)
        embedReferencePicture(*s, constantPng(8, 6, 200, 180, 160));
    // The scan member and the object's point set refer to the same scan, so a change through one
    // is seen through the other.
    scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(s.get());
    object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
    object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(s.get()));

    picture = Kr_1_1::SmartPtr<Tz::Picture>(new Tz::Picture());
    picture->init(0, static_cast<const Tz::Object*>(nullptr));
    Tz::PictureListener::PictureData d;
    d.horizontalEncoder = 131072;
    d.verticalEncoder = 20000;
    d.exposureTime = 1250.0;
    d.gain = 2.5;
    d.name = Kr_1_1::String(L"Picture000");
    d.data = Kr_1_1::SmartPtr<Tz::MemBlock>(new Tz::MemBlock(jpeg.data(), jpeg.size()));
    data = Tz::KelvoPicture::get(picture.get());
    data->setPicturesAttributesFromPictureData(d);
    Tz::AllocMain hold(true);
    Kr_1_1::SmartPtr<Tz::Object> folder = object->findPicturesFolder(true);
    if (!folder || !folder->addChild(Kr_1_1::SmartPtr<Tz::Object>(picture.get()), Tz::Object::ADD_CHILD_48))
        throw std::runtime_error("PictureScene: no pictures folder");
}

// Detaches the scan before the members go. They are destroyed in reverse order of declaration, so
// the object is released while the scan member still holds its reference.
PictureScene::~PictureScene()
{
    if (object)
        object->setPointSet(nullptr);
}

Kr_1_1::SmartPtr<TurnScan> turnScan(int rows, int cols)
{
    Tz::Scan2DataBase::initStatics();
    Kr_1_1::SmartPtr<TurnScan> s(new TurnScan);
    s->validateData();
    // The grid comes from the record, but the angle range and overlap stay at TurnScan's defaults,
    // a full turn and 0, until the test changes them.
    if (s->setScannerParam(Tz::testsupport::sceneRecord(rows, cols)) != 0 || s->sizeCols() != cols)
        throw std::runtime_error("turnScan: the scan does not take the grid");
    return s;
}

Kr_1_1::Vec3d<double> cellDirection(const Tz::Scan2DataBase& scan, int row, int col)
{
    return Tz::scanCartesianFromPolar(1.0, scan.getPhi(row, col), scan.getTheta(row, col));
}

} // namespace kelvo::test

namespace Tz {

void KelvoPictureTestAccess::prepare(KelvoPicture& k, const kelvo::test::CameraModel& m)
{
    k.invalidatePrepareForColorize();
    KelvoPicture::CachedV6Values& c = k.cached_;
    c.cmosCalibVersion = m.version;
    c.width = m.width;
    c.height = m.height;
    c.widthD = m.width;
    c.heightD = m.height;
    c.halfWidth = m.width / 2.0;
    c.halfHeight = m.height / 2.0;
    c.chipTilt = m.tilt;
    c.atanDistortion = m.version == 1 ? m.atan : std::vector<double>{};
    // Fewer than three coefficients are stored but leave the term off.
    c.useAtanDistortion = m.version == 1 && m.atan.size() >= 3;
    c.cameraToScanner = m.cameraToScanner();
    c.scannerToCamera = c.cameraToScanner;
    invertRigidTrafo4d(c.scannerToCamera);
    // (x', y', 1) -> (u, v, 0), so that the inverse takes (u, v, 0) to the ray's point at z = 1.
    c.cameraToPicture = Kr_1_1::Mat4d<double>::identity();
    c.cameraToPicture[0] = m.fx;
    c.cameraToPicture[5] = m.fy;
    c.cameraToPicture[12] = m.cx;
    c.cameraToPicture[13] = m.cy;
    // This -1 cancels the z of 1. With the default camera, (0.5, 0, 1) maps to (569.5, 239.5, 0),
    // and the inverse returns (0.5, 0, 1). Without it, pixels at z = 0 would map back into the
    // plane z = 0 and give no viewing ray.
    c.cameraToPicture[14] = -1.0;
    c.pictureToCamera = c.cameraToPicture;
    // The mapping is singular when fx or fy is zero.
    if (!invertMat4d(c.pictureToCamera))
        throw std::runtime_error("KelvoPictureTestAccess: singular pixel mapping");
    c.basePictureToCamera = c.pictureToCamera;
    if (m.version == 2) {
        cv::Mat camera = cv::Mat::eye(3, 3, CV_64F);
        camera.at<double>(0, 0) = m.fx;
        camera.at<double>(1, 1) = m.fy;
        camera.at<double>(0, 2) = m.cx;
        camera.at<double>(1, 2) = m.cy;
        // Missing coefficients stay zero and those past the fifth are ignored, so {k1, k2} alone
        // means no tangential distortion and no k3.
        cv::Mat dist = cv::Mat::zeros(5, 1, CV_64F);
        for (size_t i = 0; i < m.distortion.size() && i < 5; ++i)
            dist.at<double>(static_cast<int>(i)) = m.distortion[i];
        c.openCvData = Kr_1_1::SmartPtr<KelvoPicture::OpenCVData>(new KelvoPicture::OpenCVData(camera, dist));
    } else {
        c.openCvData = Kr_1_1::SmartPtr<KelvoPicture::OpenCVData>();
    }
    c.viewDirection = m.axis();
    c.viewConeCosine = std::cos(m.coneHalfAngle);
    // Weight 1 on the whole picture, in a weight table of its own.
    static std::atomic<int> key{1 << 30};
    // Successive calls, even from several threads, get indices 1000 apart, so with tolerance 0 no
    // two prepared pictures have matching indices.
    c.mirrorEncoderIndex = key.fetch_add(1000);
    c.weightTableTolerance = 0;
    c.weightSpread = std::numeric_limits<double>::infinity();
    // The rectangle spans the whole picture, shifted by 32767 on both axes: for 640 x 480 it runs
    // from (32767, 32767) to (33407, 33247).
    c.shadowFreeRegion = Point2dSetSmartHit(Point2dSet{{32767, 32767},
                                                       {32767 + m.width, 32767},
                                                       {32767 + m.width, 32767 + m.height},
                                                       {32767, 32767 + m.height}});
    // Set last, so a throw on a singular mapping leaves before the picture is marked ready.
    c.prepared = true;
}

} // namespace Tz
