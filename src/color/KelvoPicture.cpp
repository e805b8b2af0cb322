/*
 * Decodes a picture's encoded bytes into a colour-corrected bitmap and converts between scanner
 * coordinates and picture pixels. loadData guards loadBitmap, which needs the bytes, the scan's
 * reference table and a successful prepareForColorize before it writes a pixel. The projections
 * read the values in cached_, and the forward one refuses to work until these are marked as
 * prepared. The object hangs on its Picture as custom data, made on demand by get or through the
 * generator registered for its orientation type. A separate hook fills pictures from their
 * recorded data during loading.
 */
#include "color/KelvoPicture.h"

#include "color/V6Colorizer.h"

#include "core/GeometryHelpers.h"
#include "core/Results.h"
#include "scan/LoadExtensions.h"
#include "scan/Scan2DataBase.h"

#include "host/imaging/OpenCVHelpers.h"
#include "host/model/AllocMain.h"
#include "host/model/BitmapPS.h"
#include "host/model/Colorizers.h"
#include "host/model/Models.h"
#include "host/model/PointSet.h"
#include "host/model/PtSetObject.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace Tz {

KELVO_CLASS_DEFINE(WeightCacheTable, Kr_1_1::BaseNode, "WeightCacheTable")
KELVO_CLASS_DEFINE(KelvoPicture::OpenCVData, Kr_1_1::BaseNode, "KelvoPicture::OpenCVData")

namespace {

constexpr const char* SOURCE = "KelvoPicture.cpp";
// Camera field attributes of the picture size.
constexpr uint32_t CAMERA_WIDTH_ATTR = 11;
constexpr uint32_t CAMERA_HEIGHT_ATTR = 12;
// Far above any camera's pictures (2^28 pixels are 1 GiB of bitmap).
constexpr int64_t MAX_BITMAP_PIXELS = int64_t(1) << 28;

Picture::CustomData* makeKelvoPicture(Picture* picture) { return new KelvoPicture(picture); }

void logText(const std::string& text, int level, int line, const char* function)
{
    Models::appendLogMsgExt(Kr_1_1::String(text), level, SOURCE, line, function);
}

// std::round of an x in (-0.5, INT_MAX) without the library call: truncated, plus one when the
// rest is a half or more (the rest is exact).
int roundInside(double x) noexcept
{
    // Truncation goes towards zero: -0.3 gives t = 0 and stays 0, while 2.5 gives t = 2 with a
    // rest of 0.5 and becomes 3. Adding 0.5 before truncating would turn 0.49999999999999994 into
    // 1.
    const int t = static_cast<int>(x);
    return x - t >= 0.5 ? t + 1 : t;
}

// The reduced request of a host subsample: anything but (1, 0).
bool isReduced(const Kr_1_1::SVec2d<int>& size) { return size.x > 1 || size.y > 0; }

} // namespace

void copyMatToDoubleVector(const cv::Mat& m, std::vector<double>& out)
{
    cv::Mat d;
    m.convertTo(d, CV_64F);
    // Appends column by column, so a row and a column of coefficients come out in the same order,
    // while a 2 x 2 matrix with rows (1, 2) and (3, 4) gives 1, 3, 2, 4.
    for (int c = 0; c < d.cols; ++c)
        for (int r = 0; r < d.rows; ++r)
            out.push_back(d.at<double>(r, c));
}

// ---- OpenCV camera model ------------------------------------------------------------------------

KelvoPicture::OpenCVData::OpenCVData(const cv::Mat& camera, const cv::Mat& dist)
{
    // at<double> reads the memory as doubles without converting, so a float matrix has to be
    // converted first.
    camera.convertTo(cameraMatrix, CV_64F);
    dist.convertTo(distCoeffs, CV_64F);
    fx = cameraMatrix.at<double>(0, 0);
    fy = cameraMatrix.at<double>(1, 1);
    cx = cameraMatrix.at<double>(0, 2);
    cy = cameraMatrix.at<double>(1, 2);
    // Missing coefficients become 0 and surplus ones are cut off, which lets project read indices
    // 0 to 4 without a check.
    copyMatToDoubleVector(distCoeffs, distortion);
    // The model reads five coefficients.
    distortion.resize(5, 0.0);
}

