/*
 * Turns one loaded scan into a set of artifacts in two stages, both run from the constructor.
 * initialize fills the members that the searches work on, and its order counts: the settings are
 * checked before they are used, and the converter exists before the images that take their layout
 * from it. run then searches for sun artifacts and after them for high-reflectivity artifacts. A
 * broken precondition leaves as an InternalErrorException, whereas a cancelled run ends quietly
 * with whatever sets were stored by then. The time functions can be called later and work from the
 * calibration's stamps alone.
 */
#include "apd/ApdArtifactsDetection.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/Points.h"
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/ScanDataInterf.h"
#include "host/platform/WinTypes.h"
#include "host/services/PartialProgress.h"
#include "scan/Scan2DataBase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Tz {

namespace {

constexpr const char* SOURCE = "ApdArtifactsDetection";
constexpr double DEGREE = 0.017453292519943295;

[[noreturn]] void fail(const wchar_t* message, const char* function, int line)
{
    throw InternalErrorException(Kr_1_1::String(message), function, SOURCE, line);
}

// Image columns: one per scan line, and never a column outside either half.
int imageColumns(int columns, int endFirstHalf)
{
    // The three limits are half the grid, the width of the first half and the width of the second.
    // With 10 columns and the first half ending at 3 they are 5, 4 and 6, so the image gets 4
    // columns. An end of -1 or less gives 0 columns, never a negative width.
    return std::max(0, std::min({columns / 2, endFirstHalf + 1, columns - endFirstHalf - 1}));
}

} // namespace

ApdArtifactsDetection::ApdArtifactsDetection(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan,
                                             std::shared_ptr<IProgress> progress,
                                             std::shared_ptr<ICancelInfo> cancelInfo)
    : scan_(scan), progress_(std::move(progress)), cancelInfo_(std::move(cancelInfo))
{
    constexpr const char* CTOR = "Tz::ApdArtifactsDetection::ApdArtifactsDetection";
    // The null check has to come first, as the three after it call through scan_.
    if (!scan_)
        fail(L"No scan provided.", CTOR, __LINE__);
    if (!scan_->getScanDataInterf())
        fail(L"No scan data interf available.", CTOR, __LINE__);
    if (!scan_->hasValidData())
        fail(L"Scan data not loaded.", CTOR, __LINE__);
    if (!scan_->getCalib())
        fail(L"No calib available.", CTOR, __LINE__);
    initialize();
    // When cancelled here the object is still complete, with images and reference reflectances,
    // and its artifact sets stay empty.
    if (!isCancelled())
        run();
}

ApdArtifactsDetection::ApdArtifactsDetection() = default;
ApdArtifactsDetection::~ApdArtifactsDetection() = default;

ApdArtifactsDetection::ApdArtifactDetectionResult ApdArtifactsDetection::getDetectionResult() const
{
    ApdArtifactDetectionResult r;
    r.scanlineImage = scanlineImage_;
    r.artifacts = sunArtifacts_;
    // An equivalent artifact already in the set (a sun artifact) stays.
    r.artifacts.insert(highReflArtifacts_.begin(), highReflArtifacts_.end());
    return r;
}

