// camera-map: the earlier camera's picture matrices found against a synthetic room scan whose
// pictures come from a rigid mount, with their stored matrices perturbed, and checked against
// the true poses, OpenCV's pose solver and the board's corners.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/BarProgress.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "cameracalib/ColorMapping.h"
#include "synthetic/EarlierCameraRoom.h"

#include "host/model/BitmapPS.h"
#include "host/model/Models.h"
#include "host/model/Picture.h"
#include "host/model/Selections.h"
#include "host/numerics/CameraProjection.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvo::cli {

namespace {

// Radians per degree: option values are multiplied by it, and angle errors are divided by it for
// the report. For example, 5 degrees become about 0.0873 rad.
constexpr double DEG = std::numbers::pi / 180.0;
// Highest reprojection RMS in pixels, limit included, at which a picture still counts as within
// tolerance.
constexpr double MAX_RMS_PX = 1.5;
// Applies to the worst single point over all pictures, not to a mean, so one pair that lands
// further from OpenCV's projection fails the run.
constexpr double MAX_PNP_PX = 0.5;

struct Pose {
    // The index order is shared by poseOf, poseJson and the error blocks of the command, so a
    // reorder has to be made in all of them. The first three values are metres and the last three
    // radians.
    double v[6] = {0, 0, 0, 0, 0, 0};  // tx, ty, tz, phi, theta, alpha
};

Pose poseOf(const Tz::CameraProjection& p)
{
    Pose o;
    p.getExternalParameters(o.v[0], o.v[1], o.v[2], o.v[3], o.v[4], o.v[5]);
    return o;
}

// A picture stores its result as a matrix, while the checks need the six pose parameters and the
// point projection, so the matrix is unpacked into a CameraProjection first.
Tz::CameraProjection projectionOf(const Kr_1_1::Mat4d<double>& m)
{
    Tz::CameraProjection p;
    p.setCameraMatrix(m);
    return p;
}

Json::Value poseJson(const Pose& p)
{
    Json::Value j;
    const char* names[6] = {"tx", "ty", "tz", "phi", "theta", "alpha"};
    for (int k = 0; k < 6; ++k)
        j[names[k]] = p.v[k];
    return j;
}

// The remainder brings the difference into -pi to pi, so two angles on either side of the wrap
// compare as close. For 3.1 and -3.1 the plain difference 6.2 becomes about -0.083.
double angleDiff(double a, double b)
{
    return std::remainder(a - b, 2.0 * std::numbers::pi);
}

// The node's candidate steps, to count what the final matrix sees and to hand its pairs to
// the cross-check.
struct Inspector : Tz::ColorMapping {
    Inspector() : ColorMapping(false) {}
    // Has to run before pairsOf, because it sets the object and the selection and then gathers the
    // scan points. The selection starts at 0, 0 and spans the whole scan, with the column count
    // given before the row count.
    void prepare(const test::EarlierCameraRoom& room)
    {
        ptSetObject = room.object;
        scanSelection = Kr_1_1::SmartPtr<Tz::RectSelection>(
            new Tz::RectSelection(room.interf.get(), 0, 0, int(room.scan->sizeCols()), int(room.scan->sizeRows())));
        findScanPoi();
    }
    // Repeats the matching for one picture with the given pose and returns the pairs that qualify.
    // The candidate count is taken before that step, so the two numbers together show how many
    // candidates dropped out. The picture stays set in the inspector until the next call replaces
    // it.
    std::vector<PointPair> pairsOf(Tz::Picture* pict, const Tz::CameraProjection& pose, std::size_t* candidates)
    {
        picture = Kr_1_1::SmartPtr<Tz::Picture>(pict);
        // Full resolution, whatever list --subsample gave to the mapping itself, so the counts of
        // different runs can be compared.
        subsample = 1;
        findCorrCand(1, pose, poseOf(pose).v[3]);
        *candidates = corrCand.size();
        std::vector<PointPair> pairs;
        std::vector<Kr_1_1::SVec2d<int>> shifts;
        qualifyCorrCand(pairs, shifts, pose, 1, nullptr);
        return pairs;
    }
};

// The projection gives fractions of the picture's width and height, which are scaled to pixels
// here: (0.5, 0.25) in a 640 x 480 picture is (320, 120). Whether the point can be seen is not
// reported back, so a caller that needs to know tests it beforehand.
cv::Point2d pixelOf(const Tz::CameraProjection& p, const Kr_1_1::Vec3d<double>& x, int w, int h)
{
    Kr_1_1::SVec2d<double> uv(0.0, 0.0);
    p.project3dTo2d(Kr_1_1::SVec3d<double>(x.x, x.y, x.z), uv);
    return cv::Point2d(uv.x * w, uv.y * h);
}

} // namespace

