// seam-line: the seam-line self-calibration of a raw scan as the host runs it after a raw load,
// or of the synthetic seam room recorded as a raw scan, with its record and log.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"
#include "kelvo/cmds/SeamSettings.h"
#include "kelvo/cmds/TemporaryFolder.h"

#include "calib/angles/Scan2DataCalib.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/SyntheticScan.h"
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "host/model/AllocMain.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/StateContext.h"
#include "host/model/RootObject.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"

#include <chrono>
#include <filesystem>
#include <cmath>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvo::cli {
namespace {

using Settings = Tz::SeamLineBasedAngularCompensationSettings;
using Vec3 = Kr_1_1::Vec3d<double>;
using Vec4 = Kr_1_1::Vec4d<double>;
namespace fs = std::filesystem;

// The scene's truth without its points.
test::SyntheticScanOptions withoutPoints(test::SyntheticScanOptions o)
{
    o.load = false;
    return o;
}

Json::Value vec(const Vec4& v)
{
    Json::Value a(Json::arrayValue);
    for (size_t i = 0; i < 4; ++i)
        a.append(v[i]);
    return a;
}

// Three negative numbers together mean that there are no statistics, and they become null. One or
// two negative ones are not enough: (-1, -1, -1) gives null, while (-1, 0.2, 5) is reported as it
// stands.
Json::Value stats(const Vec3& v)
{
    if (v[0] < 0.0 && v[1] < 0.0 && v[2] < 0.0)
        return Json::Value(Json::nullValue);
    Json::Value o(Json::objectValue);
    o["mean"] = v[0];
    o["median"] = v[1];
    o["count"] = v[2];
    return o;
}

// The parameters are numbered 0, 1, 2 and 4, but the angle vectors have four slots without a gap,
// so parameter 4 is found in slot 3.
unsigned vecIndex(int axis) { return axis == 4 ? 3u : static_cast<unsigned>(axis); }

} // namespace

