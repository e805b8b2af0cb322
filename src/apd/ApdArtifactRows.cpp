// What completes a found artifact for its compensation: the interpolation rows (long sky runs
// and bright targets spanned by their first and last rows only, elsewhere at most the spacing
// apart), the rows its fit leaves out (every sky row, and the blocks of a span with the
// largest column-to-column steps), and, for high-reflectivity artifacts, whether one set of
// variables serves all its columns.
#include "apd/ApdArtifactsDetection.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>

namespace Tz {

void ApdArtifactsDetection::determineRows(std::vector<ApdArtifact>& artifacts) const
{
    for (ApdArtifact& a : artifacts)
        determineRows(a);
}

void ApdArtifactsDetection::determineRows(ApdArtifact& artifact) const
{
    const std::vector<int> sky = determineSkyRows(artifact);
    determineInterpolationRows(artifact, sky);
    determineRowsToIgnore(artifact, sky);
}

std::vector<int> ApdArtifactsDetection::determineSkyRows(const ApdArtifact& artifact) const
{
    std::vector<int> rows;
    if (skyMask_.empty())
        return rows;
    const int w = skyMask_.cols;
    const int margin = std::max(intSetting(ApdArtifactCompensationSettings::MIN_SKY_COLUMN_MARGIN), artifact.width() / 4);
    const int left = std::min(artifact.firstCol, margin), right = std::min(w - artifact.lastCol, margin);
    // Clamped to the mask: the columns of every artifact found lie inside it.
    const int from = std::clamp(artifact.firstCol - left, 0, w), to = std::clamp(artifact.lastCol + right, from, w);
    if (from == to)
        return rows;
    cv::Mat sums;
    cv::reduce(skyMask_.colRange(from, to), sums, 1, cv::REDUCE_SUM, CV_64F);
    for (int y = 0; y < sums.rows; ++y)
        if (sums.at<double>(y, 0) > 0.0)
            rows.push_back(y);
    return rows;
}

void ApdArtifactsDetection::insertInterpolationRows(std::set<int>& rows, int from, int to, int spacing)
{
    if (to <= from)
        return;
    const double span = double(to) - double(from);
    const int count = static_cast<int>(std::ceil(span / spacing));
    for (int i = 1; i <= count; ++i)
        rows.insert(static_cast<int>(std::lround(span / count * i + from)));
}

void ApdArtifactsDetection::determineInterpolationRows(ApdArtifact& artifact, const std::vector<int>& skyRows) const
{
    using S = ApdArtifactCompensationSettings;
    const int minRun = intSetting(S::MIN_SKY_RUN_LENGTH), spacing = intSetting(S::MAX_INTERPOLATION_ROW_SPACING);

    // Sky runs longer than the minimum: first row -> last row.
    std::map<int, int> runs;
    for (size_t i = 0; i < skyRows.size();) {
        size_t j = i;
        while (j + 1 < skyRows.size() && skyRows[j + 1] == skyRows[j] + 1)
            ++j;
        if (skyRows[j] - skyRows[i] + 1 > minRun)
            runs[skyRows[i]] = skyRows[j];
        i = j + 1;
    }
    // Target ranges join every run they overlap; a merged range is examined again.
    std::map<int, int> work = artifact.targetRows;
    while (!work.empty()) {
        const auto [d, e] = *work.begin();
        work.erase(work.begin());
        const auto overlapping = std::find_if(runs.begin(), runs.end(), [d = d, e = e](const std::pair<const int, int>& r) {
            return (r.first <= d && d <= r.second) || (r.first <= e && e <= r.second) || (d <= r.first && r.second <= e);
        });
        if (overlapping != runs.end()) {
            const auto [n, m] = *overlapping;
            runs.erase(overlapping);
            work[std::min(d, n)] = std::max(e, m);
        } else {
            runs[d] = e;
        }
    }

    std::set<int>& rows = artifact.rows;
    rows.insert(0);
    for (const auto& [first, last] : runs) {
        insertInterpolationRows(rows, *rows.rbegin(), first, spacing);
        rows.insert(last);
    }
    if (!skyMask_.empty())
        insertInterpolationRows(rows, *rows.rbegin(), skyMask_.rows - 1, spacing);
}

void ApdArtifactsDetection::determineRowsToIgnore(ApdArtifact& artifact, const std::vector<int>& skyRows) const
{
    using S = ApdArtifactCompensationSettings;
    artifact.rowsToIgnore.clear();
    artifact.rowsToIgnore.insert(skyRows.begin(), skyRows.end());
    if (scanlineImage_.empty())
        return;
    const int blockHeight = intSetting(S::IGNORE_BLOCK_HEIGHT), threshold = intSetting(S::IGNORE_STEP_THRESHOLD);
    const double fraction = std::min(doubleSetting(S::MAX_IGNORED_BLOCK_FRACTION), 0.95), kept = 1.0 - fraction;
    const int minBlocks = static_cast<int>(2.0 / kept + 0.5);

    // The artifact's columns and one more on each side where there is one.
    const int w = scanlineImage_.cols;
    const int from = std::clamp(artifact.firstCol - std::min(artifact.firstCol, 1), 0, w);
    const int to = std::clamp(artifact.lastCol + std::min(w - artifact.lastCol, 1), from, w);
    cv::Mat region;
    scanlineImage_.colRange(from, to).convertTo(region, CV_32F);
    const int columns = region.cols;
    std::vector<float> means(static_cast<size_t>(columns));

    struct Block {
        int step;
        int first;
        int end;
    };
    std::vector<Block> blocks;
    for (auto k = artifact.rows.begin(); k != artifact.rows.end() && std::next(k) != artifact.rows.end(); ++k) {
        const int top = *k, length = *std::next(k) - top + 1;
        if (length > 5 && artifact.rowsToIgnore.count(top + length / 2))
            continue;  // a sky span
        int count = (length + blockHeight - 1) / blockHeight;
        if (count < minBlocks)
            count = std::min(minBlocks, length);
        blocks.clear();
        for (int b = 0; b < count; ++b) {
            const int first = top + static_cast<int>(int64_t(b) * length / count);
            const int end = top + static_cast<int>(int64_t(b + 1) * length / count);
            std::fill(means.begin(), means.end(), 0.0f);
            for (int y = first; y < end && y < region.rows; ++y) {
                const float* row = region.ptr<float>(y);
                for (int j = 0; j < columns; ++j)
                    means[static_cast<size_t>(j)] += row[j];
            }
            const auto rowsIn = static_cast<float>(std::max(1, std::min(end, region.rows) - first));
            int step = 0;
            for (int j = 1; j < columns; ++j)
                step = std::max(step, static_cast<int>(std::fabs(means[static_cast<size_t>(j)] / rowsIn -
                                                                 means[static_cast<size_t>(j - 1)] / rowsIn)));
            blocks.push_back({step, first, end});
        }
        // A span that begins at a bright target may lose all its blocks. The product is rounded
        // up as a number, not as its floating error (40 x (1 - 0.95) is 2).
        const int firstCandidate =
            artifact.targetRows.count(top) ? 0 : static_cast<int>(std::ceil(count * kept - 1e-9));
        std::sort(blocks.begin(), blocks.end(),
                  [](const Block& a, const Block& b) { return a.step != b.step ? a.step < b.step : a.first < b.first; });
        for (size_t b = static_cast<size_t>(std::max(0, firstCandidate)); b < blocks.size(); ++b)
            if (blocks[b].step > threshold)
                for (int y = blocks[b].first; y < blocks[b].end; ++y)
                    artifact.rowsToIgnore.insert(y);
    }
}

ApdArtifactType ApdArtifactsDetection::determineArtifactType(const ApdArtifact& artifact) const
{
    using S = ApdArtifactCompensationSettings;
    const int width = artifact.width();
    if (width <= 3)
        return ApdArtifactType::PerColumn;
    if (width > intSetting(S::UNIFORM_WIDTH_THRESHOLD))
        return ApdArtifactType::Uniform;
    const int first = artifact.firstCol + 1, end = artifact.lastCol - 1;
    if (first < 0 || end > static_cast<int>(refRefls_.size()))
        return ApdArtifactType::PerColumn;
    const auto [lo, hi] = std::minmax_element(refRefls_.begin() + first, refRefls_.begin() + end);
    return static_cast<float>(intSetting(S::UNIFORM_REF_REFL_VARIATION)) > *hi - *lo ? ApdArtifactType::Uniform
                                                                                       : ApdArtifactType::PerColumn;
}

} // namespace Tz