// Checks the options before any costly work, builds the room, lets the mapping rewrite the
// pictures' matrices, then measures each picture in turn. The figures go into the JSON result even
// when a tolerance is missed, and the exit code carries the verdict.
int cameraMapCommand(Context& ctx)
{
    const std::optional<std::string> scene = ctx.args.value("scene");
    const std::optional<int64_t> count = ctx.args.integer("pictures", 1, 6);
    const std::optional<std::string> perturbPhi = ctx.args.value("perturb-phi");
    const std::optional<std::string> perturbT = ctx.args.value("perturb-t");
    const std::optional<std::string> subsampleList = ctx.args.value("subsample");
    const bool single = ctx.args.flag("single");
    const std::optional<std::string> logPath = ctx.args.value("log");
    // Follows the last option read, so a new option has to be read above this line.
    ctx.args.done();
    if (!scene)
        throw UsageError("--scene room is required");
    if (*scene != "room")
        throw UsageError("unknown scene '" + *scene + "' (the one scene is 'room')");
    test::EarlierCameraRoomOptions o;
    o.pictures = count ? int(*count) : 6;
    if (perturbPhi) {
        const std::optional<double> v = parseReal(*perturbPhi);
        // The finite test is needed besides the range test: a NaN compares false with 5.0 and
        // would otherwise get through.
        if (!v || !std::isfinite(*v) || std::fabs(*v) > 5.0)
            throw UsageError("--perturb-phi takes degrees within +-5");
        o.perturbPhi = *v * DEG;
    }
    if (perturbT) {
        const std::optional<double> v = parseReal(*perturbT);
        // Metres, so the limit is 4 cm either way.
        if (!v || !std::isfinite(*v) || std::fabs(*v) > 0.04)
            throw UsageError("--perturb-t takes metres within +-0.04");
        o.perturbT = *v;
    }
    std::vector<int32_t> factors;
    if (subsampleList) {
        std::stringstream in(*subsampleList);
        std::string item;
        // "2,1" gives the factors 2 and 1 in that order. An empty text yields no item at all,
        // which is why the list is tested for being empty after the loop.
        while (std::getline(in, item, ',')) {
            const std::optional<int64_t> f = parseInteger(item, 1, 8);
            if (!f)
                throw UsageError("--subsample takes a list such as 2,1 of factors 1 ... 8");
            factors.push_back(int32_t(*f));
        }
        if (factors.empty())
            throw UsageError("--subsample takes a list such as 2,1 of factors 1 ... 8");
    }
    if (logPath && logPath->empty())
        throw UsageError("--log takes a FILE");
    const bool progress = isatty(2);

    DefaultAppSettings appSettings;
    // Stored before the mapping is constructed. Without --subsample the setting keeps the value it
    // has.
    if (!factors.empty())
        Tz::Models::getApplicationSettings()->set<std::vector<int32_t>>(43, factors);
    if (progress)
        ctx.progress.setText(Kr_1_1::String(L"building the room and its pictures"));
    // Started before the room is built, so the reported seconds cover the room, the mapping and
    // the checks.
    const auto start = std::chrono::steady_clock::now();
    test::EarlierCameraRoom room(o);

    int result = 0;
    {
        // Lives in this block so that the bar ends before the checks begin.
        std::optional<BarProgress> shown;
        if (progress) {
            ctx.progress.setText(Kr_1_1::String(L"camera matrices"));
            shown.emplace(ctx.progress);
        }
        if (single) {
            // The host's colour mapping operation, as the plug-in registered it for its scans.
            const auto operation = Tz::Picture::colorMappingOperation.findFunction(room.scan->getClassType());
            if (!operation)
                throw std::runtime_error("no colour mapping operation is registered for the scan");
            for (const auto& picture : room.pictures) {
                const int r = operation(room.scan.get(), picture.get());
                // Keeps the first code that is not zero and still maps the remaining pictures, so
                // one failure does not hide the results of the others.
                if (r != 0 && result == 0)
                    result = r;
            }
        } else {
            Tz::ColorMapping mapping(false);
            result = mapping.calcMatrices(room.object,
                                          logPath ? Kr_1_1::String(*logPath) : Kr_1_1::String(L""));
        }
    }

    Json::Value& r = ctx.out.result();
    r["resultCode"] = result;
    Inspector inspector;
    inspector.prepare(room);
    r["pois"] = Json::UInt64(inspector.pois.size());
    r["mode"] = single ? "single" : "all";
    // Starts from the mapping's own result and can only fall from true to false in the steps
    // below.
    bool within = result == 0;
    double pnpMax = 0.0, boardMax = 0.0;
    int boardCorners = 0;
    Json::Value list(Json::arrayValue);
    const std::vector<Kr_1_1::Vec3d<double>> board = room.boardCorners();
    for (std::size_t k = 0; k < room.pictures.size(); ++k) {
        Tz::Picture* pict = room.pictures[k].get();
        // The mapping leaves its result in the picture, so the matrix is read back from there. The
        // room's truth, initial and headAngles lists are indexed like its pictures.
        const Tz::CameraProjection final = projectionOf(pict->getCameraMatrix());
        const Pose f = poseOf(final), t = poseOf(room.truth[k]), i0 = poseOf(room.initial[k]);
        Json::Value p;
        p["name"] = pict->getName().toUtf8();
        p["headAngle"] = room.headAngles[k];
        p["truth"] = poseJson(t);
        p["initial"] = poseJson(i0);
        p["final"] = poseJson(f);
        bool changed = false;
        // An exact comparison on purpose: a single parameter that differs from the starting pose
        // at all marks the picture as accepted. A picture left at its start fails the tolerance,
        // however small its error.
        for (int c = 0; c < 6; ++c)
            changed = changed || f.v[c] != i0.v[c];
        p["accepted"] = changed;
        std::size_t candidates = 0;
        const auto pairs = inspector.pairsOf(pict, final, &candidates);
        p["candidates"] = Json::UInt64(candidates);
        p["pairs"] = Json::UInt64(pairs.size());
        Json::Value ang;
        ang["phi"] = angleDiff(f.v[3], t.v[3]) / DEG;
        ang["theta"] = angleDiff(f.v[4], t.v[4]) / DEG;
        ang["alpha"] = angleDiff(f.v[5], t.v[5]) / DEG;
        p["angleErrorDeg"] = ang;
        Json::Value tr;
        // Metres to millimetres: an error of 0.04 is reported as 40.
        tr["tx"] = (f.v[0] - t.v[0]) * 1000.0;
        tr["ty"] = (f.v[1] - t.v[1]) * 1000.0;
        tr["tz"] = (f.v[2] - t.v[2]) * 1000.0;
        p["translationErrorMm"] = tr;

        // Reprojection against the true projection of the scan points the picture sees.
        double sum = 0.0;
        std::size_t n = 0;
        const int rows = int(room.scan->sizeRows()), cols = int(room.scan->sizeCols());
        // Samples one scan point in 25 along both rows and columns, so about one in 625 is
        // projected.
        for (int row = 0; row < rows; row += 25)
            for (int col = 0; col < cols; col += 25) {
                const auto pt = room.scan->getScanPt(row, col);
                const Kr_1_1::Vec3d<double> x(pt.x, pt.y, pt.z);
                double w = 0.0;
                Kr_1_1::SVec2d<double> uv(0.0, 0.0);
                // Visibility is decided with the true pose, not the final one, so the set of
                // compared points stays the same however bad the found matrix is. Points behind
                // the camera (w not positive) or outside the picture's 0 to 1 range are left out.
                if (!room.truth[k].project3dTo2d(Kr_1_1::SVec3d<double>(x.x, x.y, x.z), uv, &w) || w <= 0.0 ||
                    uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0)
                    continue;
                const cv::Point2d a = pixelOf(final, x, o.width, o.height), b = pixelOf(room.truth[k], x, o.width, o.height);
                // Adds the squared pixel distance. An offset of 0.9 by 1.2 pixels adds 2.25; if
                // all points had it, the RMS would be 1.5, just inside the limit.
                sum += (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
                ++n;
            }
        // Zero stands for no point seen as well as for a perfect fit, so the tolerance test also
        // asks for n above 0.
        const double rms = n ? std::sqrt(sum / double(n)) : 0.0;
        p["reprojectionRmsPx"] = rms;
        // Within a scan cell (7 pixels here) where it counts, on the picture; the pose's
        // parameters themselves trade rotation against translation at these distances.
        const bool ok = changed && n > 0 && rms <= MAX_RMS_PX;
        p["withinTolerance"] = ok;

        // OpenCV's pose from the same pairs, in the camera axes (x_c, y_c, depth).
        if (pairs.size() >= 6) {
            // The iterative solver, called without a starting pose, needs six points unless they
            // lie in a plane. A picture with fewer pairs leaves pnpMax as it is.
            std::vector<cv::Point3d> object;
            std::vector<cv::Point2d> image;
            for (const auto& [x, uv] : pairs) {
                object.emplace_back(x.x, x.y, x.z);
                image.emplace_back(uv.x * o.width, uv.y * o.height);
            }
            const auto& in = final.getInternalParameters();
            // Focal lengths and centre are stored as fractions of the picture size, so the u
            // values are scaled by the width and the v values by the height.
            const cv::Matx33d K(o.width * in.f_u, 0, o.width * in.c_u, 0, o.height * in.f_v, o.height * in.c_v, 0, 0, 1);
            cv::Mat rvec, tvec;
            // The false means that no starting pose is handed over, which keeps OpenCV's answer
            // independent of the matrix it checks. Distortion is taken as none, here and in
            // projectPoints.
            if (cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE)) {
                std::vector<cv::Point2d> projected;
                cv::projectPoints(object, rvec, tvec, K, cv::noArray(), projected);
                for (std::size_t q = 0; q < object.size(); ++q) {
                    const cv::Point2d mine =
                        pixelOf(final, Kr_1_1::Vec3d<double>(object[q].x, object[q].y, object[q].z), o.width, o.height);
                    pnpMax = std::max(pnpMax, cv::norm(mine - projected[q]));
                }
            }
        }
        // The board's corners in the rendered picture against their projection.
        cv::Mat grey(o.height, o.width, CV_8UC1);
        // Rendered from the true pose, while the corners are projected with the final matrix
        // below, so their distance shows the pose error in the image itself.
        const Kr_1_1::SmartPtr<Tz::BitmapPS> bitmap = room.render(room.truth[k], o.width, o.height);
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x)
                grey.at<uint8_t>(y, x) = uint8_t(bitmap->data()[std::size_t(y) * std::size_t(o.width) + std::size_t(x)] & 0xFF);
        std::vector<cv::Point2f> found;
        // The pattern is 7 by 5 inner corners, 35 in all. A picture in which the full pattern is
        // not found adds nothing to the board figures and does not fail the run.
        if (cv::findChessboardCorners(grey, cv::Size(7, 5), found)) {
            cv::cornerSubPix(grey, found, cv::Size(5, 5), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.01));
            for (const auto& c : board) {
                const cv::Point2d want = pixelOf(final, c, o.width, o.height);
                double best = std::numeric_limits<double>::infinity();
                // Matches each board corner to the nearest detected one instead of by index,
                // because the detector may list the corners from either end of the board.
                for (const auto& g : found)
                    best = std::min(best, cv::norm(cv::Point2d(g.x, g.y) - want));
                boardMax = std::max(boardMax, best);
            }
            // Summed over the pictures, so six pictures that all show the board give 210.
            boardCorners += int(found.size());
        }
        within = within && p["withinTolerance"].asBool();
        list.append(p);
    }
    r["pictures"] = list;
    Json::Value cross;
    cross["solvePnPMaxPx"] = pnpMax;
    cross["boardCorners"] = boardCorners;
    cross["boardMaxPx"] = boardMax;
    r["crossCheck"] = cross;
    // Only the solver's distance joins the verdict; the board figures are reported without a
    // limit.
    within = within && pnpMax <= MAX_PNP_PX;
    r["withinTolerance"] = within;
    r["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return within ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