// The analysis is not called directly. The command puts its settings into the application
// settings, lets the raw load start the run, and then reads the outcome from the correction record
// on the scan and from the log. A synthetic run goes the same way after being recorded to disk.
int seamLineCommand(Context& ctx)
{
    const bool synthetic = ctx.args.flag("synthetic");
    const std::optional<std::string> size = ctx.args.value("size");
    const std::optional<int64_t> dof = ctx.args.integer("dof", 0, 4);
    const std::optional<std::string> delta = ctx.args.value("delta");
    const std::optional<int64_t> seed = ctx.args.integer("seed", 0, INT64_MAX);
    const std::optional<std::string> keep = ctx.args.value("keep");
    const std::optional<int64_t> axisArg = ctx.args.integer("axis", 0, 4);
    const bool initialRegistration = ctx.args.flag("initial-registration");
    const std::vector<std::string> sets = ctx.args.values("set");
    const std::optional<int64_t> threads = ctx.args.integer("threads", 1, 256);
    const bool progress = ctx.args.flag("progress") || isatty(2);
    const std::optional<std::string> folder = ctx.args.positional();
    ctx.args.done();
    if (synthetic == folder.has_value())
        throw UsageError("give a FOLDER or --synthetic");
    // Presence alone counts, so even a value equal to the default is refused together with a
    // folder.
    if (!synthetic && (size || dof || delta || seed || keep))
        throw UsageError("--size, --dof, --delta, --seed and --keep go with --synthetic");
    if (keep && keep->empty())
        throw UsageError("--keep needs a folder name");
    const int axis = axisArg ? static_cast<int>(*axisArg) : 0;
    // The range check above lets 3 through because it lies between 0 and 4, so it has to be
    // refused separately. The same holds for --dof below.
    if (axis == 3)
        throw UsageError("--axis takes 0, 1, 2 or 4");
    if (dof && *dof == 3)
        throw UsageError("--dof takes 0, 1, 2 or 4");
    test::SyntheticScanOptions options;
    if (synthetic) {
        std::tie(options.columns, options.rows) = parseSeamSize(size.value_or("1800x750"));
        // Without --dof the scene is put off in the very parameter that --axis selects, so that
        // the estimate can be compared with the truth.
        options.dof = dof ? static_cast<int>(*dof) : axis;
        options.delta = delta ? parseNumber(*delta, "--delta") : 0.0005;
        // The finite test catches NaN, which the range comparison alone would let pass.
        if (!std::isfinite(options.delta) || std::fabs(options.delta) > 0.01)
            throw UsageError("--delta takes a number within +-0.01 (rad)");
        options.seed = seed ? static_cast<uint64_t>(*seed) : 1;
    }

    // The settings of the run: field 14 of revision 1 with the analysis enabled.
    Kr_1_1::SmartPtr<Settings> settings(new Settings());
    // The order matters: defaults first, then the values this command needs, then the --set lists.
    // A list can therefore override any of them, including the axis and the enabled switch.
    settings->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    settings->set<int32_t>(Settings::SETTINGS_REVISION, Tz::SeamLineBasedAngularCompensation::algorithmRevision);
    settings->set<bool>(Settings::ANALYSIS_ENABLED, true);
    settings->set<int32_t>(1, axis);
    settings->set<bool>(17, initialRegistration);
    for (const std::string& s : sets)
        applySeamSettings(*settings, s);
    // Read back from the settings because --set may have changed it after --axis. The scene's
    // parameter was chosen earlier and does not follow such a change.
    const int usedAxis = settings->getAttrValue<int32_t>(1);

    Json::Value& r = ctx.out.result();
    // Marks the log's position before the run, so that the searches below see only records added
    // since.
    const uint64_t logStart = host::lastLogSeq();
    // Declared before the load: the recording goes after the scan loaded from it.
    std::optional<TemporaryFolder> temporary;
    std::string recorded;
    std::optional<RawScanLoad> load;
    std::unique_ptr<test::SyntheticScan> scene;
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    Kr_1_1::SmartPtr<Tz::SeamLineCorrectionField> field;
    int runResult = 24;
    bool accepted = false;
    // The model context the load's start reads: a state context, the analysis not disabled.
    const Kr_1_1::SmartPtr<Tz::ModelContext> context = Tz::Models::context(-1);
    // A missing model context is tolerated. An existing state context is kept, and one is created
    // only where there is none.
    if (context) {
        context->seamLineAnalysisDisabled = false;
        if (!context->getStateContext())
            context->setStateContext(Kr_1_1::SmartPtr<Tz::StateContext>(new Tz::StateContext()));
    }
    // The seam room recorded as a raw scan folder: kept as DIR, or in a temporary folder that
    // goes with the command.
    if (synthetic) {
        // This scene only answers for the true value; the points are produced by writeRawFolder
        // below. Both get the same options, so the truth belongs to the recording.
        scene = std::make_unique<test::SyntheticScan>(withoutPoints(options));
        if (keep) {
            // Made absolute so that a bare name has a parent to check: with "room" the parent is
            // the current folder. Both checks come before recording, so an unsuitable target is
            // refused before anything is written.
            const fs::path dir = fs::absolute(*keep).lexically_normal();
            if (fs::exists(dir))
                throw InputError(dir.string() + " exists: --keep records only into a new folder");
            if (!fs::is_directory(dir.parent_path()))
                throw InputError(dir.parent_path().string() + " is no folder to record into");
            recorded = dir.string();
        } else {
            temporary.emplace("kelvo-seam-line");
            // The recording goes into a subfolder of the temporary folder, and the path is only
            // named here.
            recorded = (temporary->path() / "scan").string();
        }
        if (progress)
            ctx.progress.setText(Kr_1_1::String(L"recording the synthetic scan"));
        test::SyntheticScan::writeRawFolder(recorded, options);
    }
    // Started after the recording, so the reported seconds cover the load with its analysis and
    // the reading of the outcome, but not the making of the synthetic scan.
    const auto started = std::chrono::steady_clock::now();
    {
        RawLoadOptions o;
        o.threads = threads;
        o.showProgress = progress;
        // The application settings receive a duplicate, so the settings object here remains this
        // function's own and can be read for the tolerance later. The lambda holds a reference to
        // it and must not be called after this function has returned.
        o.adjustSettings = [&settings](Tz::AttrContainer& app) {
            app.setField(Tz::AppInterface::SEAM_LINE_SETTINGS_FIELD, settings->duplicate(Kr_1_1::CREATE_DEFAULT),
                         Settings::Class()->getName());
        };
        // The scan object is put under the current root before its data is loaded. Without a root
        // this step is skipped.
        o.beforeLoad = [](Tz::PtSetObject& object) {
            if (const Kr_1_1::SmartPtr<Tz::RootObject> root = Tz::Models::theRoot())
                root->addChild(Kr_1_1::SmartPtr<Tz::Object>(&object), 0);
        };
        load.emplace(ctx, synthetic ? recorded : *folder, o);
        r["source"] = synthetic ? std::string("synthetic") : *folder;
        r["recording"] = keep ? Json::Value(recorded) : Json::Value(Json::nullValue);
        // The load's own result is reported and does not end the command. The exit code rests on
        // the seam-line outcome instead.
        r["loadResult"] = load->result;
        scan = load->scan;
        {
            // The hold covers the access to the scan's parameters and ends with this block. Since
            // field is a duplicate, the later reads of it need no hold.
            Tz::AllocMain hold(true);
            const auto param = scan->getScannerParam();
            const Tz::AttrContainer* stored =
                param ? param->getContainer(Tz::ScannerParam::SEAM_LINE_CORRECTION_FIELD) : nullptr;
            // The class is checked before the static cast, which would not notice a container of
            // another type. If the check fails, field stays null and the results below fall back
            // to null, zero or false.
            if (stored && stored->getClassType() && stored->getClassType()->isDerivedFrom(Tz::SeamLineCorrectionField::Class()))
                field = static_cast<Tz::SeamLineCorrectionField*>(stored->duplicate(Kr_1_1::CREATE_DEFAULT));
        }
        if (field && field->getAttrValue<bool>(9))
            accepted = true;
        // The run's code as the command's log shows it.
        runResult = field && field->getAttr<Vec4>(8) ? 0 : 24;
        for (const host::LogRecord& rec : host::logRecordsSince(logStart)) {
            const std::wstring t = rec.text.wstr();
            const std::wstring code = L"Error doing seam line correction. Return code: ";
            // A match at position 0 means that the text begins with the phrase. The rest is then
            // read as the number, so a text ending in "Return code: 7" gives 7.
            if (t.rfind(code, 0) == 0)
                runResult = std::stoi(t.substr(code.size()));
            else if (t.rfind(L"Error during angular compensation: ", 0) == 0)
                runResult = -1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const unsigned k = vecIndex(usedAxis);
    r["runResult"] = runResult;
    r["axis"] = usedAxis;
    // Tests whether the field exists and has the attribute set, so that the reads after it are
    // made only when there is a value.
    const auto attr = [&field](uint32_t i) { return field && field->getAttr<Vec4>(i); };
    r["startAngles"] = attr(7) ? vec(field->getAttrValue<Vec4>(7)) : Json::Value(Json::nullValue);
    r["correctedAngles"] = attr(8) ? vec(field->getAttrValue<Vec4>(8)) : Json::Value(Json::nullValue);
    const bool hasEstimate = attr(8), hasStart = attr(7);
    const double estimate = hasEstimate ? field->getAttrValue<Vec4>(8)[k] : 0.0;
    const double start = hasStart ? field->getAttrValue<Vec4>(7)[k] : 0.0;
    // The number 0.0 set above is only a filler when there is no estimate. The output shows null
    // in that case, so it cannot be mistaken for a real zero.
    r["estimate"] = hasEstimate ? Json::Value(estimate) : Json::Value(Json::nullValue);
    r["change"] = hasEstimate && hasStart ? Json::Value(estimate - start) : Json::Value(Json::nullValue);
    r["accepted"] = accepted;
    bool applied = false;
    if (hasEstimate) {
        Tz::AllocMain hold(true);
        // Here the calibration is indexed by the parameter number itself and not by k: parameter 4
        // is entry 4 here but slot 3 of the vectors. The comparison is exact, so the estimate
        // counts as applied only if the calibration holds the identical double.
        if (const Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib = scan->getCalib())
            applied = calib->getScan2DataAngles()[Tz::Scan2DataAnglesDataAccess::DegreesOfFreedom(usedAxis)] == estimate;
    }
    r["applied"] = applied;
    Json::Value ir(Json::objectValue);
    ir["applied"] = field ? field->getAttrValue<bool>(11) : false;
    ir["angle"] = field ? field->getAttrValue<double>(10) : 0.0;
    r["initialRegistration"] = ir;
    // The lists run in parallel, with index i describing the same candidate in each of them.
    // Without a field they are empty.
    const std::vector<Vec4> angles = field ? field->getAttrValue<std::vector<Vec4>>(6) : std::vector<Vec4>{};
    const std::vector<Vec3> combined = field ? field->getAttrValue<std::vector<Vec3>>(5) : std::vector<Vec3>{};
    const std::vector<Vec3> line0 = field ? field->getAttrValue<std::vector<Vec3>>(3) : std::vector<Vec3>{};
    const std::vector<Vec3> line1 = field ? field->getAttrValue<std::vector<Vec3>>(4) : std::vector<Vec3>{};
    // A list shorter than the angles gives null for the missing places instead of reading past its
    // end.
    const auto at = [](const std::vector<Vec3>& l, size_t i) { return i < l.size() ? stats(l[i]) : Json::Value(Json::nullValue); };
    // The entries at index 0 are reported as the best, which relies on the record keeping its best
    // candidate first.
    Json::Value best(Json::objectValue);
    best["combined"] = at(combined, 0);
    best["seamLine0"] = at(line0, 0);
    best["seamLine1"] = at(line1, 0);
    r["best"] = best;
    Json::Value candidates(Json::arrayValue);
    for (size_t i = 0; i < angles.size(); ++i) {
        Json::Value c(Json::objectValue);
        c["angles"] = vec(angles[i]);
        c["combined"] = at(combined, i);
        c["seamLine0"] = at(line0, i);
        c["seamLine1"] = at(line1, i);
        candidates.append(c);
    }
    r["candidates"] = candidates;
    Json::Value log(Json::arrayValue);
    // The log is read again, now filtered by source. The search for the run's code looked at
    // records from all sources.
    for (const host::LogRecord& rec : host::logRecordsSince(logStart)) {
        if (rec.source.wstr() != L"SeamLineBasedAngularCompensation")
            continue;
        Json::Value e(Json::objectValue);
        e["level"] = rec.level;
        e["function"] = rec.function.isNull() ? Json::Value(Json::nullValue) : Json::Value(rec.function.toUtf8());
        e["text"] = rec.text.toUtf8();
        log.append(e);
    }
    r["log"] = log;
    r["seconds"] = seconds;
    bool within = false;
    if (scene) {
        Json::Value t(Json::objectValue);
        t["dof"] = options.dof;
        t["value"] = scene->trueValue();
        t["delta"] = options.delta;
        r["truth"] = t;
        // The tolerance is twice attribute 2 of the settings, after any --set. If that were
        // 0.0001, an estimate off by 0.00015 would be within 0.0002, and one off by exactly 0.0002
        // would normally still count.
        const double tolerance = 2.0 * settings->getAttrValue<double>(2);
        // An estimate of one parameter says nothing about an offset in another. If they differ,
        // the error is null and the run does not count as within tolerance.
        const bool sameDof = options.dof == usedAxis;
        r["error"] = hasEstimate && sameDof ? Json::Value(estimate - scene->trueValue()) : Json::Value(Json::nullValue);
        r["tolerance"] = tolerance;
        within = hasEstimate && sameDof && std::fabs(estimate - scene->trueValue()) <= tolerance;
        r["withinTolerance"] = within;
    }
    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << "source " << r["source"].asString() << ", parameter " << usedAxis << ": run result " << runResult;
        if (hasEstimate)
            o << ", " << start << " -> " << estimate;
        o << (accepted ? ", accepted" : ", not accepted") << (applied ? ", applied" : "") << " in " << seconds << " s\n";
        if (scene)
            o << "truth " << scene->trueValue() << (within ? ", within " : ", not within ") << r["tolerance"].asDouble()
              << "\n";
        for (const Json::Value& e : log)
            o << "  [" << e["level"].asInt() << "] " << e["text"].asString() << "\n";
    }
    // Success takes more than a run without an error: the correction must be accepted and found in
    // the scan's calibration. A synthetic run must also come close enough to the truth, while a
    // folder has no truth to compare with.
    const bool ok = runResult == 0 && accepted && applied && (!synthetic || within);
    return ok ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