void KelvoPicture::OpenCVData::project(const Kr_1_1::Vec3d<double>& in, Kr_1_1::Vec3d<double>& out,
                                       bool withDistortion) const noexcept
{
    // A depth of 0 is scaled by 1 instead of being divided by. out.z receives this scale, not the
    // depth.
    const double s = in.z != 0.0 ? 1.0 / in.z : 1.0;
    out.z = s;
    double x = in.x * s, y = in.y * s;
    if (withDistortion) {
        // The order is OpenCV's: k3 comes after the two tangential coefficients. With k1 = 0.1 and
        // the others 0, the point (2, 0, 2) has x = 1 and radial = 1.1; fx = 1000 and cx = 500
        // then put it at 1600.
        const double k1 = distortion[0], k2 = distortion[1], p1 = distortion[2], p2 = distortion[3],
                     k3 = distortion[4];
        const double r2 = x * x + y * y;
        const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3));
        const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
        const double yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
        x = xd;
        y = yd;
    }
    out.x = x * fx + cx;
    out.y = y * fy + cy;
}

// ---- life and access ----------------------------------------------------------------------------

KelvoPicture::KelvoPicture(Picture* picture) : picture_(picture) {}

KelvoPicture::~KelvoPicture()
{
    // A destroyed attached picture gives back its use, so the last one frees the tables.
    detachWeightTable(true);
}

KelvoPicture* KelvoPicture::get(Picture* picture)
{
    if (!picture)
        return nullptr;
    Picture::CustomData* data = picture->getCustomData();
    if (!data)
        data = picture->adoptCustomData(new KelvoPicture(picture));
    // Gives null when the picture already carries custom data of another class, so callers have to
    // test the result.
    return dynamic_cast<KelvoPicture*>(data);
}

const KelvoPicture* KelvoPicture::get(const Picture* picture)
{
    // Unlike the overload above, this one never creates the data.
    return picture ? dynamic_cast<const KelvoPicture*>(picture->getCustomData()) : nullptr;
}

Kr_1_1::SmartPtr<Picture> KelvoPicture::getPicture() const
{
    // A picture on its way out has given up its count; it must not get one back.
    if (!picture_ || picture_->getRefCount() == 0 || picture_->getRefCount() == Kr_1_1::DEAD_REFCOUNT)
        return {};
    return Kr_1_1::SmartPtr<Picture>(picture_);
}

double KelvoPicture::getFixedChipRotation() const noexcept
{
    const auto& p = cached_.basicOpticParams;
    // The value is held in degrees and returned in radians, so 90 gives about 1.5708. A list of
    // fewer than 15 parameters means no rotation.
    return p.size() > 14 ? p[14] * 0.017453292519943295 : 0.0;
}

void KelvoPicture::setPicturesAttributesFromPictureData(const PictureListener::PictureData& data)
{
    Picture& p = *picture_;
    p.set<int32_t>(Picture::HORIZONTAL_ENCODER_ATTR, static_cast<int32_t>(data.horizontalEncoder));
    p.set<int32_t>(Picture::VERTICAL_ENCODER_ATTR, static_cast<int32_t>(data.verticalEncoder));
    p.set<double>(Picture::EXPOSURE_TIME_ATTR, data.exposureTime);
    p.set<double>(Picture::GAIN_ATTR, data.gain);
    p.set<Kr_1_1::String>(Picture::FORMAT_ATTR, Kr_1_1::String(L"jpg"));
    p.set<int32_t>(Picture::FORMAT_VERSION_ATTR, 1);
    // The custom data generator is registered under this same type, which ties the picture to this
    // class.
    p.setOrientationType(ORIENTATION_TYPE);
    p.setName(data.name, 1);
    if (data.data)
        p.setEncodedData(data.data->data(), data.data->length());
    else
        p.setEncodedData(nullptr, 0);
}

// ---- bitmap ---------------------------------------------------------------------------------------

