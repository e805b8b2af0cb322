// targets-detect: the checkerboard detection command on a scene of known targets or a raw
// scan; sphere-correct: the sphere fit's beam profile correction on a sphere scene.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/BarProgress.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/ScanPolar.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/SphereCorrection.h"
#include "synthetic/TargetScene.h"

#include "host/model/Checkerboard.h"
#include "host/model/Command.h"
#include "host/model/Models.h"
#include "host/model/RootObject.h"
#include "host/model/StateContext.h"
#include "host/model/UiStubs.h"
#include "host/scanner/AppSettings.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace kelvo::cli {
namespace {

constexpr double PI = 3.141592653589793;

// Both bounds are included. The 0.0 stands in only until the test for a failed parse, and the
// finiteness test is needed because NaN would pass both comparisons.
double parseNumber(const std::string& text, const std::string& what, double lo, double hi)
{
    const std::optional<double> parsed = parseReal(text);
    const double v = parsed.value_or(0.0);
    if (!parsed || !std::isfinite(v) || v < lo || v > hi)
        throw UsageError(what + " takes a number in [" + std::to_string(lo) + ", " + std::to_string(hi) + "], not '" +
                         text + "'");
    return v;
}

// The scan object below the project root while the command runs.
class ProjectScope {
public:
    // Uses the root that is already set, or makes one. The two flags record what was really
    // changed, so that the destructor undoes just that.
    explicit ProjectScope(Kr_1_1::SmartPtr<Tz::PtSetObject> object) : object_(std::move(object))
    {
        root_ = Tz::Models::theRoot();
        if (!root_) {
            made_ = true;
            root_ = Kr_1_1::SmartPtr<Tz::RootObject>(new Tz::RootObject());
            Tz::Models::setTheRoot(root_);
        }
        // An object that already has a parent stays where it is and is not removed later.
        if (!object_->getParent())
            added_ = root_->addChild(Kr_1_1::SmartPtr<Tz::Object>(object_.get()), Tz::Object::ADD_CHILD);
    }
    // The object is taken out before a root made here is dropped; a root that existed before stays
    // set.
    ~ProjectScope()
    {
        if (added_)
            root_->removeChild(object_.get());
        if (made_)
            Tz::Models::setTheRoot(nullptr);
    }
    ProjectScope(const ProjectScope&) = delete;
    ProjectScope& operator=(const ProjectScope&) = delete;

private:
    // These pointers keep the object and the root alive until the destructor has used them.
    Kr_1_1::SmartPtr<Tz::PtSetObject> object_;
    Kr_1_1::SmartPtr<Tz::RootObject> root_;
    bool made_ = false, added_ = false;
};

Json::Value vec(const Kr_1_1::Vec3d<double>& v)
{
    Json::Value a(Json::arrayValue);
    a.append(v.x);
    a.append(v.y);
    a.append(v.z);
    return a;
}

// The fractional (column, row) at which the scan sees a point; nothing when neither half does.
std::optional<std::pair<double, double>> cellOf(const Tz::Scan2DataCalib& calib, const Kr_1_1::Vec3d<double>& p)
{
    // The projection works on float coordinates. The halves are tried in order, so a point that
    // both can see gets its cell in the first half.
    const Kr_1_1::Vec3d<float> f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
    for (const Tz::ScanHalf half : {Tz::FIRST_SCAN_HALF, Tz::SECOND_SCAN_HALF}) {
        Kr_1_1::SVec2d<double> out;
        if (calib.getFractionalColRowInScanHalf(Tz::scanPolarFromCartesian(f), half, out, -1))
            return std::make_pair(out.x, out.y);
    }
    return std::nullopt;
}

// One detected checkerboard as read back from the object tree. The cell stays empty without a
// calibration or when neither scan half sees the centre.
struct Found {
    Kr_1_1::Vec3d<double> centre, normal;
    double deviation = 0.0;
    std::optional<std::pair<double, double>> cell;
};

// Walks two levels, the groups below the features container and then their children, and skips
// children that are not checkerboards. Without a container the loop condition fails at once and
// the result is empty.
std::vector<Found> checkerboardsOf(Tz::PtSetObject& object, const Tz::Scan2DataCalib* calib)
{
    std::vector<Found> out;
    const Kr_1_1::SmartPtr<Tz::Object> features = object.findAutoFeaturesContainer(false);
    for (size_t i = 0; features && i < features->getNumChildren(); ++i) {
        const Kr_1_1::SmartPtr<Tz::Object> group = features->getChild(i);
        for (size_t k = 0; k < group->getNumChildren(); ++k)
            if (const auto* b = dynamic_cast<const Tz::Checkerboard*>(group->getChild(k).get())) {
                Found f{b->getPosition(), b->getNormal(), b->getDeviation(), std::nullopt};
                if (calib)
                    f.cell = cellOf(*calib, f.centre);
                out.push_back(f);
            }
    }
    return out;
}

// OpenCV's own corners of the scene's board on the 8-bit reflectance image around it.
Json::Value crossCheck(const test::TargetScene& scene, const Tz::Scan2DataCalib& calib, const std::vector<Found>& found,
                       bool& ok)
{
    // Finds the board's corners independently of the detection command and measures, in cells, how
    // far the nearest detected target lies from each. The check passes only with all 35 corners
    // found and each within a quarter of a cell.
    Json::Value c(Json::objectValue);
    // The bounds start inverted so that the first visible crossing sets both ends. If no board
    // crossing is visible they stay inverted, x0 ends up above x1 and the corner search is
    // skipped.
    double c0 = 1e9, r0 = 1e9, c1 = -1e9, r1 = -1e9;
    for (const auto& x : scene.crossings)
        if (x.board)
            if (const auto cell = cellOf(calib, x.centre)) {
                c0 = std::min(c0, cell->first), c1 = std::max(c1, cell->first);
                r0 = std::min(r0, cell->second), r1 = std::max(r1, cell->second);
            }
    const Tz::Scan2DataXYZ& scan = *scene.scan->scan;
    const int cols = static_cast<int>(scan.sizeCols()), rows = static_cast<int>(scan.sizeRows());
    const int margin = 60;
    // The margin leaves the surroundings of the board in the image, and clipping keeps the window
    // inside the scan: a lowest column of 500.3 starts it at 440, one of 40.7 at 0.
    const int x0 = std::max(0, static_cast<int>(c0) - margin), x1 = std::min(cols - 1, static_cast<int>(c1) + margin);
    const int y0 = std::max(0, static_cast<int>(r0) - margin), y1 = std::min(rows - 1, static_cast<int>(r1) + margin);
    int matched = 0;
    double worst = 0.0;
    std::vector<cv::Point2f> corners;
    if (x1 > x0 && y1 > y0) {
        // Reflectance 2047 maps to 255 and larger values are capped there, so they cannot wrap in
        // the 8-bit cast; 1000 becomes 124. The window's ends are inclusive, hence the + 1 in both
        // sizes.
        cv::Mat image(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                image.at<uint8_t>(y - y0, x - x0) = static_cast<uint8_t>(
                    std::min(255.0, scan.getReflection(y, x) * 255.0 / 2047.0));
        // The pattern size counts inner corners, 7 by 5, which gives the 35 expected below. A
        // failed search can leave some corners behind, so the list is cleared in that case.
        if (cv::findChessboardCorners(image, cv::Size(7, 5), corners, cv::CALIB_CB_ADAPTIVE_THRESH))
            cv::cornerSubPix(image, corners, cv::Size(5, 5), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.01));
        else
            corners.clear();
    }
    for (const cv::Point2f& p : corners) {
        double best = 1e9;
        // Corners are relative to the cut-out window, so x0 and y0 are added back before comparing
        // with scan cells. If no target has a cell, the distance stays at 1e9 and the corner
        // counts as unmatched.
        for (const Found& f : found)
            if (f.cell)
                best = std::min(best, std::hypot(f.cell->first - (p.x + x0), f.cell->second - (p.y + y0)));
        worst = std::max(worst, best);
        matched += best <= 0.25;
    }
    c["corners"] = static_cast<int>(corners.size());
    c["matched"] = matched;
    // Null when there are no corners, because a 0 would read as perfect agreement.
    c["maxDifferenceCells"] = corners.empty() ? Json::Value() : Json::Value(worst);
    ok = corners.size() == 35 && matched == 35;
    return c;
}

} // namespace

