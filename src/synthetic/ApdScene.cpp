/*
 * Builds a synthetic scan whose grey value errors are known in advance, and provides the measures
 * to judge their removal. The constructor works in a fixed order: it derives artifacts from sun
 * bands and bright targets, draws the reference reflectances, replays a synthetic angular scan
 * into the calibration, forms the images clean and observed, and writes observed into the scan's
 * cells with distances from the calibration. The offsets added to observed go into truth with
 * opposite sign. imageOf reads a scan back into the same pixel layout, and spectralEnergy weighs
 * the column-to-column changes in an image.
 */
#include "synthetic/ApdScene.h"

#include "core/Points.h"
#include "synthetic/SceneScan.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>

namespace kelvo::test {

namespace {

// Splits the grey value over two colour channels, low byte first: 2047 becomes 255 and 7, since 7
// * 256 + 255 = 2047. imageOf gets the value back through scanPtReflection.
Kr_1_1::Color4d<unsigned char> reflectancePoint(int v)
{
    return Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8), 0,
                                          0);
}

} // namespace

double ApdScene::sunWeight(const ApdSceneSunBand& b, int line)
{
    const double len = b.lastLine - b.firstLine + 1, d = std::fabs(line - 0.5 * (b.firstLine + b.lastLine));
    return d < len ? 0.5 * (1.0 + std::cos(std::numbers::pi * d / len)) : 0.0;
}

double ApdScene::offsetAt(const ApdSceneArtifact& a, int y)
{
    // With a single row the stepping below would leave u at end(), which must not be dereferenced.
    if (a.rowOffsets.size() < 2)
        throw std::invalid_argument("an APD scene artifact needs two interpolation rows");
    // upper_bound finds the first interpolation row beyond y; the two corrections keep u and its
    // predecessor valid at both ends, so outside rows use the line through the nearest pair. With
    // {50: 10, 150: 30}, row 100 has w = 0.5 and gives 20, row 0 has w = -0.5 and gives 0, and row
    // 150 has w = 1 and gives 30.
    auto u = a.rowOffsets.upper_bound(y);
    if (u == a.rowOffsets.end())
        u = std::prev(a.rowOffsets.end());
    if (u == a.rowOffsets.begin())
        u = std::next(u);
    const auto l = std::prev(u);
    const double w = (double(y) - l->first) / double(u->first - l->first);
    return l->second + w * (u->second - l->second);
}

ApdSceneArtifact ApdScene::targetArtifact(const ApdSceneBrightTarget& t, int rowsPerHalf)
{
    const int last = 2 * rowsPerHalf - 1;
    // The clamps keep the four keys strictly increasing, 0 < after < before < last, since a map
    // would drop a duplicate. For 200 rows per half, y0 = 360 and height 8, the keys are 0, 355,
    // 373 and 399; with step 30, row 364 lies halfway down the ramp and gets -15.
    const int after = std::clamp(t.y0 - 5, 1, last - 2), before = std::clamp(t.y0 + t.height + 5, after + 1, last - 1);
    return {t.firstLine, t.lines, Tz::ApdArtifactOrigin::HighReflectivity, Tz::ApdArtifactType::Uniform,
            {{0, -t.step}, {after, -t.step}, {before, 0.0}, {last, 0.0}}};
}

bool ApdScene::hasSky(int line) const
{
    // A negative end stands for the line count; otherwise the end line itself has no sky.
    const int end = options.skyEndLine < 0 ? options.lines : options.skyEndLine;
    return line >= options.skyFirstLine && line < end;
}