int KelvoPicture::loadEncodedBytes(AllocMain& hold, Kr_1_1::SmartPtr<const MemBlock>& bytes, int missingAfterWarning)
{
    // Ends in one of three ways: bytes held, an error code, or no bytes after a load that reported
    // no error.
    bytes = picture_->getEncodedData();
    if (bytes)
        return 0;
    int code;
    {
        // The model context is given up during the load, so other threads can use it meanwhile. It
        // is held again before the bytes are fetched.
        ReleaseAllocMain outside(hold);
        code = picture_->loadEncodedData();
    }
    // Only real errors stop here. A warning that still produced bytes counts as success.
    if (toErrorResult(code) != 0)
        return code;
    bytes = picture_->getEncodedData();
    // Success without bytes gives 3; a warning without bytes gives the caller's own code, 1 from
    // loadBitmap and 3 from getOpencvImg.
    if (!bytes)
        return code == 0 ? 3 : missingAfterWarning;
    return 0;
}

namespace {

// The bytes the decoder may read: attribute 10, but never more than the picture holds.
int64_t decodableLength(const Picture& picture, const MemBlock& bytes, const char* function)
{
    const int64_t announced = picture.getAttrValue<int32_t>(Picture::ENCODED_LENGTH_ATTR);
    const int64_t held = static_cast<int64_t>(bytes.length());
    if (announced != held) {
        logText("Picture " + picture.getName().toUtf8() + ": " + std::to_string(announced) +
                    " encoded bytes announced, " + std::to_string(held) + " held",
                host::log::Warning, __LINE__, function);
    }
    // With 1200 bytes announced and 1000 held, 1000 are read, so the decoder stays inside the
    // block.
    return std::min(announced, held);
}

} // namespace

std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> KelvoPicture::loadData(Kr_1_1::SVec2d<int> size, bool reload)
{
    try {
        // The decoder and the allocations can throw. Callers get code 18 with the empty bitmap
        // instead.
        return loadBitmap(size, reload);
    } catch (const std::exception& e) {
        logText(e.what(), host::log::Error, __LINE__, "Tz::KelvoPicture::loadData");
    } catch (...) {
        logText("unknown exception", host::log::Error, __LINE__, "Tz::KelvoPicture::loadData");
    }
    return {18, BitmapPS::empty()};
}