// Gets a scan from the scene or the folder, hangs it below the project root and runs the
// registered command on it through a selection and a viewer. The targets are then read back from
// the object tree and, for a scene, compared with the known crossings.
int targetsDetectCommand(Context& ctx)
{
    const std::optional<std::string> sceneName = ctx.args.value("scene");
    const std::optional<std::string> stepText = ctx.args.value("step");
    const std::optional<int64_t> threads = ctx.args.integer("threads", 0, 256);
    const std::optional<std::string> noiseText = ctx.args.value("noise");
    const bool check = ctx.args.flag("crosscheck");
    const std::optional<std::string> folder = ctx.args.positional();
    ctx.args.done();
    // Equal flags mean that both sources were given or neither; exactly one is required.
    if (sceneName.has_value() == folder.has_value())
        throw UsageError("give a FOLDER or --scene targets");
    if (sceneName && *sceneName != "targets")
        throw UsageError("--scene takes 'targets', not '" + *sceneName + "'");
    if (folder && (stepText || noiseText || check))
        throw UsageError("--step, --noise and --crosscheck go with --scene");
    // Options that are not given keep the scene's defaults. The given numbers are scaled by a
    // thousandth, so --step 0.5 is stored as 0.0005.
    test::TargetSceneOptions options;
    if (stepText)
        options.step = parseNumber(*stepText, "--step", 0.1, 1.0) * 1e-3;
    if (noiseText)
        options.rangeNoise = parseNumber(*noiseText, "--noise", 0.0, 10.0) * 1e-3;
    // Descriptor 2 is standard error: progress is shown only when that is a terminal, not when it
    // is redirected.
    const bool progress = isatty(2);

    Json::Value& r = ctx.out.result();
    // The scene or the loaded scan is held out here so that it lasts beyond its branch, until the
    // results have been written.
    std::unique_ptr<test::TargetScene> scene;
    std::optional<RawScanLoad> load;
    std::optional<DefaultAppSettings> appSettings;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    if (sceneName) {
        // The default settings are made before the scene and stay in place until the command
        // returns.
        appSettings.emplace();
        if (progress)
            ctx.progress.setText(Kr_1_1::String(L"building the targets scene"));
        scene = std::make_unique<test::TargetScene>(options);
        object = scene->scan->object;
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scene->scan->scan.get());
    } else {
        RawLoadOptions o;
        o.showProgress = progress;
        load.emplace(ctx, *folder, o);
        if (load->result != 0)
            throw InputError("the raw scan did not load (result " + std::to_string(load->result) + ")");
        object = load->container;
        scan = load->scan;
    }
    // This follows both branches, so the scan's source and its settings are ready, and precedes
    // the command's run.
    if (threads)
        if (Kr_1_1::SmartPtr<Tz::AttrContainer> s = Tz::Models::getApplicationSettings())
            s->set<int32_t>(1002, static_cast<int32_t>(*threads));
    // Declared after the object so that it is undone first. It has to cover the evaluation, the
    // run and the reading of the targets.
    const ProjectScope project(object);

    // The command is looked up by name at run time, so it must have been registered under exactly
    // this text.
    Tz::CommandInterf* command = Tz::UIDispatcher::getCommand(Kr_1_1::String(L"Chessboard2:Detect"));
    if (!command)
        throw std::runtime_error("the command Chessboard2:Detect is not registered");
    Tz::StateContext state;
    state.setSelection({Kr_1_1::SmartPtr<Tz::Object>(object.get())});
    // The scan shown in a viewer, as the user sees it when choosing the command.
    state.setActiveViewer(Kr_1_1::SmartPtr<Tz::Viewer>(new Tz::Viewer(6, Kr_1_1::SmartPtr<Tz::Object>(object.get()))));
    // The command is asked first whether it can run on this selection and viewer; any other answer
    // than ACCESSIBLE stops here, before it is executed.
    const int accessibility = command->evaluate(state).first;
    if (accessibility != Tz::CommandInterf::ACCESSIBLE)
        throw std::runtime_error("Chessboard2:Detect cannot run on this scan (accessibility " +
                                 std::to_string(accessibility) + ")");
    // Drops events from building or loading the scan, so that the messages collected below belong
    // to this run.
    host::ui::clearEvents();
    const auto start = std::chrono::steady_clock::now();
    {
        // The block ends the progress display before the results are written. Its set-up and end
        // are part of the measured time.
        std::optional<BarProgress> shown;
        if (progress) {
            ctx.progress.setText(Kr_1_1::String(L"Chessboard2:Detect"));
            shown.emplace(ctx.progress);
        }
        command->execute(state);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Json::Value messages(Json::arrayValue);
    for (const host::ui::Event& e : host::ui::events())
        if (e.kind == "inform")
            messages.append(e.text.toUtf8());

    // Without a calibration the targets are still listed, but with null cells, and the cross-check
    // is left out.
    const Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib = scan->getCalib();
    const std::vector<Found> found = checkerboardsOf(*object, calib.get());
    Json::Value s(Json::objectValue);
    s["columns"] = static_cast<Json::Int64>(scan->sizeCols());
    s["rows"] = static_cast<Json::Int64>(scan->sizeRows());
    r["scan"] = s;
    Json::Value targets(Json::arrayValue);
    int matched = 0, falseTargets = 0;
    double maxCentre = 0.0, maxNormal = 0.0;
    bool within = true;
    // One flag per known crossing, to tell its first target from repeats; empty for a raw scan.
    std::vector<bool> seen(scene ? scene->crossings.size() : 0, false);
    for (const Found& f : found) {
        Json::Value t(Json::objectValue);
        t["centre"] = vec(f.centre);
        t["normal"] = vec(f.normal);
        t["deviation"] = f.deviation;
        if (f.cell) {
            Json::Value c(Json::arrayValue);
            c.append(f.cell->first);
            c.append(f.cell->second);
            t["cell"] = c;
        } else
            t["cell"] = Json::Value();
        t["truth"] = Json::Value();
        if (scene) {
            // Searches all crossings for the nearest. With no crossings the distance stays huge,
            // so index 0 is never used.
            size_t best = 0;
            double d = 1e300;
            for (size_t i = 0; i < scene->crossings.size(); ++i)
                if (const double e = (scene->crossings[i].centre - f.centre).length(); e < d)
                    d = e, best = i;
            // Closer than a quarter of the board's squares: that crossing.
            if (d < 0.01) {
                const auto& x = scene->crossings[best];
                // The absolute value lets opposite normals count as equal. The clamp keeps
                // rounding just above 1 from making acos return NaN. Only the detected normal is
                // divided by its length, so the scene's normals must have unit length.
                const double angle =
                    std::acos(std::clamp(std::fabs(x.normal.dot(f.normal)) / f.normal.length(), 0.0, 1.0)) * 180.0 / PI;
                // Distances are compared in millimetres, with more room beyond 6 m from the
                // origin: an error of 1.2 mm is accepted at 7 m but not at 5 m.
                const double tolerance = x.centre.length() > 6.0 ? 1.5 : 1.0;
                t["truth"] = static_cast<Json::UInt64>(best);
                t["centreErrorMm"] = d * 1000.0;
                t["normalErrorDeg"] = angle;
                maxCentre = std::max(maxCentre, d * 1000.0);
                maxNormal = std::max(maxNormal, angle);
                within = within && d * 1000.0 <= tolerance && angle <= 1.0;
                // Only the first target on a crossing is a match: two targets on the same one give
                // one matched and one false.
                matched += seen[best] ? 0 : 1;
                if (seen[best])
                    ++falseTargets;  // a second target on one crossing
                seen[best] = true;
            } else
                ++falseTargets;
        }
        targets.append(t);
    }
    r["targets"] = targets;
    r["messages"] = messages;
    // A message shown by the command makes the run fail, also for a raw scan, where nothing else
    // is judged.
    bool ok = messages.empty();
    if (scene) {
        Json::Value truth(Json::objectValue);
        const int count = static_cast<int>(scene->crossings.size());
        truth["count"] = count;
        truth["matched"] = matched;
        truth["missed"] = count - matched;
        truth["falseTargets"] = falseTargets;
        truth["maxCentreErrorMm"] = maxCentre;
        truth["maxNormalErrorDeg"] = maxNormal;
        truth["withinTolerance"] = within;
        r["truth"] = truth;
        // Every crossing must be found. False targets and the tolerance result are reported but do
        // not change the exit code.
        ok = ok && matched == count;
        // The flag starts as false and is set by the cross-check, so a requested check that finds
        // too few corners fails the run.
        if (check && calib) {
            bool checked = false;
            r["crossCheck"] = crossCheck(*scene, *calib, found, checked);
            ok = ok && checked;
        }
    }
    r["seconds"] = seconds;
    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << found.size() << " checkerboard targets in " << scan->sizeCols() << " x " << scan->sizeRows()
          << " cells in " << seconds << " s\n";
        for (const Json::Value& m : messages)
            o << "message: " << m.asString() << "\n";
        if (scene)
            o << "truth: " << matched << " of " << scene->crossings.size() << " crossings, " << falseTargets
              << " false; centre error up to " << maxCentre << " mm, normal up to " << maxNormal << " deg\n";
        // The member test comes first because indexing a missing name would add a null entry to
        // the result.
        if (r.isMember("crossCheck"))
            o << "cross-check: " << r["crossCheck"]["matched"].asInt() << " of " << r["crossCheck"]["corners"].asInt()
              << " OpenCV corners matched\n";
    }
    // A run that finished with a poor outcome still reports its figures and ends with the
    // job-failed code; bad arguments and a scan that cannot be used throw instead.
    return ok ? EXIT_OK : EXIT_JOB_FAILED;
}