void ApdArtifactsDetection::initialize()
{
    constexpr const char* INIT = "Tz::ApdArtifactsDetection::initialize";
    AllocMain hold(true);

    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    if (!app)
        fail(L"Could not access AppInterface", INIT, __LINE__);
    const auto* scanSettings = dynamic_cast<const AttrContainer*>(fieldAt(app.get(), AppInterface::SCAN_SETTINGS_FIELD));
    if (!scanSettings)
        fail(L"Could not access ScanSettings", INIT, __LINE__);
    const auto* apd = dynamic_cast<const ApdArtifactCompensationSettings*>(
        fieldAt(scanSettings, ScanSettings::APD_ARTIFACT_COMPENSATION_FIELD));
    // A null pointer passes through the casts as null, so a missing field, a field of another type
    // and a failed duplicate all end in the one check below.
    const Kr_1_1::SmartPtr<AttrContainer> copy(apd ? apd->duplicate() : nullptr);
    settings_ = dynamic_cast<const ApdArtifactCompensationSettings*>(copy.get());
    if (!settings_)
        fail(L"Could not access ApdArtifactCompensationSettings", INIT, __LINE__);

    // The steps divide by the spacing and the block height, and walk blocks from the ignored
    // fraction on; values outside these ranges would never end or read past the blocks.
    using S = ApdArtifactCompensationSettings;
    const auto finite = [this](uint32_t i) { return std::isfinite(doubleSetting(i)); };
    // NaN fails both comparisons in the table, so the fraction needs no separate finite test; the
    // time window does, because infinity would pass its >= 0.
    const double fraction = doubleSetting(S::MAX_IGNORED_BLOCK_FRACTION);
    const struct {
        bool valid;
        const wchar_t* name;
    } checks[] = {
        {finite(S::SUN_SMOOTHING_WINDOW_ANGLE), L"SunSmoothingWindowAngle"},
        {finite(S::ARTIFACT_TIME_WINDOW) && doubleSetting(S::ARTIFACT_TIME_WINDOW) >= 0.0, L"ArtifactTimeWindow"},
        {intSetting(S::MIN_SKY_COLUMN_MARGIN) >= 0, L"MinSkyColumnMargin"},
        {intSetting(S::MIN_SKY_RUN_LENGTH) >= 0, L"MinSkyRunLength"},
        {intSetting(S::MAX_INTERPOLATION_ROW_SPACING) >= 1, L"MaxInterpolationRowSpacing"},
        {intSetting(S::IGNORE_BLOCK_HEIGHT) >= 1, L"IgnoreBlockHeight"},
        {fraction >= 0.0 && fraction <= 1.0, L"MaxIgnoredBlockFraction"},
    };
    // The first invalid entry throws, so of several bad settings only the topmost is named.
    for (const auto& c : checks)
        if (!c.valid)
            throw InternalErrorException(Kr_1_1::String(L"Invalid APD artifact compensation setting: ") +
                                             Kr_1_1::String(c.name) + Kr_1_1::String(L"."),
                                         INIT, SOURCE, __LINE__);

    // The setting is in degrees, the member in radians: 2 becomes about 0.0349.
    windowAngle_ = doubleSetting(S::SUN_SMOOTHING_WINDOW_ANGLE) * DEGREE;
    phiPerCol_ = scan_->getPhiPerCol();
    // Has to precede extractScanlineImages, which throws without a converter.
    converter_ = std::make_unique<ColRowConverter>(scan_, 0);
    extractRefRefls();
    extractScanlineImages();
    detectSky();
}

void ApdArtifactsDetection::run()
{
    std::shared_ptr<IProgress> part = progress_ ? std::make_shared<PartialProgress>(progress_, 0.3) : nullptr;
    sunArtifacts_ = detectSunArtifacts(part);
    // A cancel during the sun search keeps what that search returned and leaves the
    // high-reflectivity set empty.
    if (isCancelled())
        return;
    // Lets go of the first share before the parent is set to 0.3, so the second search starts from
    // there however far the first one reported.
    part = nullptr;
    if (progress_) {
        progress_->setProgress(0.3);
        part = std::make_shared<PartialProgress>(progress_, 0.7);
    }
    highReflArtifacts_ = detectHighReflectivityArtifacts(true, part);
    if (!isCancelled() && progress_)
        progress_->setProgress(1.0);
}

void ApdArtifactsDetection::extractRefRefls()
{
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan_ ? scan_->getCalib() : nullptr;
    // A missing calibration is given the same -2 that marks an unknown end, so one check covers
    // both. An end of -1 passes and yields an empty vector.
    const int end = calib ? calib->getIndexEndFirstHalf() : -2;
    if (end == -2)
        fail(L"Cannot extract refls from calib because of invalid indexEndFirstHalf",
             "Tz::ApdArtifactsDetection::extractRefRefls", __LINE__);
    const int lines = std::max(0, end + 1);
    const int width = imageColumns(scan_->sizeColRows().x, end);
    // Lines without a record keep the reflectance 0. With 5 image columns and 3 records, the last
    // two values stay 0.
    refRefls_.assign(static_cast<size_t>(std::min(lines, width)), 0.0f);
    const std::vector<ScanLineDataInfo>& records = calib->getAllScanLineDataInfo();
    const size_t known = std::min(refRefls_.size(), records.size());
    for (size_t i = 0; i < known; ++i)
        refRefls_[i] = static_cast<float>(records[i].referenceReflectance);
}

