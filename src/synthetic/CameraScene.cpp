/*
 * Makes pictures whose pixels can be predicted: a nominal camera goes into a scanner record,
 * angles become encoder indices, and the rays of each picture are cast against the walls of a box
 * room. addPictures calls makePicture for each placement, and makePicture calls render between
 * preparing the picture and storing its JPEG. That order matters, since render reads cached values
 * and throws when the picture is not prepared. A picture that cannot be prepared comes back null
 * from makePicture, which addPictures turns into an exception.
 */
#include "synthetic/CameraScene.h"

#include "synthetic/SceneScan.h"

#include "bus/EncoderAngleMappers.h"
#include "host/base/MemBlock.h"
#include "host/model/AllocMain.h"
#include "host/testkit/RecordBuilder.h"

#include <opencv2/imgcodecs.hpp>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace kelvo::test {

namespace {

constexpr double PI = std::numbers::pi;

// The distance along d from p (inside the room, scanner coordinates) to the room's walls.
double roomDistance(const Kr_1_1::Vec3d<double>& p, const Kr_1_1::Vec3d<double>& d)
{
    using Room = Tz::testsupport::SceneRoom;
    // The scanner's eye is the origin here, so the low walls lie at minus the eye's coordinate and
    // the high walls at size minus eye.
    const double low[3] = {-Room::eyeX, -Room::eyeY, -Room::eyeZ};
    const double high[3] = {Room::sizeX - Room::eyeX, Room::sizeY - Room::eyeY, Room::sizeZ - Room::eyeZ};
    const double o[3] = {p.x, p.y, p.z}, v[3] = {d.x, d.y, d.z};
    // From a point inside, the nearest wall ahead over the three axes is the one the ray meets.
    // Components within 1e-12 of zero are skipped: such a ray runs along that pair of walls, and
    // dividing by them would blow up.
    double t = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        if (v[k] > 1e-12)
            t = std::min(t, (high[k] - o[k]) / v[k]);
        else if (v[k] < -1e-12)
            t = std::min(t, (low[k] - o[k]) / v[k]);
    }
    // The result counts lengths of d, which need not be a unit vector. A zero direction leaves t
    // infinite and gets 1.
    return std::isfinite(t) && t > 0.0 ? t : 1.0;
}

// Rounds, then clamps, so a gain that pushes a colour past 255 saturates instead of wrapping
// round.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

} // namespace

void CameraScene::setNominalCameraField(Tz::ScannerParam& record, int version, int width, int height)
{
    auto* camera = record.getField<Tz::AttrContainer>(Tz::ScannerParam::CAMERA_FIELD, true).get();
    if (!camera)
        throw std::runtime_error("CameraScene: the record has no camera field");
    const double f = width / FOCAL_DIVISOR;
    camera->set<int32_t>(1, version);
    camera->set<int32_t>(2, 0);
    for (uint32_t i : {3u, 4u, 5u, 6u, 9u, 10u, 25u, 26u})
        camera->set<Kr_1_1::Vec3d<double>>(i, Kr_1_1::Vec3d<double>(0.0, 0.0, 0.0));
    camera->set<Kr_1_1::Vec3d<double>>(7, Kr_1_1::Vec3d<double>(1.0, 1.0, 1.0));
    camera->set<Kr_1_1::Vec3d<double>>(8, Kr_1_1::Vec3d<double>(1.0, 1.0, 1.0));
    camera->set<int32_t>(11, width);
    camera->set<int32_t>(12, height);
    // Elements 8 and 9 hold the principal point, so the matrix is laid out by columns. For 640 x
    // 480 that point is (320, 240) and f is about 593.
    Kr_1_1::Mat4d<double> k;
    k[0] = f;
    k[5] = f;
    k[8] = width / 2.0;
    k[9] = height / 2.0;
    k[15] = 1.0;
    camera->set<Kr_1_1::Mat4d<double>>(88, k);
    camera->set<std::vector<double>>(89, std::vector<double>(5, 0.0));
}

Kr_1_1::SmartPtr<Tz::ScannerParam> CameraScene::record(int version, int width, int height)
{
    Kr_1_1::SmartPtr<Tz::ScannerParam> r =
        host::scanner::RecordBuilder::v6().rowAngles(-1.2, 1.2).colAngles(0.0, 2.0 * PI).build();
    setNominalCameraField(*r, version, width, height);
    return r;
}

