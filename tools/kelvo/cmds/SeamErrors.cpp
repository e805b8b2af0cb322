// seam-errors: the seam-line error map of a raw scan or of a synthetic scan of known geometry
// whose stored angular calibration is off by a known amount.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/BarProgress.h"
#include "kelvo/cmds/RawScanLoad.h"
#include "kelvo/cmds/SeamSettings.h"

#include "calib/angles/Scan2DataCalib.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/SyntheticScan.h"
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "host/base/Exceptions.h"
#include "host/model/Attribute.h"
#include "host/scanner/AppSettings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvo::cli {

// A folder or a synthetic scene both end in the same scan pointer, and everything after that is
// common to the two. Option errors are raised before any scan is built or loaded, except for
// seam-line settings that the analysis itself refuses.
int seamErrorsCommand(Context& ctx)
{
    const bool synthetic = ctx.args.flag("synthetic");
    const std::optional<std::string> size = ctx.args.value("size");
    const std::optional<int64_t> dof = ctx.args.integer("dof", 0, 4);
    const std::optional<std::string> delta = ctx.args.value("delta");
    const std::optional<int64_t> seed = ctx.args.integer("seed", 0, INT64_MAX);
    const std::optional<std::string> valueText = ctx.args.value("value");
    const bool all = ctx.args.flag("all");
    const std::optional<std::string> mapPath = ctx.args.value("map");
    const std::vector<std::string> sets = ctx.args.values("set");
    // Progress is also shown without the flag when standard error is a terminal.
    const bool progress = ctx.args.flag("progress") || isatty(2);
    const std::optional<std::string> folder = ctx.args.positional();
    ctx.args.done();
    // The two sides are equal both when a folder comes with --synthetic and when neither is given,
    // so one comparison refuses both cases.
    if (synthetic == folder.has_value())
        throw UsageError("give a FOLDER or --synthetic");
    // The optionals are tested for presence and not for value, so --dof 0 together with a folder
    // is refused as well.
    if (!synthetic && (size || dof || delta || seed))
        throw UsageError("--size, --dof, --delta and --seed go with --synthetic");
    if (mapPath && mapPath->empty())
        throw UsageError("--map takes a FILE");
    std::optional<double> value;
    if (valueText)
        value = parseNumber(*valueText, "--value");
    // Without --size the scene keeps the column and row counts that the options type starts with.
    // The other fields are filled in below: parameter 0, no offset and seed 1 unless given.
    test::SyntheticScanOptions options;
    if (synthetic) {
        if (size)
            std::tie(options.columns, options.rows) = parseSeamSize(*size);
        options.dof = dof ? static_cast<int>(*dof) : 0;
        options.delta = delta ? parseNumber(*delta, "--delta") : 0.0;
        // The finite test is needed besides the range test, because a NaN compares false with 0.01
        // and would pass. An offset of exactly 0.01 is accepted and 0.02 is not.
        if (!std::isfinite(options.delta) || std::fabs(options.delta) > 0.01)
            throw UsageError("--delta takes a number within +-0.01 (rad)");
        options.seed = seed ? static_cast<uint64_t>(*seed) : 1;
    }
    if (value && !std::isfinite(*value))
        throw UsageError("--value takes a finite number");

    Kr_1_1::SmartPtr<Tz::SeamLineBasedAngularCompensationSettings> settings(
        new Tz::SeamLineBasedAngularCompensationSettings());
    // The defaults must be in place before the --set lists are applied over them. The lists run in
    // command-line order, so a later value for the same name wins.
    settings->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    for (const std::string& s : sets)
        applySeamSettings(*settings, s);

    Json::Value& r = ctx.out.result();
    // The scene and the load are declared outside the branches so that whichever one supplied the
    // scan lives until the function ends.
    std::unique_ptr<test::SyntheticScan> scene;
    std::optional<RawScanLoad> load;
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    std::optional<DefaultAppSettings> appSettings;
    if (synthetic) {
        appSettings.emplace();
        if (progress)
            ctx.progress.setText(Kr_1_1::String(L"building the synthetic scan"));
        scene = std::make_unique<test::SyntheticScan>(options);
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scene->scan.get());
        r["source"] = "synthetic";
    } else {
        RawLoadOptions o;
        o.showProgress = progress;
        // The analysis is this command's job: the load's own start of it stays off (the
        // default settings have it off).
        load.emplace(ctx, *folder, o);
        // A nonzero load result ends the command here, so the calibration and the analysis below
        // work on a loaded scan.
        if (load->result != 0)
            throw std::runtime_error("the raw scan did not load (result " + std::to_string(load->result) + ")");
        scan = load->scan;
        r["source"] = *folder;
    }
    const Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib = scan->getCalib();
    if (!calib)
        throw std::runtime_error("the scan has no angular calibration");
    // Without --value the map is computed at the stored mirror angle offset and shows the errors
    // of the calibration as it stands. With --value it shows what the errors would be at that
    // offset. This is parameter 0 whatever --dof says.
    const double v = value ? *value : calib->getScan2DataAngles()[Tz::Scan2DataAnglesDataAccess::MirrorAngleOffset];

    std::optional<Tz::SeamLineBasedAngularCompensation> comp;
    // The analysis checks its settings on construction. Its refusal is turned into a usage error
    // because the values can come from --set.
    try {
        comp.emplace(scan, Kr_1_1::SmartPtr<const Tz::SeamLineBasedAngularCompensationSettings>(settings.get()), nullptr,
                     nullptr);
    } catch (const Tz::InternalErrorException& e) {
        throw UsageError("the seam-line settings are refused: " + e.getMessage().toUtf8());
    }
    std::vector<std::pair<int, int>> uncovered;
    Tz::SeamLineBasedAngularCompensation::ErrorMap map;
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner scope ends the progress display before any result is written.
        std::optional<BarProgress> shown;
        if (progress) {
            ctx.progress.setText(Kr_1_1::String(L"seam-line errors"));
            shown.emplace(ctx.progress);
        }
        // The second argument asks for filtering, so --all turns it off. Cells without coverage
        // come back separately in uncovered and take no part in the statistics.
        map = comp->getErrors(v, !all, uncovered);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The statistics use magnitudes, so errors of opposite sign do not cancel out. Sorting then
    // gives the median by index and the maximum as the last element.
    std::vector<double> abs;
    abs.reserve(map.size());
    double sum = 0.0;
    for (const auto& [cell, e] : map) {
        abs.push_back(std::fabs(e.first));
        sum += abs.back();
    }
    std::sort(abs.begin(), abs.end());
    r["value"] = v;
    r["filtered"] = !all;
    r["cells"] = static_cast<Json::UInt64>(map.size());
    r["uncovered"] = static_cast<Json::UInt64>(uncovered.size());
    // An empty map gives zeros here and below, which avoids dividing by zero and reading from an
    // empty vector.
    r["meanAbs"] = abs.empty() ? 0.0 : sum / static_cast<double>(abs.size());
    // With an even count this is the upper of the two middle values: for 1, 2, 3, 4 the index is 4
    // / 2 = 2 and the result is 3, not 2.5.
    r["medianAbs"] = abs.empty() ? 0.0 : abs[abs.size() / 2];
    r["maxAbs"] = abs.empty() ? 0.0 : abs.back();
    r["seconds"] = seconds;
    if (scene) {
        Json::Value t(Json::objectValue);
        t["dof"] = options.dof;
        t["value"] = scene->trueValue();
        t["stored"] = scene->storedValue();
        t["delta"] = options.delta;
        r["truth"] = t;
    }
    // Each line holds the two cell indices and the signed error, unlike the magnitudes used above.
    // The second number of the map's value is not written.
    if (mapPath) {
        std::ofstream f(*mapPath);
        for (const auto& [cell, e] : map)
            f << cell.first << "," << cell.second << "," << e.first << "\n";
        // One check covers opening and writing, since a stream that failed to open stays failed
        // through the flush.
        if (!f.flush())
            throw std::runtime_error("cannot write " + *mapPath);
    }
    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << "source " << r["source"].asString() << ", parameter 0 = " << v << (all ? ", all points" : ", filtered")
          << "\n"
          << map.size() << " cells, " << uncovered.size() << " uncovered; |error| mean " << r["meanAbs"].asDouble()
          << ", median " << r["medianAbs"].asDouble() << ", max " << r["maxAbs"].asDouble() << " in " << seconds
          << " s\n";
        if (scene)
            o << "truth: parameter " << options.dof << " is " << scene->trueValue() << ", stored "
              << scene->storedValue() << "\n";
    }
    // Tested last on purpose of order: the result fields and the map file are already written when
    // this error is raised, so the zeros in them mean that there was nothing to measure.
    if (map.empty())
        throw std::runtime_error("no seam-line cells to judge: the scan's halves do not meet at a seam, "
                                 "or the settings leave no points");
    return EXIT_OK;
}

} // namespace kelvo::cli
