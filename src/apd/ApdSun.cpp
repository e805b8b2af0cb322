// Sun artifacts: bands of scan lines whose reference reflectance stands out above its median
// while the sky seen in them is bright. The profile is the reference excess weighted by the
// mean sky reflectance of each scan line; an artifact is a valley of its curvature.
#include "apd/ApdArtifactsDetection.h"
#include "apd/ApdProfileMath.h"

#include "host/model/Models.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace Tz {

using namespace apd::detail;

std::set<ApdArtifact> ApdArtifactsDetection::detectSunArtifacts(const std::shared_ptr<IProgress>& progress)
{
    if (skyMask_.empty())
        return {};
    std::vector<ApdArtifact> candidates = determineColsOfSunArtifacts();
    if (isCancelled())
        return {};
    if (progress)
        progress->setProgress(0.4);
    determineRows(candidates);
    if (isCancelled())
        return {};
    if (progress)
        progress->setProgress(0.8);
    for (ApdArtifact& a : candidates)
        a.origin = ApdArtifactOrigin::Sun;
    if (progress)
        progress->setProgress(1.0);
    return std::set<ApdArtifact>(candidates.begin(), candidates.end());
}

int ApdArtifactsDetection::sunWindowLength() const
{
    if (!std::isfinite(phiPerCol_) || phiPerCol_ <= 0.0) {
        Models::appendLogMsgExt(L"Invalid phi per column, smoothing window set to 3.", host::log::Warning,
                                "ApdArtifactsDetection", __LINE__, "Tz::ApdArtifactsDetection::determineColsOfSunArtifacts");
        return 3;
    }
    // A window longer than twice the profile reaches every value from every position; the
    // bound also keeps the conversion to int defined.
    const double most = 2.0 * static_cast<double>(refRefls_.size()) + 1.0;
    const double ratio = windowAngle_ / phiPerCol_;
    int length = ratio >= most ? static_cast<int>(most) : static_cast<int>(std::max(ratio, 0.0));
    if (length % 2 == 0)
        ++length;
    return std::max(length, 3);
}

std::vector<ApdArtifact> ApdArtifactsDetection::determineColsOfSunArtifacts() const
{
    const size_t n = refRefls_.size();
    if (n == 0 || skyMask_.empty() || scanlineImage_.cols != static_cast<int>(n))
        return {};

    // Reference excess over the median, and its first gate.
    const float median = medianOfArray(refRefls_);
    std::vector<float> c(n);
    std::transform(refRefls_.begin(), refRefls_.end(), c.begin(), [median](float v) { return v - median; });
    using S = ApdArtifactCompensationSettings;
    const double gate = std::max(static_cast<double>(intSetting(S::SUN_MIN_REF_REFL_EXCESS)),
                                 doubleSetting(S::SUN_REF_REFL_SPREAD_FACTOR) * middleHalfStd(c));
    if (*std::max_element(c.begin(), c.end()) < gate)
        return {};

    // Mean sky reflectance per scan line; 0 where a line sees no sky (OpenCV's division would
    // give NaN for 0 / 0, which would spoil every extreme and spread of the profile).
    cv::Mat skySum, skyCount;
    cv::reduce(skyMask_.mul(scanlineImage_, 1.0), skySum, 0, cv::REDUCE_SUM, CV_64F);
    cv::reduce(skyMask_, skyCount, 0, cv::REDUCE_SUM, CV_64F);
    std::vector<float> p(n);
    for (size_t i = 0; i < n; ++i) {
        const double count = skyCount.at<double>(0, static_cast<int>(i));
        const double sky = count > 0.0 ? skySum.at<double>(0, static_cast<int>(i)) / count : 0.0;
        p[i] = c[i] * static_cast<float>(sky);
    }
    if (*std::max_element(p.begin(), p.end()) < doubleSetting(S::SUN_SKY_PROFILE_SPREAD_FACTOR) * middleHalfStd(p))
        return {};
    for (float& v : p)
        v = std::max(v, 0.0f);

    const std::vector<float> s = convolveNormalized(p, createHannWindow(sunWindowLength()));
    const std::vector<float> d2 = centralDifference(centralDifference(s));
    std::vector<float> k(n);
    for (size_t i = 0; i < n; ++i)
        k[i] = s[i] * d2[i];
    const float lowest = *std::min_element(k.begin(), k.end());
    if (lowest >= 0.0f)
        return {};
    const auto threshold = static_cast<float>(lowest * doubleSetting(S::SUN_PEAK_CURVATURE_FRACTION));
    std::vector<ApdArtifact> found;
    for (const auto& [first, end] : extractCurvatureValleys(std::move(k), threshold))
        found.emplace_back(first, end);
    return found;
}

} // namespace Tz