ApdScene::ApdScene(const ApdSceneOptions& o) : options(o)
{
    const int n = o.rowsPerHalf, lines = o.lines;
    // The sky rows may take up at most half of a scan half, and 4 rows per half keep the clamp
    // ranges in targetArtifact in order.
    if (n < 2 * o.skyHalfHeight || n < 4 || lines < 2)
        throw std::invalid_argument("APD scene too small");
    std::vector<ApdSceneArtifact> artifacts = o.artifacts;
    for (const ApdSceneSunBand& b : o.sunBands) {
        if (b.firstLine < 0 || b.lastLine < b.firstLine || b.lastLine >= lines)
            throw std::invalid_argument("APD scene sun band outside the lines");
        // A band with offset 0 still raises the reference and the sky. Equal offsets at both
        // interpolation rows make offsetAt return the same value in every row, extrapolated ones
        // included.
        if (b.artifactOffset != 0.0)
            artifacts.push_back({b.firstLine, b.lastLine - b.firstLine + 1, Tz::ApdArtifactOrigin::Sun,
                                 Tz::ApdArtifactType::PerColumn,
                                 {{n / 2, b.artifactOffset}, {3 * n / 2, b.artifactOffset}}});
    }
    for (const ApdSceneBrightTarget& t : o.brightTargets) {
        if (t.firstLine < 0 || t.lines < 1 || t.firstLine + t.lines > lines || t.y0 < 0 || t.height < 1 ||
            t.y0 + t.height > 2 * n)
            throw std::invalid_argument("APD scene bright target outside the image");
        artifacts.push_back(targetArtifact(t, n));
    }

    // The lines' reference reflectance: a level with noise, raised under the sun.
    {
        // The reference noise has its own generator, so changing it leaves the image noise, drawn
        // from o.seed further down, as it was.
        std::mt19937_64 rng(o.seed ^ 0x5EED5EEDull);
        // A distribution of no spread is not allowed; it is not drawn from then.
        std::normal_distribution<double> noise(0.0, o.referenceNoise > 0.0 ? o.referenceNoise : 1.0);
        std::vector<double> reference(static_cast<size_t>(lines), 1000.0);
        for (double& r : reference)
            r += o.referenceNoise > 0.0 ? noise(rng) : 0.0;
        for (const ApdSceneSunBand& b : o.sunBands)
            for (int x = 0; x < lines; ++x)
                reference[static_cast<size_t>(x)] += b.referenceExcess * sunWeight(b, x);
        for (const ApdSceneBrightTarget& t : o.brightTargets)
            for (int x = t.firstLine; x < t.firstLine + t.lines; ++x)
                reference[static_cast<size_t>(x)] -= t.dipDepth;
        // Excesses and dips of overlapping bands and targets add up, so the sum is limited to the
        // 16-bit range before the cast.
        for (double r : reference)
            referenceReflectances_.push_back(static_cast<uint16_t>(std::clamp(std::round(r), 0.0, 65535.0)));
    }

    SyntheticAngularScanSetup setup;
    setup.rowsPerHalf = static_cast<uint32_t>(n);
    setup.columnsPerHalf = static_cast<uint32_t>(lines);
    // Rows over 120 degrees from 1.2 rad down.
    setup.subsample = 4;
    setup.pulses = static_cast<uint32_t>(12 * n);
    setup.rowStartAngle = 1.2;
    setup.snapshotEvery = 0;
    if (!o.lineTimes)
        setup.lineTime = 0;
    else if (!o.brightTargets.empty()) {
        // The time per row scales with the line time: measured on a calibration of two lines.
        SyntheticAngularScanSetup probeSetup = setup;
        probeSetup.columnsPerHalf = 2;
        SyntheticAngularScan probe(probeSetup);
        Tz::Scan2DataCalib probeCalib(&probe.info);
        probe.replay(probeCalib);
        ULARGE_INTEGER first{}, last{};
        if (!probeCalib.setupCache(probe.info.viewDef, &probe.info, probe.info.loadSubsample) ||
            !probeCalib.getTimeOfScanPoint(n - 1, 0, &last) || !probeCalib.getTimeOfScanPoint(0, 0, &first))
            throw std::runtime_error("APD scene: no line times");
        // The unsigned time stamps become doubles before the subtraction, so a last row earlier
        // than the first cannot wrap around.
        const double perRow = std::fabs(double(last.QuadPart) - double(first.QuadPart)) * 1e-6 / n;
        const double wanted = 0.002 / (n / 2);
        // Scales the line time by the ratio of wanted to measured row time. For n = 200 the wanted
        // time is 0.002 / 100 = 0.00002 s; a probe showing 0.00001 s would double the line time.
        setup.lineTime = static_cast<uint64_t>(std::llround(double(setup.lineTime) * wanted / perRow));
    }
    synthetic = std::make_unique<SyntheticAngularScan>(setup);

    scan = new Tz::Scan2DataXYZ();
    scan->validateData();
    if (scan->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(
            static_cast<Tz::ScannerParam*>(synthetic->record->duplicate()))) != 0)
        throw std::runtime_error("APD scene: the scanner parameters were refused");
    calib = new Tz::Scan2DataCalib(&synthetic->info);
    synthetic->replay(*calib);
    // Column k and column k + lines belong to the two halves of one scan line and get the same
    // reflectance: with 400 lines, columns 5 and 405 both take entry 5.
    for (int k = 0; k < 2 * lines; ++k)
        calib->setReferenceData(static_cast<size_t>(k), synthetic->referenceDistance(k),
                                referenceReflectances_[static_cast<size_t>(k < lines ? k : k - lines)]);
    if (!calib->setupCache(synthetic->info.viewDef, &synthetic->info, synthetic->info.loadSubsample))
        throw std::runtime_error("APD scene: no calibration cache");
    scan->setCalib(calib);

    // The images.
    std::mt19937_64 rng(o.seed);
    std::normal_distribution<double> noise(0.0, o.noise > 0.0 ? o.noise : 1.0);
    clean.create(2 * n, lines, CV_16S);
    observed.create(2 * n, lines, CV_16S);
    std::vector<double> raise(static_cast<size_t>(lines), 0.0);
    const auto inTarget = [&o](int x, int y) {
        return std::any_of(o.brightTargets.begin(), o.brightTargets.end(), [x, y](const ApdSceneBrightTarget& t) {
            return x >= t.firstLine && x < t.firstLine + t.lines && y >= t.y0 && y < t.y0 + t.height;
        });
    };
    for (const ApdSceneSunBand& b : o.sunBands)
        for (int x = 0; x < lines; ++x)
            raise[static_cast<size_t>(x)] += b.skyRaise * sunWeight(b, x);
    for (int y = 0; y < 2 * n; ++y) {
        // The base swings between 650 and 950 with a period of about 251 rows, leaving room for
        // offsets before the limits 0 and 2047.
        const double base = 800.0 + 150.0 * std::sin(y / 40.0);
        // The halves meet at image row n, so their first rows form one strip in the middle: rows
        // 180 to 219 for n = 200 and a half height of 20.
        const bool skyRow = y >= n - o.skyHalfHeight && y < n + o.skyHalfHeight;
        for (int x = 0; x < lines; ++x) {
            const double sun = skyRow && hasSky(x) ? raise[static_cast<size_t>(x)] : 0.0;
            // Target pixels draw no noise, so adding or moving a target shifts the random sequence
            // for the pixels after it.
            if (inTarget(x, y)) {
                clean.at<int16_t>(y, x) = 2047;
                continue;
            }
            clean.at<int16_t>(y, x) = static_cast<int16_t>(
                std::clamp(std::round(base + sun + (o.noise > 0.0 ? noise(rng) : 0.0)), 0.0, 2047.0));
        }
    }
    // Offsets of overlapping artifacts are summed as doubles here, so observed is rounded once
    // from the total and not once per artifact.
    std::vector<double> added(static_cast<size_t>(2 * n) * lines, 0.0);
    for (const ApdSceneArtifact& a : artifacts) {
        // Bands and targets were checked above; this catches artifacts given directly in the
        // options before they index past a row.
        if (a.firstLine < 0 || a.lines < 1 || a.firstLine + a.lines > lines)
            throw std::invalid_argument("APD scene artifact outside the lines");
        for (int y = 0; y < 2 * n; ++y) {
            const double off = offsetAt(a, y);
            for (int x = a.firstLine; x < a.firstLine + a.lines; ++x)
                added[static_cast<size_t>(y) * lines + x] += off;
        }
        std::set<int> rows;
        for (const auto& [row, off] : a.rowOffsets)
            rows.insert(row);
        Tz::ApdArtifact t(a.firstLine, a.firstLine + a.lines, a.origin, a.type, rows);
        // A uniform artifact stores one value for its whole width, the other type one per column.
        // A target's offset of -30 over 48 lines gives 1440, a sun offset of 30 over 12 lines
        // gives twelve times -30.
        for (const auto& [row, off] : a.rowOffsets)
            t.variables[row] = a.type == Tz::ApdArtifactType::Uniform
                                   ? Eigen::MatrixXd::Constant(1, 1, -off * a.lines)
                                   : Eigen::MatrixXd::Constant(1, a.lines, -off);
        truth.insert(std::move(t));
    }
    // Targets stay at 2047 whatever offset covers them. Elsewhere the limits can cut an offset
    // off, and there truth no longer restores clean exactly.
    for (int y = 0; y < 2 * n; ++y)
        for (int x = 0; x < lines; ++x)
            observed.at<int16_t>(y, x) = inTarget(x, y) ? int16_t(2047) : static_cast<int16_t>(std::clamp(
                std::round(clean.at<int16_t>(y, x) + added[static_cast<size_t>(y) * lines + x]), 0.0, 2047.0));

    // The room as fillScene places it (the distance settled once, then the calibration's
    // point), straight through the calibration and on every core: the scan's per-cell calls
    // read its records each time, which takes half a minute for a scene of 16 million points.
    // The reflectances are the observed image; the sky has no distance.
    const Tz::ColRowConverter cv = converter();
    const Tz::Scan2DataCalib& cal = *calib;
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into one
    // thread.
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    const auto band = [&](int t) {
        // Worker t takes every threads-th row starting at t, so no image row is handled by two
        // workers: with 4 threads, worker 1 takes rows 1, 5, 9 and so on.
        for (int y = t; y < 2 * n; y += threads)
            for (int x = 0; x < lines; ++x) {
                const Tz::ColRowConverter::ScanHalfCoordinate h = cv.toScanHalfCoordinate({x, y});
                Tz::Scan2DataBase::ScanPt p;
                p.normal = Tz::testsupport::sceneNormal(h.row, h.col);
                p.color = reflectancePoint(observed.at<int16_t>(y, x));
                // The sky is tested by row within the half, the target by image pixel. Cells
                // failing the test keep the position of a fresh ScanPt but still get normal and
                // reflectance.
                if ((h.row >= o.skyHalfHeight || !hasSky(x)) && !inTarget(x, y)) {
                    // The angles depend on the distance and the distance on the angles: a start
                    // value of 10 gives a first distance, whose angles give the final one.
                    double d = Tz::testsupport::sceneDistance(cal.getPhi(h.row, h.col, 10.0), cal.getTheta(h.row, h.col, 10.0));
                    d = Tz::testsupport::sceneDistance(cal.getPhi(h.row, h.col, d), cal.getTheta(h.row, h.col, d));
                    Kr_1_1::Vec3d<float> position;
                    cal.getCartPointFromRowColAndDistance(h.row, h.col, d, position);
                    p.setPosition(position);
                }
                scan->setScanPt(h.row, h.col, p);
            }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(band, t);
    // The calling thread does the share of worker 0. The joins must come before the steps below,
    // since the workers write to scan and use locals by reference.
    band(0);
    for (std::thread& w : workers)
        w.join();

    distCalib = new Tz::Scan2DataDistCalib();
    distCalib->setScanCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(calib.get()));
    distCalib->adjustParamTo(scan->getScannerParam());
    distCalib->prepareForCalibration(false);
    scan->setDistCalib(distCalib);

    object = new Tz::PtSetObject();
    object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
}