std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> KelvoPicture::loadBitmap(Kr_1_1::SVec2d<int> size, bool reload)
{
    const Kr_1_1::SmartPtr<BitmapPS>& empty = BitmapPS::empty();
    // Set further down when the preparation fails, so that later loads end here before anything is
    // decoded.
    if (cached_.prepareFailed)
        return {1, empty};
    const bool reduced = isReduced(size);
    // A bitmap already there is handed back whatever size was asked for; only reload forces a new
    // decoding.
    if (Kr_1_1::SmartPtr<BitmapPS> current = picture_->getBitmap(); current && !reload)
        return {0, current};

    AllocMain hold(true);
    Kr_1_1::SmartPtr<const MemBlock> bytes;
    if (const int code = loadEncodedBytes(hold, bytes, 1); code != 0)
        return {code, empty};

    // The scan above the picture, its reference picture and its camera field. A scan that
    // holds no reference picture has a neutral one: no table, colours as decoded (the table
    // the scan makes up for it would double every value).
    const Kr_1_1::SmartPtr<Scan2DataBase> scan = findScan();
    static const std::vector<short> neutral;
    std::shared_ptr<const std::vector<short>> reference;
    Kr_1_1::SmartPtr<CmosCameraField> camera;
    if (scan) {
        if (!scan->getReferencePictureData()) {
            // neutral is static, so the deleter does nothing: the last owner must not free it.
            reference = std::shared_ptr<const std::vector<short>>(&neutral, [](const std::vector<short>*) {});
        } else {
            int w = 0, h = 0;
            reference = scan->getReferencePicture(w, h);
            if (!reference || reference->empty())
                return {222, empty};
            // A size with a zero in it is not taken over, so the cached one stays.
            if (w != 0 && h != 0) {
                cached_.referenceWidth = w;
                cached_.referenceHeight = h;
            }
        }
        if (const Kr_1_1::SmartPtr<const ScannerParam> param = scan->getScannerParam())
            camera = param->getField<CmosCameraField>(ScannerParam::CAMERA_FIELD);
    }
    // Reached with null when no scan was found above the picture. A scan without a reference
    // picture has the neutral table by now and goes on.
    if (!reference)
        return {222, empty};

    cv::Mat image = OpenCVHelpers::createImageFrom(bytes->data(), decodableLength(*picture_, *bytes, "Tz::KelvoPicture::loadData"));
    Kr_1_1::SVec2d<int> full(image.cols, image.rows);
    if (camera) {
        const int w = camera->getAttrValue<int32_t>(CAMERA_WIDTH_ATTR);
        const int h = camera->getAttrValue<int32_t>(CAMERA_HEIGHT_ATTR);
        // Multiplied in 64 bits, because 50000 x 50000 already exceeds an int.
        if (w > 0 && h > 0 && int64_t(w) * h > MAX_BITMAP_PIXELS) {
            // A size no camera has: refused before the resize would allocate it.
            logText("Picture " + picture_->getName().toUtf8() + ": camera size " + std::to_string(w) + " x " +
                        std::to_string(h) + " is too large for a bitmap",
                    host::log::Error, __LINE__, "Tz::KelvoPicture::loadData");
            return {26, empty};
        }
        if (w > 0 && h > 0 && (w != full.x || h != full.y)) {
            cv::Mat resized;
            cv::resize(image, resized, cv::Size(w, h), 0.0, 0.0, cv::INTER_LINEAR);
            image = resized;
            full = Kr_1_1::SVec2d<int>(w, h);
        }
    }
    const Kr_1_1::SVec2d<int> out = reduced ? PointSet::evaluateSize(size, full) : full;
    // Only a size still at 0 is filled in; one already recorded is kept.
    if (picture_->getAttrValue<int32_t>(Picture::BITMAP_WIDTH_ATTR) == 0)
        picture_->set<int32_t>(Picture::BITMAP_WIDTH_ATTR, out.x);
    if (picture_->getAttrValue<int32_t>(Picture::BITMAP_HEIGHT_ATTR) == 0)
        picture_->set<int32_t>(Picture::BITMAP_HEIGHT_ATTR, out.y);

    Kr_1_1::SmartPtr<BitmapPS> bitmap;
    {
        // The model context is released while the bitmap is created and held again for the steps
        // after it.
        ReleaseAllocMain outside(hold);
        bitmap = BitmapPS::create(out.x, out.y);
    }
    if (!bitmap || bitmap->isEmpty())
        return {26, empty};
    if (!prepareForColorize(nullptr, nullptr)) {
        cached_.prepareFailed = true;
        return {1, empty};
    }

    // One row at a time goes through these two buffers, which are reused for the whole picture.
    std::vector<uint32_t> decoded(static_cast<size_t>(image.cols)), corrected(decoded.size());
    for (int i = 0; i < image.rows; ++i) {
        const uint8_t* row = image.ptr<uint8_t>(i);
        // OpenCV keeps blue, green, red in memory, so the three bytes are picked in reverse. The
        // index relies on three 8-bit channels per pixel.
        for (int j = 0; j < image.cols; ++j)
            decoded[static_cast<size_t>(j)] = BitmapPS::pack(row[3 * j + 2], row[3 * j + 1], row[3 * j]);
        // Runs on the full row before any reduction, so the correction works with positions of the
        // unreduced picture.
        applyColorCorrectionToRow(i, 0, decoded.data(), corrected.data(), image.cols, *reference);
        for (int j = 0; j < image.cols; ++j) {
            Kr_1_1::SVec2d<int> target(j, i);
            if (reduced) {
                target = PointSet::evaluateColRow(target, size);
                // A negative column marks a pixel that the reduced bitmap leaves out.
                if (target.x < 0)
                    continue;
            }
            bitmap->setPixel(target.x, target.y, corrected[static_cast<size_t>(j)]);
        }
    }
    // Set only after the last row, so the failures above leave the flag as it was.
    picture_->setDataLoaded(true);
    return {0, bitmap};
}

int KelvoPicture::getOpencvImg(cv::Mat& out)
{
    try {
        AllocMain hold(true);
        Kr_1_1::SmartPtr<const MemBlock> bytes;
        if (const int code = loadEncodedBytes(hold, bytes, 3); code != 0)
            return code;
        // The matrix is passed on as decoded, without the resizing and colour correction of
        // loadBitmap. On failure out keeps its old content.
        out = OpenCVHelpers::createImageFrom(bytes->data(),
                                             decodableLength(*picture_, *bytes, "Tz::KelvoPicture::getOpencvImg"));
    } catch (const std::exception& e) {
        // Undecodable bytes, mostly (cv::Exception); nothing leaves this function.
        logText(e.what(), host::log::Error, __LINE__, "Tz::KelvoPicture::getOpencvImg");
        return 18;
    }
    return 0;
}