std::vector<CameraPlacement> CameraScene::placements(const Tz::ScannerHW& hardware, int n, int rings, bool zenith,
                                                     double thetaLow, double thetaHigh)
{
    std::vector<CameraPlacement> out;
    // Bad counts give an empty list even with zenith set, while n = 0 with at least one ring still
    // gives the zenith picture.
    if (n < 0 || rings < 1)
        return out;
    const Tz::EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const Tz::ScannerHW>(&hardware)};
    const auto rowToTheta = mappers.getRowToTheta();
    const auto mirror = rowToTheta->getEncoderAngleMapper();
    const auto horizontal = mappers.getHorAngleCoverter();
    const auto place = [&](double azimuth, double theta, int ring) {
        CameraPlacement p;
        p.azimuth = azimuth;
        p.theta = theta;
        p.ring = ring;
        p.horizontalEncoder = static_cast<uint32_t>(horizontal->encoderIndexFromAngle(azimuth));
        double alpha = rowToTheta->alphaFromTheta(theta, Tz::FIRST_SCAN_HALF);
        const double turn = 2.0 * PI;
        // Brings alpha into [0, 2 pi) before the encoder lookup: -0.5 becomes 5.78, where a single
        // fmod would keep the sign.
        alpha = std::fmod(std::fmod(alpha, turn) + turn, turn);
        p.mirrorEncoder = mirror->encoderIndexFromAlpha(alpha);
        out.push_back(p);
    };
    // Rounded up, so the early rings fill first and the last may be short or missing: 10 pictures
    // in 3 rings give 4, 4 and 2, but 4 pictures give 2, 2 and none.
    const int perRing = rings > 0 ? (n + rings - 1) / rings : 0;
    int left = n;
    for (int r = 0; r < rings && left > 0; ++r) {
        // The middle of the ring's band, so the limits themselves are not used: 0 to 0.9 in 3
        // rings gives 0.15, 0.45 and 0.75.
        const double theta = thetaLow + (r + 0.5) * (thetaHigh - thetaLow) / rings;
        const int count = std::min(perRing, left);
        // The spacing follows this ring's own count, so a short last ring still covers the turn
        // evenly.
        for (int k = 0; k < count; ++k)
            place(2.0 * PI * k / count, theta, r);
        left -= count;
    }
    if (zenith)
        place(0.0, PI / 2, -1);
    return out;
}

cv::Mat CameraScene::render(const Tz::KelvoPicture& picture, const RenderOptions& options)
{
    const Tz::KelvoPicture::CachedV6Values& c = picture.getCachedV6Values();
    if (!c.prepared || c.width < 1 || c.height < 1)
        throw std::runtime_error("CameraScene::render: the picture is not prepared");
    cv::Mat out(c.height, c.width, CV_8UC3);
    const Kr_1_1::Vec3d<double> origin = c.cameraToScanner.transformPoint({0.0, 0.0, 0.0});
    // Without distortion the version 2 model inverts directly: a pixel maps to the point at depth
    // 1 on its ray. Other cameras go through the picture's own projection.
    const bool plainV2 = c.cmosCalibVersion == 2 && c.openCvData &&
                         std::all_of(c.openCvData->distortion.begin(), c.openCvData->distortion.end(),
                                     [](double d) { return d == 0.0; });
    const double half = c.width / 2.0, halfHeight = c.height / 2.0;
    // Rows can run in parallel because each task writes just its own row of the image.
    tbb::parallel_for(0, c.height, [&](int v) {
        uint8_t* row = out.ptr<uint8_t>(v);
        const double rowGain = 1.0 + options.rowGainRamp * (v - halfHeight) / halfHeight;
        for (int u = 0; u < c.width; ++u) {
            Kr_1_1::Vec3d<double> p;
            if (plainV2) {
                const auto& d = *c.openCvData;
                p = c.cameraToScanner.transformPoint({(u - d.cx) / d.fx, (v - d.cy) / d.fy, 1.0});
            } else {
                picture.projectPictureCoordinates(u, v, p);
            }
            const Kr_1_1::Vec3d<double> dir = p - origin;
            const double t = roomDistance(origin, dir);
            const Kr_1_1::Vec3d<double> hit = origin + dir * t;
            Kr_1_1::Vec3d<double> colour = options.texture.colour(hit);
            // A gainRamp of 0.2 runs from 0.8 at column 0 through 1.0 at the centre to just under
            // 1.2 at the last column; the row ramp and exposure multiply it.
            const double gain = (1.0 + options.gainRamp * (u - half) / half) * rowGain * options.exposure;
            row[3 * u + 0] = toByte(colour.z * gain);
            row[3 * u + 1] = toByte(colour.y * gain);
            row[3 * u + 2] = toByte(colour.x * gain);
        }
    });
    return out;
}