// Builds a sphere scene, runs the correction on it and judges the fitted radius afterwards against
// the known one.
int sphereCorrectCommand(Context& ctx)
{
    const std::optional<std::string> sceneName = ctx.args.value("scene");
    const std::optional<std::string> distance = ctx.args.value("distance");
    const std::optional<std::string> radius = ctx.args.value("radius");
    const std::optional<std::string> smear = ctx.args.value("smear");
    const std::optional<int64_t> passes = ctx.args.integer("passes", 1, 10);
    ctx.args.done();
    if (!sceneName || *sceneName != "sphere")
        throw UsageError("give --scene sphere");
    // Radius and distance are judged together once both are known, defaults included. With a half
    // width of 1.5 degrees their ratio may reach about 0.0209, so at distance 5 the largest radius
    // is about 0.105.
    test::SphereSceneOptions o;
    if (distance)
        o.distance = parseNumber(*distance, "--distance", 1.0, 7.5);
    if (radius)
        o.radius = parseNumber(*radius, "--radius", 0.02, 0.3);
    if (smear)
        o.smear = parseNumber(*smear, "--smear", 1.0, 40.0);
    // The sphere must lie inside the +-1.5 degree sector.
    if (o.radius / o.distance > 0.8 * std::tan(o.halfWidth))
        throw UsageError("the sphere does not fit into the scene's +-1.5 degrees: a smaller --radius or a larger "
                         "--distance");
    // Settings, scene and project scope are made in this order and go in reverse, so the object
    // leaves the project while its scene still exists.
    const DefaultAppSettings settings;
    test::SphereScene scene(o);
    const Kr_1_1::SmartPtr<Tz::PtSetObject> object = scene.scan->object;
    const ProjectScope project(object);
    const test::SphereCorrectionRun run = test::runSphereCorrection(scene, passes ? static_cast<int>(*passes) : 2);
    // Without a registered correction there are no figures to report, so this is an error and not
    // a failed result.
    if (!run.registered)
        throw std::runtime_error("no sphere correction is registered for the scan's class");
    // One helper for both fits keeps the before and after entries alike in their fields.
    const auto summary = [](const test::SphereFitSummary& s) {
        Json::Value v(Json::objectValue);
        v["radius"] = s.radius;
        v["radiusBiasMm"] = s.radiusBiasMm;
        v["centreErrorMm"] = s.centreErrorMm;
        v["rmsMm"] = s.rmsMm;
        v["points"] = s.points;
        return v;
    };
    Json::Value& r = ctx.out.result();
    r["resultCode"] = run.resultCode;
    r["selected"] = run.selected;
    r["corrected"] = run.corrected;
    r["deleted"] = run.deleted;
    r["passes"] = run.passes;
    r["before"] = summary(run.before);
    r["after"] = summary(run.after);
    Json::Value truth(Json::objectValue);
    truth["centre"] = vec(scene.centre);
    truth["radius"] = scene.radius;
    // The same 0.05 stands in the pass condition and in the printed text; change all three
    // together.
    truth["toleranceMm"] = 0.05;
    r["truth"] = truth;
    // The bias must be strictly below the tolerance in either direction: -0.04 passes, 0.05 does
    // not. The fit before the correction is reported but not judged.
    const bool ok = run.resultCode == 0 && run.after.ok && std::fabs(run.after.radiusBiasMm) < 0.05;
    if (!ctx.out.json())
        ctx.out.text() << "result " << run.resultCode << ": " << run.selected << " selected, " << run.corrected
                       << " corrected, " << run.deleted << " deleted in " << run.passes << " passes\n"
                       << "radius bias " << run.before.radiusBiasMm << " mm before, " << run.after.radiusBiasMm
                       << " mm after (tolerance 0.05 mm)\n";
    return ok ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