std::unique_ptr<IColorizer> KelvoPicture::createPictureColorizer(PointSet* pointSet)
{
    auto colorizer = std::make_unique<V6Colorizer>(pointSet ? pointSet->getContainer() : nullptr);
    // Any non-zero code from addPicture gives null, so a returned colorizer always holds this
    // picture.
    if (colorizer->addPicture(Kr_1_1::SmartPtr<Picture>(picture_)) != 0)
        return nullptr;
    return colorizer;
}

Kr_1_1::SmartPtr<Scan2DataBase> KelvoPicture::findScan(bool* found) const
{
    if (found)
        *found = false;
    FindObject find(PtSetObject::Class());
    if (!picture_ || !find.searchUpwards(picture_))
        return {};
    auto* container = dynamic_cast<PtSetObject*>(find.getMatch().get());
    if (!container)
        return {};
    // Set before the point set is examined: null with found true means there is a scan object, but
    // its point set is not a library scan.
    if (found)
        *found = true;
    const Kr_1_1::SmartPtr<PointSet> set = container->getPointSet();
    if (!set || !set->isKindOf(Scan2DataBase::Class()))
        return {};
    return Kr_1_1::SmartPtr<Scan2DataBase>(static_cast<Scan2DataBase*>(set.get()));
}

// ---- projection -------------------------------------------------------------------------------

namespace {

// The projection itself, inlined into the query (a call of the exported member would go
// through the library's symbol table).
inline bool projectCalib(const KelvoPicture::CachedV6Values& c, const Kr_1_1::Vec3d<double>& p,
                         Kr_1_1::Vec3d<double>& out, bool allowBehind) noexcept
{
    // Without preparation the transforms mean nothing.
    if (!c.prepared)
        return false;
    const Kr_1_1::Vec3d<double> q = c.scannerToCamera.transformPoint(p);
    // Until the pixel position replaces it, out holds camera coordinates, and these are what a
    // caller finds when the depth test fails.
    out = q;
    // Written as a negation so that a NaN depth is refused as well.
    if (!(q.z > 1e-5) && !allowBehind)
        return false;
    if (c.cmosCalibVersion == 2) {
        if (!c.openCvData)
            return false;
        c.openCvData->project(q, out, true);
        return true;
    }
    const double iz = 1.0 / q.z;
    double x = q.x * iz, y = q.y * iz;
    // The factor depends only on the squared distance from the axis, so x and y are stretched
    // alike. Fewer than three coefficients leave the point undistorted.
    if (c.useAtanDistortion && c.atanDistortion.size() >= 3) {
        const double f = distortionAtan(x * x + y * y, c.atanDistortion[0], c.atanDistortion[1], c.atanDistortion[2]);
        x *= f;
        y *= f;
    }
    const double tx = c.chipTilt.x, ty = c.chipTilt.y;
    // Corrects each axis on its own. A tilt of 0 leaves x as it is; tx = 0.1 with x = 0.5 gives
    // 1.00499 * 0.5 / 1.05, about 0.4786.
    const double xt = std::sqrt(tx * tx + 1.0) * x / (tx * x + 1.0);
    const double yt = std::sqrt(ty * ty + 1.0) * y / (ty * y + 1.0);
    out = c.cameraToPicture.transformPoint(Kr_1_1::Vec3d<double>(xt, yt, 1.0));
    return true;
}

} // namespace

bool KelvoPicture::projectFromScannerCoordsCalib(const Kr_1_1::Vec3d<double>& p, Kr_1_1::Vec3d<double>& out,
                                                 bool allowBehind) const noexcept
{
    return projectCalib(cached_, p, out, allowBehind);
}

bool KelvoPicture::projectPictureCoordinates(int u, int v, Kr_1_1::Vec3d<double>& out) const
{
    const CachedV6Values& c = cached_;
    if (c.cmosCalibVersion == 2) {
        const Kr_1_1::SVec2d<double> n = undistortPointOpenCV(Kr_1_1::SVec2d<double>(u, v), true);
        // A pixel has no depth, so its direction is placed at depth 1. The result is a point on
        // the viewing ray, not a scanned point.
        out = c.cameraToScanner.transformPoint(Kr_1_1::Vec3d<double>(n.x, n.y, 1.0));
        return true;
    }
    const Kr_1_1::Vec3d<double> q = c.pictureToCamera.transformPoint(Kr_1_1::Vec3d<double>(u, v, 0.0));
    out = c.cameraToScanner.transformPoint(q);
    return true;
}