void ApdArtifactsDetection::extractScanlineImages()
{
    if (!converter_)
        fail(L"ColRowConverter not initialized!", "Tz::ApdArtifactsDetection::extractScanlineImages", __LINE__);
    const ColRowConverter& conv = *converter_;
    const int n = conv.getNumRows();
    const int width = imageColumns(conv.getNumCols(), conv.getIndexEndFirstHalf());
    const int height = 2 * std::max(0, n);
    scanlineImage_ = cv::Mat::zeros(height, width, CV_16S);
    distanceImage_ = cv::Mat::zeros(height, width, CV_32F);
    const Scan2DataBase& scan = *scan_;
    // Rows outer: the same images, and a store's rows are contiguous.
    for (int y = 0; y < height; ++y) {
        auto* refl = scanlineImage_.ptr<int16_t>(y);
        auto* dist = distanceImage_.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            // An image column runs through both halves of the scan, so the converter decides for
            // each pixel which scan row and column it comes from.
            const ColRowConverter::ScanHalfCoordinate h = conv.toScanHalfCoordinate({x, y});
            const Scan2DataBase::ScanPt p = scan.getScanPt(h.row, h.col);
            // Cut to the largest 16-bit signed value, as a larger one would wrap: 40000 is stored
            // as 32767 and not as -25536.
            refl[x] = static_cast<int16_t>(std::min<int>(scanPtReflection(p.color), INT16_MAX));
            dist[x] = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        }
    }
}

double ApdArtifactsDetection::timePerScanPoint() const
{
    const int n = scanRows();
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan_ ? scan_->getCalib() : nullptr;
    ULARGE_INTEGER last{}, first{};
    double t = 0.0;
    // The stamps are unsigned, so they become doubles before the subtraction; a last stamp earlier
    // than the first would wrap otherwise. Stamps 10000 apart over 1000 rows give 0.01 s / 1000 =
    // 0.00001 s.
    if (calib && calib->getTimeOfScanPoint(n - 1, 0, &last) && calib->getTimeOfScanPoint(0, 0, &first))
        t = std::fabs(double(last.QuadPart) - double(first.QuadPart)) * 1e-6 / n;
    // A time of 0 would be divided by later.
    if (!(t > 0.0) || !std::isfinite(t))
        fail(L"ApdArtifactDetection. Failed to calculate timePerScanPoint.", "Tz::ApdArtifactsDetection::timePerScanPoint",
             __LINE__);
    return t;
}

double ApdArtifactsDetection::internalReferenceTime() const
{
    // Throws when scan or calibration is missing, so scan_ cannot be null in the lines below.
    const double tpp = timePerScanPoint();
    const int n = scanRows();
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan_->getCalib();
    ULARGE_INTEGER next{}, line{};
    if (!calib || !calib->getTimeOfScanPoint(n - 1, 1, &next) || !calib->getTimeOfScanPoint(n - 1, 0, &line))
        fail(L"ApdArtifactDetection. Failed to calculate internalReferenceTime.",
             "Tz::ApdArtifactsDetection::internalReferenceTime", __LINE__);
    // The same row in two neighbouring columns is one mirror turn apart, and the image shows 2 * n
    // points of that turn. A turn of 0.05 s with 1000 rows at 0.00001 s leaves 0.05 - 0.02 = 0.03
    // s.
    return std::fabs(double(next.QuadPart) - double(line.QuadPart)) * 1e-6 - 2.0 * n * tpp;
}

int ApdArtifactsDetection::intSetting(uint32_t index) const { return attrIntValue(fieldAt(settings_.get(), index)); }

double ApdArtifactsDetection::doubleSetting(uint32_t index) const
{
    return attrDoubleValue(fieldAt(settings_.get(), index));
}

int ApdArtifactsDetection::scanRows() const
{
    // The converter's count wins once it exists; with neither converter nor scan the result is 0.
    if (converter_)
        return converter_->getNumRows();
    return scan_ ? scan_->sizeColRows().y : 0;
}

} // namespace Tz
