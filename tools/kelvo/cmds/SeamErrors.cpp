// seam-errors: the seam-line error map of a raw scan or of a synthetic scan of known geometry
// whose stored angular calibration is off by a known amount.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/BarProgress.h"
#include "kelvo/cmds/RawScanLoad.h"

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
namespace {

constexpr int64_t MAX_CELLS = int64_t(1) << 26;

std::pair<int, int> parseSize(const std::string& text)
{
    const size_t x = text.find('x');
    int columns = 0, rows = 0;
    try {
        size_t used = 0;
        if (x == std::string::npos)
            throw std::invalid_argument("no x");
        columns = std::stoi(text.substr(0, x), &used);
        if (used != x)
            throw std::invalid_argument("columns");
        rows = std::stoi(text.substr(x + 1), &used);
        if (used != text.size() - x - 1)
            throw std::invalid_argument("rows");
    } catch (const std::exception&) {
        throw UsageError("--size takes CxR, e.g. 720x300");
    }
    if (columns < 64 || columns % 2 != 0 || rows < 32)
        throw UsageError("--size: an even column count of at least 64 and at least 32 rows");
    if (int64_t(columns) * rows > MAX_CELLS)
        throw UsageError("--size: at most " + std::to_string(MAX_CELLS) + " cells");
    return {columns, rows};
}

double parseDouble(const std::string& text, const std::string& what)
{
    size_t used = 0;
    double v = 0.0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw UsageError(what + " takes a number, not '" + text + "'");
    return v;
}

// NAME=VALUE,... by the settings' attribute names, typed as the attribute is.
void applySettings(Tz::AttrContainer& settings, const std::string& list)
{
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t end = std::min(list.find(',', pos), list.size());
        const std::string item = list.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("--set takes NAME=VALUE,... (not '" + item + "')");
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        const uint32_t index = settings.getFieldToken(Kr_1_1::String(name));
        Tz::Attribute* a = index == Tz::AttrContainer::NO_INDEX ? nullptr : settings.getAttribute(index);
        if (!a)
            throw UsageError("--set: no seam-line setting '" + name + "'");
        bool ok = false;
        switch (a->getTypeCode()) {
        case Tz::ATTR_INT32: {
            const double v = parseDouble(value, "--set " + name);
            if (v != std::trunc(v) || v < INT32_MIN || v > INT32_MAX)
                throw UsageError("--set " + name + " takes an integer");
            ok = settings.set<int32_t>(index, static_cast<int32_t>(v));
            break;
        }
        case Tz::ATTR_DOUBLE:
            ok = settings.set<double>(index, parseDouble(value, "--set " + name));
            break;
        case Tz::ATTR_BOOL:
            if (value != "0" && value != "1" && value != "true" && value != "false")
                throw UsageError("--set " + name + " takes 0, 1, true or false");
            ok = settings.set<bool>(index, value == "1" || value == "true");
            break;
        default:
            throw UsageError("--set: '" + name + "' is not a number or switch");
        }
        if (!ok)
            throw std::runtime_error("--set " + name + " was refused");
        if (end == list.size())
            break;
    }
}

} // namespace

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
    const bool progress = ctx.args.flag("progress") || isatty(2);
    const std::optional<std::string> folder = ctx.args.positional();
    ctx.args.done();
    if (synthetic == folder.has_value())
        throw UsageError("give a FOLDER or --synthetic");
    if (!synthetic && (size || dof || delta || seed))
        throw UsageError("--size, --dof, --delta and --seed go with --synthetic");
    if (mapPath && mapPath->empty())
        throw UsageError("--map takes a FILE");
    std::optional<double> value;
    if (valueText)
        value = parseDouble(*valueText, "--value");
    test::SyntheticScanOptions options;
    if (synthetic) {
        if (size)
            std::tie(options.columns, options.rows) = parseSize(*size);
        options.dof = dof ? static_cast<int>(*dof) : 0;
        options.delta = delta ? parseDouble(*delta, "--delta") : 0.0;
        if (!std::isfinite(options.delta) || std::fabs(options.delta) > 0.01)
            throw UsageError("--delta takes a number within +-0.01 (rad)");
        options.seed = seed ? static_cast<uint64_t>(*seed) : 1;
    }
    if (value && !std::isfinite(*value))
        throw UsageError("--value takes a finite number");

    Kr_1_1::SmartPtr<Tz::SeamLineBasedAngularCompensationSettings> settings(
        new Tz::SeamLineBasedAngularCompensationSettings());
    settings->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    for (const std::string& s : sets)
        applySettings(*settings, s);

    Json::Value& r = ctx.out.result();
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
        if (load->result != 0)
            throw std::runtime_error("the raw scan did not load (result " + std::to_string(load->result) + ")");
        scan = load->scan;
        r["source"] = *folder;
    }
    const Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib = scan->getCalib();
    if (!calib)
        throw std::runtime_error("the scan has no angular calibration");
    const double v = value ? *value : calib->getScan2DataAngles()[Tz::Scan2DataAnglesDataAccess::MirrorAngleOffset];

    std::optional<Tz::SeamLineBasedAngularCompensation> comp;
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
        std::optional<BarProgress> shown;
        if (progress) {
            ctx.progress.setText(Kr_1_1::String(L"seam-line errors"));
            shown.emplace(ctx.progress);
        }
        map = comp->getErrors(v, !all, uncovered);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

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
    r["meanAbs"] = abs.empty() ? 0.0 : sum / static_cast<double>(abs.size());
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
    if (mapPath) {
        std::ofstream f(*mapPath);
        for (const auto& [cell, e] : map)
            f << cell.first << "," << cell.second << "," << e.first << "\n";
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
    if (map.empty())
        throw std::runtime_error("no seam-line cells to judge: the scan's halves do not meet at a seam, "
                                 "or the settings leave no points");
    return EXIT_OK;
}

} // namespace kelvo::cli