Kr_1_1::SVec2d<double> KelvoPicture::undistortPointOpenCV(const Kr_1_1::SVec2d<double>& pixel,
                                                         bool withDistortion) const
{
    const OpenCVData* d = cached_.openCvData.get();
    // Without a camera model every pixel gives (0, 0), the direction of the optical axis.
    if (!d)
        return {0.0, 0.0};
    const std::vector<cv::Point2f> in{cv::Point2f(static_cast<float>(pixel.x), static_cast<float>(pixel.y))};
    std::vector<cv::Point2f> out;
    // No new camera matrix is given, so OpenCV returns normalized coordinates instead of pixels,
    // as the point at depth 1 in projectPictureCoordinates needs.
    cv::undistortPoints(in, out, d->cameraMatrix, withDistortion ? d->distCoeffs : cv::Mat());
    return {static_cast<double>(out[0].x), static_cast<double>(out[0].y)};
}

bool KelvoPicture::inqPositionInCone(const Kr_1_1::Vec3d<double>& p, Kr_1_1::Vec3d<double>* projected,
                                     Kr_1_1::SVec2d<int>* pixel, double* weight, bool only) const noexcept
{
    const CachedV6Values& c = cached_;
    Kr_1_1::Vec3d<double> q;
    if (!projectCalib(c, p, q, only)) {
        if (weight)
            *weight = 0.0;
        return false;
    }
    if (projected)
        *projected = q;
    // round(x) (halves away from zero) lies in [0, n) exactly when -0.5 < x < n - 0.5: the test
    // of the rounded value, made on doubles, so that a NaN or a huge value never reaches the
    // int conversion.
    if (!(q.x > -0.5 && q.x < c.width - 0.5 && q.y > -0.5 && q.y < c.height - 0.5))
        return false;
    // With only set, being inside the picture is enough; no weight is computed and pixel stays
    // unwritten.
    if (only)
        return true;
    // The border test keeps both values in the range roundInside needs: at a width of 100, 99.4
    // becomes pixel 99, while 99.5 was already refused.
    const int iu = roundInside(q.x), iv = roundInside(q.y);
    const double w = computeWeight(iu, iv);
    if (weight)
        *weight = w;
    // A weight of 0 counts as not seen even inside the picture. The weight is still reported, but
    // the pixel is not.
    if (w == 0.0)
        return false;
    if (pixel)
        *pixel = Kr_1_1::SVec2d<int>(iu, iv);
    return true;
}

// ---- registration --------------------------------------------------------------------------------

void KelvoPicture::registerCustomData()
{
    Picture::CustomData::customDataGenerator[ORIENTATION_TYPE] = makeKelvoPicture;
}

void KelvoPicture::unregisterCustomData()
{
    Picture::CustomData::customDataGenerator.erase(ORIENTATION_TYPE);
}

namespace {

void fillPicture(Picture& picture, const PictureListener::PictureData& data)
{
    // get attaches the KelvoPicture if there is none yet; a picture with other custom data is left
    // as it is.
    if (KelvoPicture* k = KelvoPicture::get(&picture))
        k->setPicturesAttributesFromPictureData(data);
}

} // namespace

void installPictureFilling()
{
    // The extensions are copied, changed in one place and set again, so the other hooks stay
    // installed.
    LoadExtensions e = loadExtensions();
    e.fillPicture = fillPicture;
    setLoadExtensions(std::move(e));
}

void removePictureFilling()
{
    using Hook = decltype(&fillPicture);
    LoadExtensions e = loadExtensions();
    // target gives null unless the hook holds exactly this pointer type, and the comparison then
    // checks for this very function. A hook installed by someone else since then is left in place.
    const Hook* installed = e.fillPicture.target<Hook>();
    if (!installed || *installed != &fillPicture)
        return;
    e.fillPicture = nullptr;
    setLoadExtensions(std::move(e));
}

} // namespace Tz
