/*
 * Colours a scan's grid of cells from camera pictures. colorizeScan decodes the pictures into
 * views, samples the points once into Cells, settles a Calibration (estimated against the
 * panorama, or read from a given JSON text), then builds cameras with that yaw and colours the
 * cells in parallel. The estimate and the colouring share camerasFor and sample, so a yaw means
 * the same in both. Views and cameras are matching lists: position k in one belongs to position k
 * in the other. Samplers and the callback run on the calling thread; TBB workers use only data
 * already gathered.
 */
#include "host/imvex/Imvex.h"

#include "host/imvex/Camera.h"
#include "host/imvex/Decode.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

namespace Imvex {

namespace ComputeEngine::Version {
const std::string longString = "0.0.0-standin";
const std::string description = "standin";
} // namespace ComputeEngine::Version

namespace {
std::atomic<int> initCalls{0};
} // namespace

void Utility::System::initializeCppAMP() { ++initCalls; }

namespace Coloring {

namespace {

using Imaging::Pixel::RGBA32;
using host::imvex::Camera;

// A decoded image with its camera.
struct View {
    cv::Mat bgr;
    Camera camera;
};

// The samplers' answers for every cell, taken once on the calling thread.
struct Cells {
    int columns = 0, rows = 0;
    // Row-major: with 100 columns, column 5 of row 2 is points[205].
    std::vector<double3> points;
    // The exact origin stands for a cell without a point. sample divides by the point's distance,
    // so callers test this first.
    bool hasPoint(size_t i) const { return points[i].x != 0.0 || points[i].y != 0.0 || points[i].z != 0.0; }
};

struct Calibration {
    double yaw = 0.0;
    double hfov = host::imvex::DEFAULT_HFOV;
};

// std::to_chars writes the shortest text that reads back as the same double, whatever the locale.
std::string number(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A calibration text that the stand-in reads: a JSON object with a number "yawOffset" (and
// optionally "horizontalFov" in radians).
std::optional<Calibration> parseCalibration(const std::string& text)
{
    if (text.size() > (16u << 20))
        return std::nullopt;
    Json::CharReaderBuilder b;
    Json::CharReaderBuilder::strictMode(&b.settings_);
    const std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    // The reader can throw as well as return false, for instance on very deep nesting; both count
    // as an unreadable text.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The object test comes first because operator[] with a key throws on an array, and this line
    // is outside the try. A missing key reads as null, which is not numeric.
    if (!v.isObject() || !v["yawOffset"].isNumeric() || !std::isfinite(v["yawOffset"].asDouble()))
        return std::nullopt;
    Calibration c;
    c.yaw = v["yawOffset"].asDouble();
    if (v["horizontalFov"].isNumeric()) {
        const double h = v["horizontalFov"].asDouble();
        // A value outside this range leaves the default in place, and the yaw is still used.
        if (h > 0.0 && h < 3.1)
            c.hfov = h;
    }
    return c;
}

// Blends the four pixels around (u, v) by distance. Only the upper end is clamped, so u and v must
// not be negative.
cv::Vec3f bilinear(const cv::Mat& bgr, double u, double v)
{
    // With 100 columns and u = 99, x0 stops at 98, x1 is 99 and fx is 1, so the last column alone
    // counts. In a picture one pixel wide x0 and x1 are both 0.
    const int x0 = std::min(static_cast<int>(u), bgr.cols - 2 < 0 ? 0 : bgr.cols - 2);
    const int y0 = std::min(static_cast<int>(v), bgr.rows - 2 < 0 ? 0 : bgr.rows - 2);
    const int x1 = std::min(x0 + 1, bgr.cols - 1), y1 = std::min(y0 + 1, bgr.rows - 1);
    const double fx = u - x0, fy = v - y0;
    const cv::Vec3b a = bgr.at<cv::Vec3b>(y0, x0), b = bgr.at<cv::Vec3b>(y0, x1);
    const cv::Vec3b c = bgr.at<cv::Vec3b>(y1, x0), d = bgr.at<cv::Vec3b>(y1, x1);
    cv::Vec3f out;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>((a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy);
    return out;
}

// The covering image whose axis is nearest the direction (the first on ties), and its colour.
bool sample(const std::vector<View>& views, const std::vector<Camera>& cameras, const double3& p, cv::Vec3f& colour)
{
    const size_t n = cameras.size();
    if (n == 0)
        return false;
    const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // The nearest axis overall, found from the forward components alone, is nearly always the
    // answer; the full search runs only when it does not cover the direction.
    size_t first = 0;
    double firstCos = -2.0;
    for (size_t k = 0; k < n; ++k) {
        const std::array<double, 12>& m = cameras[k].m;
        // The same measure as c.x / len in the full search, so both rank the cameras alike.
        const double cosine = (m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3]) / len;
        if (cosine > firstCos) {
            firstCos = cosine;
            first = k;
        }
    }
    int chosen = -1;
    std::array<double, 2> at{};
    // This camera has the largest cosine of all, so if it covers the point no other can beat it
    // and the search ends here.
    if (const auto uv = cameras[first].project(cameras[first].toCamera(p)); uv && cameras[first].covers(*uv)) {
        chosen = static_cast<int>(first);
        at = *uv;
    } else {
        double best = -2.0;
        for (size_t k = 0; k < n; ++k) {
            const double3 c = cameras[k].toCamera(p);
            const auto uvk = cameras[k].project(c);
            if (!uvk || !cameras[k].covers(*uvk))
                continue;
            const double cosine = c.x / len;
            if (cosine > best) {
                best = cosine;
                chosen = static_cast<int>(k);
                at = *uvk;
            }
        }
    }
    // colour is left untouched when no camera covers the point.
    if (chosen < 0)
        return false;
    colour = bilinear(views[static_cast<size_t>(chosen)].bgr, at[0], at[1]);
    return true;
}

// Starts from the stored pose each time, so the yaws tried one after another do not add up.
std::vector<Camera> camerasFor(const std::vector<View>& views, const Calibration& cal)
{
    std::vector<Camera> out;
    for (const View& v : views) {
        const std::array<double, 12>& pose = v.camera.m;
        out.emplace_back(pose, cal.yaw, v.bgr.cols, v.bgr.rows, cal.hfov);
    }
    return out;
}

// A plain mean does not depend on channel order, so a blue-green-red colour compares directly with
// a panorama pixel.
float grey(const cv::Vec3f& c) { return (c[0] + c[1] + c[2]) / 3.0f; }

// Mode 2: the yaw that makes the images agree best with the panorama.
Calibration estimate(const Input& in, const Cells& cells, const std::vector<View>& views, double& score)
{
    if (in.panoramaWidth <= 0 || in.panoramaHeight <= 0 || !in.panoramaSampler)
        throw CalibrationFailed("no panorama to calibrate against");
    if (views.empty())
        throw CalibrationFailed("no decoded image to calibrate with");
    // Every 4th cell with a point, with the panorama's grey of it (pure white is no data).
    struct Probe {
        double3 p;
        float grey;
    };
    std::vector<Probe> probes;
    size_t seen = 0;
    for (int row = 0; row < cells.rows; ++row)
        for (int col = 0; col < cells.columns; ++col) {
            const size_t i = static_cast<size_t>(row) * static_cast<size_t>(cells.columns) + static_cast<size_t>(col);
            // seen counts only cells with a point, since the test before it stops the others: of
            // the points, the 1st, 5th, 9th and so on go further.
            if (!cells.hasPoint(i) || seen++ % 4 != 0)
                continue;
            // Scales the cell to the panorama's size: column 500 of 2000 on a panorama 1000 wide
            // is column 250. The product is taken in 64 bits because two 32-bit factors can
            // overflow.
            const int2 at{static_cast<int32_t>(static_cast<int64_t>(col) * in.panoramaWidth / cells.columns),
                          static_cast<int32_t>(static_cast<int64_t>(row) * in.panoramaHeight / cells.rows)};
            const RGBA32 px = in.panoramaSampler(at);
            if (px.r == 255 && px.g == 255 && px.b == 255)
                continue;
            probes.push_back({cells.points[i], (px.r + px.g + px.b) / 3.0f});
        }
    // Mean absolute grey difference at one yaw, over the probes that some picture covers. compared
    // reports how many those were, so that the caller can distrust a mean over few.
    const auto cost = [&](double yaw, size_t& compared) {
        Calibration c;
        c.yaw = yaw;
        const std::vector<Camera> cams = camerasFor(views, c);
        using Sum = std::pair<double, size_t>;
        // Each task adds to its own sum and the sums are joined afterwards, so no lock is needed;
        // views, cams and probes are only read meanwhile.
        const Sum s = tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, probes.size(), 4096), Sum{0.0, 0},
            [&](const tbb::blocked_range<size_t>& r, Sum acc) {
                for (size_t i = r.begin(); i != r.end(); ++i) {
                    cv::Vec3f colour;
                    if (sample(views, cams, probes[i].p, colour)) {
                        acc.first += std::abs(grey(colour) - probes[i].grey);
                        ++acc.second;
                    }
                }
                return acc;
            },
            [](Sum a, const Sum& b) {
                a.first += b.first;
                a.second += b.second;
                return a;
            });
        compared = s.second;
        return s.second == 0 ? INFINITY : s.first / static_cast<double>(s.second);
    };
    double bestYaw = 0.0, best = INFINITY;
    size_t bestCompared = 0;
    const auto search = [&](double from, double step, int n) {
        for (int k = 0; k <= n; ++k) {
            const double yaw = from + k * step;
            size_t compared = 0;
            const double c = cost(yaw, compared);
            // A yaw that turns the pictures away from nearly all probes could score well by
            // chance, so fewer than 100 compared ones rule it out. best outlives each search, so
            // the second one replaces the first result only with a better one.
            if (compared >= 100 && c < best) {
                best = c;
                bestYaw = yaw;
                bestCompared = compared;
            }
        }
    };
    // 41 yaws from -0.1 to 0.1.
    search(-0.1, 0.005, 40);
    if (bestCompared == 0)
        throw CalibrationFailed("fewer than 100 cells to compare");
    const double coarse = bestYaw;
    // 21 yaws across one coarse step to either side: a coarse 0.03 is refined from 0.025 to 0.035.
    search(coarse - 0.005, 0.0005, 20);
    // On the 0 to 255 grey scale, a best mean above 40 counts as no match.
    if (best > 40.0)
        throw CalibrationFailed("the images do not match the panorama (mean difference " + number(best) + ")");
    score = best;
    Calibration c;
    // Only the yaw was searched; the field of view stays at the default, which cost used too.
    c.yaw = bestYaw;
    return c;
}

void report(const std::function<void(const Utility::ProgressStatus&)>& cb, double fraction, const char* stage)
{
    // Calling an empty std::function throws, so a missing callback is skipped.
    if (cb)
        cb(Utility::ProgressStatus{fraction, stage});
}

} // namespace

Output colorizeScan(Input input, std::function<void(const Utility::ProgressStatus&)> callback)
{
    report(callback, 0.0, "start");
    Output out;
    out.calibrationMode = input.calibrationMode;

    std::vector<View> views;
    int skipped = 0;
    for (const Image& image : input.images) {
        // An image without a stream counts as skipped, just like one that cannot be decoded; the
        // others still go on.
        host::imvex::DecodedImage d = image.stream ? host::imvex::decodeImage(*image.stream)
                                                   : host::imvex::DecodedImage{cv::Mat(), "no stream"};
        if (!d) {
            ++skipped;
            continue;
        }
        // The pose as given; the calibration's yaw is applied by camerasFor.
        const Camera cam(image.pose, 0.0, d.bgr.cols, d.bgr.rows);
        // The camera is built first because it needs the size of bgr, which is moved away here.
        views.push_back(View{std::move(d.bgr), cam});
    }
    report(callback, 0.1, "decoded");

    const ScanGeometry& g = input.geometry;
    Cells cells;
    // Negative sizes become 0, as the cast to size_t below would turn them into huge counts.
    cells.columns = std::max(g.columns, 0);
    cells.rows = std::max(g.rows, 0);
    const size_t count = static_cast<size_t>(cells.columns) * static_cast<size_t>(cells.rows);
    const bool needCells = input.option || input.calibrationMode == 2;
    if (needCells && input.pointSampler) {
        cells.points.resize(count);
        size_t i = 0;
        for (int row = 0; row < cells.rows; ++row)
            for (int col = 0; col < cells.columns; ++col)
                cells.points[i++] = input.pointSampler(int2{col, row});
    } else {
        // Without a sampler every cell is the origin, so nothing is coloured and mode 2 fails for
        // want of probes.
        cells.points.assign(needCells ? count : 0, double3{});
    }

    Calibration cal;
    double score = 0.0;
    if (input.calibrationMode == 2) {
        cal = estimate(input, cells, views, score);
        // yawOffset and horizontalFov are the keys that parseCalibration reads, so this text can
        // be given back in a later call.
        Json::Value text(Json::objectValue);
        text["version"] = ComputeEngine::Version::description;
        text["yawOffset"] = cal.yaw;
        text["horizontalFov"] = cal.hfov;
        text["serialNumber"] = input.serialNumber;
        text["mountId"] = input.mountId;
        text["images"] = static_cast<Json::UInt>(views.size());
        text["score"] = score;
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        out.calibration = Json::writeString(w, text);
    } else {
        bool found = false;
        // The first text that parses is used and handed back unchanged; unreadable ones before it
        // are passed over.
        for (const std::string& text : input.calibrations)
            if (const auto c = parseCalibration(text)) {
                cal = *c;
                out.calibration = text;
                found = true;
                break;
            }
        // Mode 1 goes on without a calibration, with yaw 0 and the default field of view.
        if (!found && input.calibrationMode == 0)
            throw CalibrationFailed("no usable calibration given");
    }

    out.image.metadata.set("imagesDecoded", std::to_string(views.size()));
    out.image.metadata.set("imagesSkipped", std::to_string(skipped));
    out.image.metadata.set("yawOffset", number(cal.yaw));
    if (!input.option) {
        out.image.metadata.set("coveredCells", "0");
        report(callback, 1.0, "done");
        return out;
    }

    out.image.width = cells.columns;
    out.image.height = cells.rows;
    // Cells start with alpha 0 and only covered ones get 255, so alpha tells a black pixel from no
    // data.
    out.image.pixels.assign(count, RGBA32{});
    const std::vector<Camera> cams = camerasFor(views, cal);
    std::atomic<uint64_t> covered{0};
    // Ten bands of rows, so that the callback runs on this thread between them.
    for (int part = 0; part < 10; ++part) {
        // Each band starts where the one before ended, so no row is missed or done twice: 25 rows
        // give 0 to 2, 2 to 5, 5 to 7 and so on. With fewer than 10 rows some bands are empty.
        const int from = static_cast<int>(static_cast<int64_t>(cells.rows) * part / 10);
        const int to = static_cast<int>(static_cast<int64_t>(cells.rows) * (part + 1) / 10);
        tbb::parallel_for(tbb::blocked_range<int>(from, to), [&](const tbb::blocked_range<int>& r) {
            uint64_t n = 0;
            for (int row = r.begin(); row != r.end(); ++row)
                for (int col = 0; col < cells.columns; ++col) {
                    const size_t i =
                        static_cast<size_t>(row) * static_cast<size_t>(cells.columns) + static_cast<size_t>(col);
                    cv::Vec3f c;
                    if (!cells.hasPoint(i) || !sample(views, cams, cells.points[i], c))
                        continue;
                    // Tasks have separate rows, so no two write the same pixel.
                    RGBA32& px = out.image.pixels[i];
                    px.b = static_cast<uint8_t>(std::lround(std::clamp(c[0], 0.0f, 255.0f)));
                    px.g = static_cast<uint8_t>(std::lround(std::clamp(c[1], 0.0f, 255.0f)));
                    px.r = static_cast<uint8_t>(std::lround(std::clamp(c[2], 0.0f, 255.0f)));
                    px.a = 255;
                    ++n;
                }
            // Added once per task rather than per cell, so that threads seldom contend for the
            // counter.
            covered += n;
        });
        // Runs from 0.19 after the first band to 1.0 after the last.
        report(callback, 0.1 + 0.09 * (part + 1), "colouring");
    }
    out.image.metadata.set("coveredCells", std::to_string(covered.load()));
    report(callback, 1.0, "done");
    return out;
}

} // namespace Coloring

} // namespace Imvex

namespace host::imvex {
int initCount() { return Imvex::initCalls.load(); }
} // namespace host::imvex