ApdScene::~ApdScene()
{
    // Runs before the members are destroyed, so object lets go of the scan while both still exist.
    // The test covers an empty pointer.
    if (object)
        object->setPointSet(nullptr);
}

ApdSceneOptions ApdScene::presetOptions(int rowsPerHalf, int lines, uint64_t seed)
{
    ApdSceneOptions o;
    o.rowsPerHalf = rowsPerHalf;
    o.lines = lines;
    o.skyHalfHeight = 20;
    o.noise = 0.5;
    o.seed = seed;
    o.brightTargets = {{lines / 2, 48, 2 * rowsPerHalf - 40, 8, 80.0, 30.0}};
    o.sunBands = {{lines / 4, lines / 4 + 11, 120.0, 300.0, 30.0}};
    return o;
}

std::unique_ptr<ApdScene> ApdScene::preset(int rowsPerHalf, int lines, uint64_t seed)
{
    return std::make_unique<ApdScene>(presetOptions(rowsPerHalf, lines, seed));
}

// Uses the same converter as the constructor, so the result can be compared pixel by pixel with
// clean and observed.
cv::Mat ApdScene::imageOf(const Tz::Scan2DataBase& s) const
{
    const int n = rows(), lines = this->lines();
    cv::Mat image(2 * n, lines, CV_16S);
    const Tz::ColRowConverter cv = converter();
    for (int y = 0; y < 2 * n; ++y)
        for (int x = 0; x < lines; ++x) {
            const Tz::ColRowConverter::ScanHalfCoordinate h = cv.toScanHalfCoordinate({x, y});
            image.at<int16_t>(y, x) = static_cast<int16_t>(Tz::scanPtReflection(s.getScanPt(h.row, h.col).color));
        }
    return image;
}

