// Preparing a scanner-camera picture for colouring: the camera model from the camera field
// and the encoder positions, the view cone, the colouring settings and the shadows cache.
#include "color/KelvoPicture.h"

#include "bus/EncoderAngleMappers.h"
#include "calib/angles/Scan2DataAnglesManager.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "core/GeometryHelpers.h"
#include "core/RigidTrafo.h"
#include "scan/Scan2DataBase.h"

#include "host/model/Models.h"
#include "host/scanner/PictureOptics.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace Tz {

namespace {

// Fills cached_ with what colouring a picture needs. prepareForColorize runs prepare once, which
// reads the camera field, turns encoder positions into angles, builds the transforms between
// picture, camera and scanner, and derives the view cone from them. It then resets gains and
// placement, so both must be set after it. Finally prepareShadowsCache projects outlines into the
// picture and intersects them to get the usable region. invalidatePrepareForColorize makes the
// next call do all this again.
constexpr const char* SOURCE = "KelvoPicturePrepare.cpp";
constexpr const char* PREPARE = "Tz::KelvoPicture::prepareForColorize";
constexpr double PI = std::numbers::pi;

// The line comes from the caller, so that the log entry points to the place of the message and not
// to this helper.
void logText(const std::string& text, int level, int line, const char* function = nullptr)
{
    Models::appendLogMsgExt(Kr_1_1::String(text), level, SOURCE, line, function);
}

// An int attribute that the record may also hold as a double (rounded).
int intAttr(const AttrContainer& c, uint32_t index)
{
    if (c.getAttr<int32_t>(index))
        return c.getAttrValue<int32_t>(index);
    if (c.getAttr<double>(index)) {
        const double v = c.getAttrValue<double>(index);
        // Casting a double outside the int range is undefined, hence the clamp before the cast;
        // NaN and infinity become 0.
        return std::isfinite(v) ? static_cast<int>(std::clamp(std::round(v), -2147483648.0, 2147483647.0)) : 0;
    }
    return c.getAttrValue<int32_t>(index);
}

Kr_1_1::Vec3d<double> vecAttr(const AttrContainer& c, uint32_t index)
{
    return c.getAttrValue<Kr_1_1::Vec3d<double>>(index);
}

std::vector<double> listAttr(const AttrContainer& c, uint32_t index)
{
    return c.getAttrValue<std::vector<double>>(index);
}

// The order of the arguments decides to which side the result points; projectAndConvert depends on
// that for its clipping planes.
Kr_1_1::Vec3d<double> cross(const Kr_1_1::Vec3d<double>& a, const Kr_1_1::Vec3d<double>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(const Kr_1_1::Vec3d<double>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The colouring settings, with the values a fresh installation has where the host has none.
struct ColouringSettings {
    // Number of entries in each gain vector of a picture.
    int compensationEntryCount = 10;
    // How many of the worst entries smoothCompensationVector drops per channel before it fits
    // again.
    int outliersToRemove = 1;
    double minValidFraction = 0.6;
    // Largest accepted slope of a fitted gain line, in gain per entry.
    double maxSlope = 0.001;
    int outlierTolerance = 30;
};

// The defaults stand only if there is no settings record at all; with a record, all five values
// are read from it.
ColouringSettings readSettings()
{
    ColouringSettings s;
    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    if (!app)
        return s;
    s.compensationEntryCount = intAttr(*app, 47);
    s.outliersToRemove = intAttr(*app, 48);
    s.minValidFraction = app->getAttrValue<double>(49);
    s.maxSlope = app->getAttrValue<double>(50);
    s.outlierTolerance = intAttr(*app, 51);
    return s;
}

} // namespace

// prepared is set at the very end of prepare, so a run that returned early is tried again on the
// next call unless prepareFailed is set.
bool KelvoPicture::prepareForColorize(CmosCameraField* field, const ScannerHW* hardware)
{
    CachedV6Values& c = cached_;
    if (c.prepared)
        return true;
    if (c.prepareFailed)
        return false;
    return prepare(field, hardware);
}

// The order of the blocks matters: parameters and size first, then the angles, then the
// transforms, and last the cone and the shadows, which use all of these. A false return can leave
// cached_ partly filled.
bool KelvoPicture::prepare(CmosCameraField* field, const ScannerHW* hardware)
{
    CachedV6Values& c = cached_;
    logText("KelvoPicture::prepareForColorize 1", host::log::Detail, __LINE__);
    if (!picture_ || picture_->getOrientationType() != ORIENTATION_TYPE)
        return false;
    c.exposureTime = picture_->getAttrValue<double>(Picture::EXPOSURE_TIME_ATTR);
    c.markerColor = 0xFF00FF;
    c.markerColor2 = 0xFE00FF;
    c.horizontalEncoderIndex = picture_->getAttrValue<int32_t>(Picture::HORIZONTAL_ENCODER_ATTR);
    c.mirrorEncoderIndex = picture_->getAttrValue<int32_t>(Picture::VERTICAL_ENCODER_ATTR);

    // Replaced only if the scan is looked up below. When the caller passes both field and
    // hardware, this default stays and no reference picture is read.
    Scan2DataAnglesTrafo angles(0.0);
    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    // These two keep the objects alive to the end of the function, as field and hardware are only
    // raw pointers into them.
    Kr_1_1::SmartPtr<CmosCameraField> ownField;
    Kr_1_1::SmartPtr<const ScannerHW> ownHardware;
    if (!field || !hardware) {
        scan = findScan();
        if (!scan)
            return false;
        const Kr_1_1::SmartPtr<const ScannerParam> param = scan->getScannerParam();
        if (!field && param) {
            ownField = param->getField<CmosCameraField>(ScannerParam::CAMERA_FIELD);
            field = ownField.get();
        }
        if (!hardware) {
            ownHardware = Kr_1_1::SmartPtr<const ScannerHW>(scan->getHardwareNonConst().get());
            hardware = ownHardware.get();
        }
        const Scan2DataAnglesManager manager(param);
        angles = manager.getAnglesForVelocity(0.0);
    }
    if (!field) {
        logText("No camera field", host::log::Error, __LINE__, PREPARE);
        return false;
    }
    if (!hardware) {
        logText("No scanner hardware", host::log::Error, __LINE__, PREPARE);
        return false;
    }
    logText("KelvoPicture::prepareForColorize 2", host::log::Detail, __LINE__);

    bool haveReference = false;
    if (scan && scan->getReferencePictureData()) {
        int w = 0, h = 0;
        if (const auto table = scan->getReferencePicture(w, h); table && w != 0 && h != 0) {
            c.referenceWidth = w;
            c.referenceHeight = h;
            haveReference = true;
        }
    }
    logText("KelvoPicture::prepareForColorize 3", host::log::Detail, __LINE__);

    const auto& defaults = PictureBasicOpticParams::DefaultBasicOpticParams;
    c.basicOpticParams.assign(defaults.begin(), defaults.end());
    const std::vector<double> overrides = listAttr(*field, 44);
    // The overrides replace the defaults from the front: a short list changes just the first
    // values, surplus ones are ignored. Later code reads up to index 14 without a check, so the
    // defaults must be at least that long.
    std::copy_n(overrides.begin(), std::min(overrides.size(), c.basicOpticParams.size()), c.basicOpticParams.begin());
    const std::vector<double>& p = c.basicOpticParams;

    // The larger of the two attributes counts, capped at 2: 1 and 3 give 2. Only if both are
    // negative does the version stay negative and get refused.
    int version = std::max(intAttr(*field, 1), intAttr(*field, 2));
    version = std::min(version, 2);
    c.width = intAttr(*field, 11);
    c.height = intAttr(*field, 12);
    c.widthD = c.width;
    c.heightD = c.height;

    Kr_1_1::Vec3d<double> poseAngles{}, poseTranslation{};
    if (version < 0) {
        c.cmosCalibVersion = version;
        logText("Bad cmos calib version: " + std::to_string(version), host::log::Error, __LINE__, PREPARE);
        return false;
    }
    if (version == 0) {
        poseAngles = vecAttr(*field, 3);
        c.chipTilt = vecAttr(*field, 25);
        c.useAtanDistortion = false;
        poseTranslation = vecAttr(*field, 5);
    } else if (version == 1) {
        poseAngles = vecAttr(*field, 4);
        c.chipTilt = vecAttr(*field, 26);
        c.atanDistortion = listAttr(*field, 23);
        // With fewer than three coefficients the distortion is switched off instead of being
        // applied in part.
        c.useAtanDistortion = c.atanDistortion.size() >= 3;
        poseTranslation = vecAttr(*field, 6);
    } else {
        const Kr_1_1::Mat4d<double> k = field->getAttrValue<Kr_1_1::Mat4d<double>>(88);
        cv::Mat camera = cv::Mat::eye(3, 3, CV_64F);
        // The matrix is stored column by column, so 0 and 5 are the focal lengths on the diagonal
        // and 8 and 9 the image centre in the third column.
        camera.at<double>(0, 0) = k[0];
        camera.at<double>(1, 1) = k[5];
        camera.at<double>(0, 2) = k[8];
        camera.at<double>(1, 2) = k[9];
        cv::Mat dist = cv::Mat::zeros(5, 1, CV_64F);
        const std::vector<double> d = listAttr(*field, 89);
        // OpenCV takes five coefficients here; missing ones stay 0 and have no effect.
        for (size_t i = 0; i < d.size() && i < 5; ++i)
            dist.at<double>(static_cast<int>(i)) = d[i];
        c.openCvData = Kr_1_1::SmartPtr<OpenCVData>(new OpenCVData(camera, dist));
        c.anglesTrafo = angles;
    }
    c.cmosCalibVersion = version;
    // Checked before the size is used as a divisor further down.
    if (c.width < 1 || c.height < 1) {
        logText("Bad picture size " + std::to_string(c.width) + " x " + std::to_string(c.height), host::log::Error,
                __LINE__, PREPARE);
        return false;
    }
    c.extraCameraParameters = listAttr(*field, 24);

    const EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(hardware)};
    c.horizontalAngle = mappers.getHorAngleCoverter()->angleFromEncoderIndex(c.horizontalEncoderIndex);
    const Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rowToTheta = mappers.getRowToTheta();
    const Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mirror = rowToTheta->getEncoderAngleMapper();
    c.mirrorAngle = mirror->alphaFromEncoderIndex(static_cast<uint32_t>(c.mirrorEncoderIndex));
    // A mirror position beyond the first row of the first half belongs to the second half.
    // thetaFromAlpha needs this half to turn the mirror angle into a vertical angle.
    c.scanHalf = static_cast<uint32_t>(c.mirrorEncoderIndex) > rowToTheta->getEncoderIndexOfFirstRow(FIRST_SCAN_HALF)
                     ? SECOND_SCAN_HALF
                     : FIRST_SCAN_HALF;
    c.weightTableTolerance = intAttr(*field, 15);
    // Must come after basicOpticParams is filled, because it takes the rotation offset from there.
    prepareForColorizePartForShadows(mirror);
    c.encoderAngle = rowToTheta->getNormTriggerEncoderAngle(c.mirrorAngle);
    c.verticalAngle = rowToTheta->thetaFromAlpha(c.mirrorAngle, c.scanHalf);

    c.halfWidth = c.widthD / 2.0;
    c.halfHeight = c.heightD / 2.0;
    const double spread = std::min(c.widthD, c.heightD) / p[12];
    c.weightSpread = spread * spread;
    if (haveReference) {
        c.referenceScaleX = double(c.referenceWidth) / c.widthD;
        c.referenceScaleY = double(c.referenceHeight) / c.heightD;
    } else {
        c.referenceScaleX = c.referenceScaleY = 0.0;
    }
    // Reads the size and the reference scales, so it cannot move above them.
    cacheReferenceIndex();

    // Scales pixels so that the picture is 1.0791 wide at distance 1. With the shift below, column
    // 0 lands at x = -0.5396, column width at +0.5396, and the centre at (0, 0, 1).
    const double s = 1.0791414453770536 / c.widthD;
    c.basePictureToCamera = Kr_1_1::Mat4d<double>::identity();
    c.basePictureToCamera[0] = s;
    c.basePictureToCamera[5] = s;
    c.basePictureToCamera.setTranslation({-0.5 * s * c.widthD, -0.5 * s * c.heightD, 1.0});
    // Stays the identity for version 2, whose camera model is held in openCvData.
    Kr_1_1::Mat4d<double> calib = Kr_1_1::Mat4d<double>::identity();
    if (version == 1) {
        setScale3d(calib, vecAttr(*field, 8));
        calib.setTranslation(vecAttr(*field, 10));
    } else if (version == 0) {
        setScale3d(calib, vecAttr(*field, 7));
        calib.setTranslation(vecAttr(*field, 9));
    }
    multiplyMat4d(c.pictureToCamera, c.basePictureToCamera, calib);
    // The inversion works in place, hence the copy. A zero scale in the calibration would make it
    // fail and end the preparation.
    c.cameraToPicture = c.pictureToCamera;
    if (!invertMat4d(c.cameraToPicture)) {
        logText("Singular picture transform", host::log::Error, __LINE__, PREPARE);
        return false;
    }

    Kr_1_1::Mat4d<double> pose = Kr_1_1::Mat4d<double>::identity();
    setRotationFromAngles(pose, poseAngles);
    pose.setTranslation(poseTranslation);
    Kr_1_1::Mat4d<double> chip = Kr_1_1::Mat4d<double>::identity();
    setRotationAboutAxis4d(chip, {0.0, 0.0, 1.0}, p[14] * 0.017453292519943295);
    // (x, y, z) -> (-x, -z, y).
    Kr_1_1::Mat4d<double> flip = Kr_1_1::Mat4d<double>::identity();
    flip[0] = -1.0;
    flip[5] = 0.0;
    flip[10] = 0.0;
    flip[6] = 1.0;
    flip[9] = -1.0;

    TzAxisMisalignmentCompensation axis(nullptr, Kr_1_1::CREATE_DEFAULT, nullptr);
    axis.setValues(hardware->getMirrorAdjustment(), hardware->getMirrorAxisAdjustment(),
                   hardware->getVertLaserAdjustment(), hardware->getHorLaserAdjustment());
    axis.calcCompensationTrafoEncAngles({0.0, c.encoderAngle}, c.axisCompensation);
    // The same compensation is computed a second way, from the vertical angle and the scan half. A
    // difference of about 5e-9 or more in any element is logged once, but preparation goes on with
    // the first result.
    Kr_1_1::Mat4d<double> check;
    axis.calcCompensationTrafo({0.0, c.verticalAngle}, c.scanHalf, check);
    for (int i = 0; i < 16; ++i)
        if (std::round((check[i] - c.axisCompensation[i]) * 1e8) != 0.0) {
            logText("Verification of trafo failed. Please run in debugger to see more.", host::log::Error, __LINE__,
                    PREPARE);
            break;
        }
    Kr_1_1::Mat4d<double> chipFlip, head;
    multiplyMat4d(chipFlip, chip, flip);
    multiplyMat4d(head, chipFlip, c.axisCompensation);
    // Turns by the negative horizontal angle about z. projectAndConvert applies it to its points
    // before scannerToCamera.
    c.headRotation = Kr_1_1::Mat4d<double>::identity();
    setRotationFromAngles(c.headRotation, {0.0, 0.0, -c.horizontalAngle});
    // Version 2 gets both directions from the angle transform, with the mirror angle shifted by a
    // quarter turn. The older versions combine pose, chip rotation, axis compensation and head
    // rotation.
    if (version == 2) {
        c.scannerToCamera = c.anglesTrafo.getTrafoFromLCS<double>(c.horizontalAngle, c.mirrorAngle - PI / 2, true);
        c.cameraToScanner = c.anglesTrafo.getTrafoToLCS<double>(c.horizontalAngle, c.mirrorAngle - PI / 2, true);
    } else {
        Kr_1_1::Mat4d<double> poseInverse = pose, headTurned;
        // The rigid inversion is valid because pose holds only a rotation and a translation.
        invertRigidTrafo4d(poseInverse);
        multiplyMat4d(headTurned, head, c.headRotation);
        multiplyMat4d(c.cameraToScanner, poseInverse, headTurned);
        c.scannerToCamera = c.cameraToScanner;
        invertRigidTrafo4d(c.scannerToCamera);
    }

    // Needs the finished camera transforms. The angle between the rays through the centre and the
    // first corner is the half opening of the view cone.
    Kr_1_1::Vec3d<double> centre, corner;
    projectPictureCoordinates(c.width / 2, c.height / 2, centre);
    projectPictureCoordinates(0, 0, corner);
    double angle = 0.0;
    const double lc = length(centre), lk = length(corner);
    // Rays that are too short have no usable direction, and the angle stays 0. The clamp keeps a
    // rounding error above 1 from turning acos into NaN.
    if (lc > 1e-5 && lk > 1e-5)
        angle = std::acos(std::clamp((centre.x * corner.x + centre.y * corner.y + centre.z * corner.z) / (lc * lk),
                                     -1.0, 1.0));
    c.viewDirection = centre;
    normalizeVec3d(c.viewDirection);
    // A positive p[13] lowers the cosine and so widens the cone.
    c.viewConeCosine = std::cos(angle) - p[13];

    const ColouringSettings settings = readSettings();
    c.compensationEntryCount = settings.compensationEntryCount;
    if (c.compensationEntryCount < 2) {
        // The ramps read the last two entries.
        logText("Compensation entry count " + std::to_string(c.compensationEntryCount) + " taken as 2",
                host::log::Warning, __LINE__, PREPARE);
        c.compensationEntryCount = 2;
    }
    c.outliersToRemove = settings.outliersToRemove;
    c.minValidFraction = settings.minValidFraction;
    c.maxSlope = settings.maxSlope;
    c.outlierTolerance = settings.outlierTolerance;

    // Forget any earlier placement. With placedColumnsPerTurn at 0, getCompensatedColor asks the
    // scan until calcPictureMidPtInScan has run again.
    c.pictureMidPtInScan = {0, 0};
    c.placedColumnsPerTurn = 0;
    // Zero gains mean a factor of 1, so a colour is not changed until gains have been set.
    for (auto* v : {&c.rowGainsLow, &c.rowGainsHigh, &c.columnGainsHigh, &c.columnGainsLow})
        v->assign(static_cast<size_t>(c.compensationEntryCount), Kr_1_1::Vec3d<double>(0.0, 0.0, 0.0));
    c.horizontalStart = c.horizontalEnd = c.verticalStart = c.verticalEnd = 0;
    c.topmostPicture = false;

    prepareShadowsCache();
    logText("KelvoPicture::prepareForColorize done", host::log::Detail, __LINE__);
    // Set last, so that the flag is raised only once all cached values are in place.
    EnterCriticalSection(&weightCacheCreateLock);
    c.prepared = true;
    LeaveCriticalSection(&weightCacheCreateLock);
    return true;
}

// Only the flag is cleared; the old values stay until the next prepareForColorize overwrites them,
// which also resets gains and placement.
void KelvoPicture::invalidatePrepareForColorize()
{
    EnterCriticalSection(&weightCacheCreateLock);
    cached_.prepared = false;
    LeaveCriticalSection(&weightCacheCreateLock);
    detachWeightTable(false);
}

// ---- shadows cache --------------------------------------------------------------------------

void KelvoPicture::prepareForColorizePartForShadows(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper)
{
    CachedV6Values& c = cached_;
    if (!mapper || !picture_)
        return;
    const double alpha =
        mapper->alphaFromEncoderIndex(static_cast<uint32_t>(picture_->getAttrValue<int32_t>(Picture::VERTICAL_ENCODER_ATTR)));
    // Without loaded parameters the offset is 0 degrees and the rotation follows the mirror angle
    // alone.
    const double p14 = c.basicOpticParams.size() > 14 ? c.basicOpticParams[14] : 0.0;
    c.shadowRotation = Kr_1_1::Mat4d<double>::identity();
    setRotationAboutAxis4d(c.shadowRotation, {0.0, 0.0, -1.0}, alpha - p14 * PI / 180.0);
}

// Renews the rotation first, because prepareShadowsCache reads it. Picture size, mirror angle,
// optic parameters and camera transforms are taken from cached_ and must already be there.
void KelvoPicture::prepareForColorizeOnlyShadows(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper)
{
    prepareForColorizePartForShadows(std::move(mapper));
    prepareShadowsCache();
}

int KelvoPicture::toPolygonCoordinate(double x) noexcept
{
    if (!(x == x))
        x = 0.0;
    const double t = std::clamp(std::trunc(x), -32767.0, 32767.0);
    return static_cast<int>(t) + 32767;
}

void KelvoPicture::appendPolygonPoints(Point2dSet& set, const std::vector<Kr_1_1::SVec2d<float>>& points)
{
    set.reserve(set.size() + points.size());
    // Walking backwards reverses the direction in which the polygon runs.
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        set.emplace_back(toPolygonCoordinate(it->x), toPolygonCoordinate(it->y));
}

// Moves the polygon into the camera frame, clips it to the visible pyramid and projects the rest
// to pixels. The points are appended to out, so a caller that wants only this polygon has to clear
// it first.
void KelvoPicture::projectAndConvert(const std::list<Kr_1_1::Vec3d<double>>& polygon,
                                     std::vector<Kr_1_1::SVec2d<float>>& out) const
{
    const CachedV6Values& c = cached_;
    std::list<Kr_1_1::Vec3d<double>> points;
    for (const auto& p : polygon)
        points.push_back(c.scannerToCamera.transformPoint(c.headRotation.transformPoint(p)));

    const bool v2 = c.cmosCalibVersion == 2 && c.openCvData;
    // Gives the viewing direction of a pixel: undistorted through OpenCV for version 2, otherwise
    // through pictureToCamera, with z = 0 for the picture plane.
    const auto ray = [&](int u, int v) -> Kr_1_1::Vec3d<double> {
        if (v2) {
            const Kr_1_1::SVec2d<double> n = undistortPointOpenCV({double(u), double(v)}, false);
            return {n.x, n.y, 1.0};
        }
        return c.pictureToCamera.transformPoint({double(u), double(v), 0.0});
    };
    const Kr_1_1::Vec3d<double> r0 = ray(0, 0), r1 = ray(c.width - 1, 0), r2 = ray(c.width - 1, c.height - 1),
                                r3 = ray(0, c.height - 1);
    ViewFrustum frustum;
    frustum.initFrustPlanes();
    // Each side plane runs through the camera and two neighbouring corner rays. The order of the
    // factors makes the normals point inwards: for rays (-1, -1, 1) and (1, -1, 1) the result is
    // (0, 2, 2), towards the view axis.
    const Kr_1_1::Vec3d<double> normals[4] = {cross(r0, r1), cross(r3, r0), cross(r2, r3), cross(r1, r2)};
    for (int i = 0; i < 4; ++i) {
        Kr_1_1::Vec3d<double> n = normals[i];
        normalizeVec3d(n);
        frustum.setFrustPlane(i, float(n.x), float(n.y), float(n.z), 0.0f);
    }
    // These two planes limit the depth to between 0 and 100. Clipping has to come before the
    // division by z, since points behind the camera would be mirrored into the picture.
    frustum.setFrustPlane(4, 0.0f, 0.0f, 1.0f, 0.0f);
    frustum.setFrustPlane(5, 0.0f, 0.0f, -1.0f, 100.0f);
    frustum.clip(points);

    for (const auto& q : points) {
        // A point may lie exactly on the plane z = 0 after clipping; it is then used without the
        // division.
        const double x = q.z != 0.0 ? q.x / q.z : q.x, y = q.z != 0.0 ? q.y / q.z : q.y;
        if (v2) {
            const OpenCVData& d = *c.openCvData;
            out.emplace_back(float(std::round(x * d.fx + d.cx)), float(std::round(y * d.fy + d.cy)));
        } else {
            const Kr_1_1::Vec3d<double> uv = c.cameraToPicture.transformPoint({x, y, 1.0});
            out.emplace_back(float(uv.x), float(uv.y));
        }
    }
}

// Builds outlines of the aperture circle, two sides, the front and the picture border in polygon
// coordinates and combines them with AND into shadowFreeRegion. It reads the rotations, angles and
// transforms in cached_, so those must be current.
void KelvoPicture::prepareShadowsCache()
{
    CachedV6Values& c = cached_;
    std::vector<double> p = c.basicOpticParams;
    // Works on a copy padded with zeros, so that every index used below exists even with a short
    // parameter list.
    p.resize(std::max<size_t>(p.size(), 16), 0.0);
    const double w = c.widthD, h = c.heightD;
    c.apertureCircleRadius = w * p[0];
    // The circle's centre lies w * p[1] from the picture's middle and turns with the mirror
    // through shadowRotation.
    const Kr_1_1::Vec3d<double> q = c.shadowRotation.transformPoint({-w * p[1], 0.0, 0.0});
    c.apertureCircleCentre = {q.x + w / 2.0, q.y + h / 2.0};
    c.sidePolygonPositive.clear();
    c.sidePolygonNegative.clear();

    std::vector<Kr_1_1::SVec2d<float>> front;
    projectAndConvert({{p[7], p[4], -p[6]}, {p[7], -p[4], -p[6]}, {-p[7], -p[4], -p[6]}, {-p[7], p[4], -p[6]}}, front);
    // Five corners at a given y: a rectangle with a peak in the middle of its upper edge. It is
    // used once for +p[4] and once for -p[4].
    const auto side = [&](double y) -> std::list<Kr_1_1::Vec3d<double>> {
        return {{-p[2], y, p[3]}, {-p[2], y, -(p[3] + p[5])}, {p[2], y, -(p[3] + p[5])}, {p[2], y, p[3]},
                {0.0, y, p[3] + p[8]}};
    };
    projectAndConvert(side(p[4]), c.sidePolygonPositive);
    projectAndConvert(side(-p[4]), c.sidePolygonNegative);

    const auto roundAway = [](double x) { return static_cast<int>(std::round(x)); };
    // a grows with the picture width, whereas b and m are margins in pixels.
    const int a = roundAway(p[9] * w), b = roundAway(p[10]), m = roundAway(p[11]);
    Point2dSet border;
    // A rectangle with its two corners at the low rows cut off. With a = 100 and m = 5 the left
    // cut runs from (5, 100) to (50, 5).
    for (const auto& [x, y] : {std::pair<int, int>{m, a}, {m, c.height - m - 1}, {c.width - b - 1, c.height - m - 1},
                               {c.width - b - 1, a}, {c.width - a / 2 - 1, m}, {a / 2, m}})
        border.emplace_back(toPolygonCoordinate(x), toPolygonCoordinate(y));

    Point2dSet positive, negative, frontSet, circle;
    appendPolygonPoints(positive, c.sidePolygonPositive);
    positive.setFlags(positive.getFlags() | Point2dSet::OBSTRUCTION);
    appendPolygonPoints(negative, c.sidePolygonNegative);
    negative.setFlags(negative.getFlags() | Point2dSet::OBSTRUCTION);
    appendPolygonPoints(frontSet, front);
    frontSet.setFlags(frontSet.getFlags() | Point2dSet::OBSTRUCTION);
    std::vector<Kr_1_1::SVec2d<float>> circlePoints;
    // 64 steps of PI / 32 make one full circle, without repeating the first point.
    for (int k = 0; k < 64; ++k)
        circlePoints.emplace_back(float(c.apertureCircleCentre.x + c.apertureCircleRadius * std::cos(k * PI / 32)),
                                  float(c.apertureCircleCentre.y + c.apertureCircleRadius * std::sin(k * PI / 32)));
    appendPolygonPoints(circle, circlePoints);

    Point2dSet region;
    bool ok = false;
    // Stops at the first empty intersection, which leaves ok false.
    const Point2dSet x = Polygon2dOperations::AND(border, positive);
    if (!x.empty()) {
        const Point2dSet y = Polygon2dOperations::AND(x, negative);
        if (!y.empty()) {
            const Point2dSet z = Polygon2dOperations::AND(y, circle);
            if (!z.empty()) {
                // The front outline takes part only for mirror angles below a quarter turn or
                // above three quarters (3 * PI / 2).
                if (c.mirrorAngle < PI / 2 || c.mirrorAngle > 4.71238898038469) {
                    region = Polygon2dOperations::AND(z, frontSet);
                    ok = !region.empty();
                } else {
                    region = z;
                    ok = true;
                }
            }
        }
    }
    if (!ok) {
        logText("Picture:regions definition failed", host::log::Error, __LINE__, "Tz::KelvoPicture::prepareShadowsCache");
        // A picture whose region never was defined would weigh 0 everywhere: the border then.
        if (c.shadowFreeRegion.empty()) {
            c.shadowFreeRegion = Point2dSetSmartHit(border);
            c.shadowFreeRegion.setCenterPoint(c.shadowFreeRegion.calcCentroid());
        }
        return;
    }
    // Two points or fewer enclose no area, so the border takes the region's place.
    c.shadowFreeRegion = Point2dSetSmartHit(region.size() > 2 ? region : border);
    if (!c.shadowFreeRegion.empty())
        c.shadowFreeRegion.setCenterPoint(c.shadowFreeRegion.calcCentroid());
    logText("Picture:regions defined OK", host::log::Detail, __LINE__);
}

} // namespace Tz