std::vector<uint8_t> CameraScene::referencePng(bool vignette, int width, int height)
{
    cv::Mat m(height, width, CV_8UC3, cv::Scalar(200, 200, 200));
    if (vignette)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Offsets are -1 at the left and top edges, so r2 is 0 at the centre and 2 in the
                // top left corner, where blue, green and red drop from 220 to 66, 88 and 110.
                const double dx = (x - width / 2.0) / (width / 2.0), dy = (y - height / 2.0) / (height / 2.0);
                const double r2 = dx * dx + dy * dy;
                // Blue falls off a little faster than red, as lenses do.
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(toByte(220.0 * (1.0 - 0.35 * r2)), toByte(220.0 * (1.0 - 0.3 * r2)),
                                                  toByte(220.0 * (1.0 - 0.25 * r2)));
            }
    std::vector<uint8_t> png;
    if (!cv::imencode(".png", m, png))
        throw std::runtime_error("CameraScene: no PNG");
    return png;
}

Kr_1_1::SmartPtr<Tz::Picture> CameraScene::makePicture(const CameraPlacement& placement, Tz::CmosCameraField* field,
                                                      const Tz::ScannerHW* hardware, const RenderOptions& options,
                                                      std::vector<uint8_t>* jpeg, int index)
{
    Kr_1_1::SmartPtr<Tz::Picture> picture(new Tz::Picture());
    picture->init(0, static_cast<const Tz::Object*>(nullptr));
    Tz::KelvoPicture* data = Tz::KelvoPicture::get(picture.get());
    if (!data)
        return {};
    Tz::PictureListener::PictureData d;
    d.horizontalEncoder = placement.horizontalEncoder;
    d.verticalEncoder = placement.mirrorEncoder;
    // Follows the factor render applies to the colours: an exposure of 0.5 stores 500 and halves
    // the pixel values.
    d.exposureTime = 1000.0 * options.exposure;
    d.gain = 1.0;
    char name[32];
    std::snprintf(name, sizeof name, "Picture%03d", index);
    d.name = Kr_1_1::String(name);
    data->setPicturesAttributesFromPictureData(d);
    if (!data->prepareForColorize(field, hardware))
        return {};
    const cv::Mat image = render(*data, options);
    std::vector<uint8_t> bytes;
    if (!cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 95}))
        throw std::runtime_error("CameraScene: no JPEG");
    picture->setEncodedData(bytes.data(), bytes.size());
    if (Kr_1_1::SmartPtr<Tz::AttrContainer> hdr = picture->getHdrParamField())
        hdr->set<int32_t>(Tz::HDRParameterField::BRACKET, options.group);
    // The host prepares it again with what the scan holds.
    data->invalidatePrepareForColorize();
    if (jpeg)
        *jpeg = std::move(bytes);
    return picture;
}

std::vector<Kr_1_1::SmartPtr<Tz::Picture>> CameraScene::addPictures(Tz::PtSetObject& object,
                                                                   const std::vector<CameraPlacement>& placements,
                                                                   Tz::CmosCameraField* field,
                                                                   const Tz::ScannerHW* hardware,
                                                                   const RenderOptions& options)
{
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> out;
    for (size_t k = 0; k < placements.size(); ++k) {
        Kr_1_1::SmartPtr<Tz::Picture> p = makePicture(placements[k], field, hardware, options, nullptr, static_cast<int>(k));
        if (!p)
            throw std::runtime_error("CameraScene: a picture cannot be prepared");
        // Held for the folder lookup and the insertion, once this picture's rendering is done. A
        // throw leaves the pictures added so far in the folder.
        Tz::AllocMain hold(true);
        Kr_1_1::SmartPtr<Tz::Object> folder = object.findPicturesFolder(true);
        if (!folder || !folder->addChild(Kr_1_1::SmartPtr<Tz::Object>(p.get()), Tz::Object::ADD_CHILD_48))
            throw std::runtime_error("CameraScene: no pictures folder");
        out.push_back(p);
    }
    return out;
}

} // namespace kelvo::test