std::vector<std::pair<int, int>> ApdScene::targetRowRanges() const
{
    std::vector<std::pair<int, int>> ranges;
    for (const ApdSceneBrightTarget& t : options.brightTargets)
        ranges.emplace_back(t.y0, t.y0 + t.height);
    return ranges;
}

double ApdScene::spectralEnergy(const cv::Mat& image, const std::vector<std::pair<int, int>>& blocks,
                                const std::vector<std::pair<int, int>>& skipRows)
{
    double energy = 0.0;
    cv::Mat row, spectrum;
    for (const auto& [start, end] : blocks) {
        const int w = end - start;
        for (int y = 0; y < image.rows; ++y) {
            // A listed row is left out over the full width of every block, not just at the
            // target's own lines.
            if (std::any_of(skipRows.begin(), skipRows.end(), [y](const auto& r) { return y >= r.first && y < r.second; }))
                continue;
            // The conversion to double makes the transform's output two doubles per entry, as the
            // Vec2d access below needs.
            image(cv::Range(y, y + 1), cv::Range(start, end)).convertTo(row, CV_64F);
            cv::dft(row, spectrum, cv::DFT_COMPLEX_OUTPUT);
            // Starting at 1 drops the row's mean, and j squared favours sharp changes over slow
            // ones. A four-column block holding 0, 0, 30, 30 has j = 1 alone, with |S|^2 = 900 +
            // 900, and adds 1800; a constant row adds nothing.
            for (int j = 1; j < w / 2; ++j) {
                const cv::Vec2d s = spectrum.at<cv::Vec2d>(0, j);
                energy += double(j) * j * (s[0] * s[0] + s[1] * s[1]);
            }
        }
    }
    return energy;
}

} // namespace kelvo::test
