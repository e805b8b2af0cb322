// filter: a raw scan folder loaded as raw-load loads it (without the filters of a first load),
// then one window filter run over the whole scan.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "filters/WindowFilters.h"
#include "core/Results.h"
#include "host/model/Models.h"
#include "host/model/ProgressBarCancelInfo.h"
#include "host/scanner/AppSettings.h"
#include "host/services/IProgress.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::cli {
namespace {

constexpr double RECORDING_RATE = 976562.5;

// Passes the filter's progress on to the frame's (TBB workers report from their own threads;
// the frame's progress is thread-safe).
class FilterProgress : public IProgress {
public:
    explicit FilterProgress(IProgress& frame) : frame_(frame) {}
    void setProgress(double fraction) override { frame_.setProgress(fraction); }
    void advance(double delta) override { frame_.advance(delta); }
    double getProgress() const override { return frame_.getProgress(); }
    void setText(const Kr_1_1::String& text) override { frame_.setText(text); }
    Kr_1_1::String getText() const override { return frame_.getText(); }

private:
    IProgress& frame_;
};

std::string shortText(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// option names the option and its value, e.g. "stray FRAC".
double number(const std::string& option, const std::string& text, double min, double max)
{
    double v = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(v) || v < min || v > max)
        throw UsageError("--" + option + " takes a number from " + shortText(min) + " to " + shortText(max) +
                         ", not '" + text + "'");
    return v;
}

int whole(const std::string& option, const std::string& text, int64_t min, int64_t max)
{
    const auto v = parseInteger(text, min, max);
    if (!v)
        throw UsageError("--" + option + " takes a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + text + "'");
    return static_cast<int>(*v);
}

struct Chosen {
    std::string name;
    std::string text;  // the name and parameters for the text output
    Json::Value parameters{Json::objectValue};
    Kr_1_1::SmartPtr<Tz::Kelvo::FilterBlock> filter;
};

// The one filter the options name; refuses none or two.
Chosen chooseFilter(const std::optional<std::vector<std::string>>& dark,
                    const std::optional<std::vector<std::string>>& zone,
                    const std::optional<std::vector<std::string>>& stray,
                    const std::optional<std::vector<std::string>>& directions, unsigned threads)
{
    const int given = int(dark.has_value()) + int(zone.has_value()) + int(stray.has_value()) +
                      int(directions.has_value());
    if (given != 1)
        throw UsageError(given == 0 ? "name a filter: --dark, --zone, --stray or --stray-directions"
                                    : "name one filter only");
    using namespace Tz::Kelvo;
    Chosen c;
    if (dark) {
        const int threshold = whole("dark T", (*dark)[0], 0, 65535);
        c.name = "dark";
        c.text = "dark, threshold " + std::to_string(threshold);
        c.parameters["threshold"] = threshold;
        c.filter = Kr_1_1::SmartPtr<FilterBlock>(new FilterDarkPoints(threshold));
        c.filter->setThreadCount(threads);
    } else if (zone) {
        const double minimum = number("zone MIN", (*zone)[0], 0.0, 1e6);
        const double maximum = number("zone MAX", (*zone)[1], 0.0, 1e6);
        if (maximum < minimum)
            throw UsageError("--zone takes MIN MAX with MIN not above MAX");
        c.name = "zone";
        c.text = "zone " + (*zone)[0] + " to " + (*zone)[1] + " m";
        c.parameters["minimum"] = minimum;
        c.parameters["maximum"] = maximum;
        c.filter = Kr_1_1::SmartPtr<FilterBlock>(new FilterDistZone(minimum, maximum, threads));
    } else {
        const std::vector<std::string>& v = stray ? *stray : *directions;
        const std::string option = stray ? "stray" : "stray-directions";
        const int window = whole(option + " W", v[0], 1, FilterBlock::MAX_WINDOW_SIZE);
        const double tolerance = number(option + " TOL", v[1], 1e-6, 1e3);
        const double fraction = number(option + " FRAC", v[2], 0.0, 1.0);
        c.parameters["window"] = window;
        c.parameters["tolerance"] = tolerance;
        c.parameters["fraction"] = fraction;
        const std::string shape = ", window " + v[0] + " x " + v[0] + ", tolerance " + v[1] + " m, fraction " + v[2];
        if (stray) {
            c.name = "stray";
            c.text = "stray" + shape;
            c.filter = Kr_1_1::SmartPtr<FilterBlock>(
                new FilterStray(window, tolerance, fraction, static_cast<int>(threads)));
        } else {
            FilterStrayWithDirections::Parameters p;
            p.windowSize = window;
            p.distTolerance = tolerance;
            p.neighbourFraction = fraction;
            p.neighbourhoodType = whole(option + " TYPE", v[3], 0, 2);
            c.name = "strayDirections";
            c.text = "strayDirections" + shape + ", neighbourhood " + v[3];
            c.parameters["neighbourhood"] = p.neighbourhoodType;
            c.filter = Kr_1_1::SmartPtr<FilterBlock>(new FilterStrayWithDirections(p, threads));
        }
    }
    return c;
}

} // namespace

int filterCommand(Context& ctx)
{
    const auto dark = ctx.args.values("dark", 1);
    const auto zone = ctx.args.values("zone", 2);
    const auto stray = ctx.args.values("stray", 3);
    const auto directions = ctx.args.values("stray-directions", 4);
    const auto threads = ctx.args.integer("threads", 1, 1024);
    const bool highlight = ctx.args.flag("highlight");
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const std::string folder = ctx.args.required("FOLDER");
    ctx.args.done();
    // Checked before the load, so that a wrong option costs no load; built after it, in the
    // run's settings (the highlight switch is read when a filter is made).
    chooseFilter(dark, zone, stray, directions, 1);

    RawLoadOptions options;
    options.settingsPath = settingsPath;
    const RawScanLoad load(ctx, folder, options);
    if (Tz::toErrorResult(load.result) != 0)
        throw std::runtime_error("the raw scan did not load (result " + std::to_string(load.result) + ")");
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& scan = load.scan;
    if (highlight)
        Tz::Models::getApplicationSettings()->set<bool>(Tz::AppInterface::HIGHLIGHT_FILTERED_POINTS, true);
    const unsigned threadCount = threads ? static_cast<unsigned>(*threads) : 0;
    const Chosen chosen = chooseFilter(dark, zone, stray, directions, threadCount);
    Tz::Kelvo::FilterBlock& filter = *chosen.filter;

    ctx.progress.setText(Kr_1_1::String(L"filter"));
    ctx.progress.setProgress(0.0);
    const auto progress = std::make_shared<FilterProgress>(ctx.progress);
    const Tz::ProgressBarCancelInfo cancel;
    const auto start = std::chrono::steady_clock::now();
    int hits = 0;
    if (filter.prepareRun(scan) == 0)
        hits = filter.runOnScan(scan, progress, &cancel);
    else
        filter.finishRun(0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const double points = static_cast<double>(scan->sizeRows()) * static_cast<double>(scan->sizeCols());
    const double rate = seconds > 0.0 ? points / seconds : 0.0;
    const bool complete = filter.lastRunComplete();
    Json::Value& r = ctx.out.result();
    r["filter"] = chosen.name;
    r["parameters"] = chosen.parameters;
    r["rows"] = static_cast<Json::Int64>(scan->sizeRows());
    r["columns"] = static_cast<Json::Int64>(scan->sizeCols());
    r["hits"] = hits;
    r["loadedPoints"] = static_cast<Json::UInt64>(scan->getNumLoadedPoints());
    r["complete"] = complete;
    r["highlight"] = filter.getHighlightFilteredPoints();
    r["threads"] = Tz::Kelvo::resolveThreadCount(filter.getThreadCount());
    r["seconds"] = seconds;
    r["pointsPerSecond"] = rate;
    r["recordingRateRatio"] = rate / RECORDING_RATE;

    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << "filter " << chosen.text << "\nsize "
          << scan->sizeRows() << " x " << scan->sizeCols() << ", " << scan->getNumLoadedPoints()
          << " points loaded\n"
          << (filter.getHighlightFilteredPoints() ? "highlighted " : "deleted ") << hits << " points"
          << (complete ? "" : " (the run was not complete)") << "\n"
          << "threads " << Tz::Kelvo::resolveThreadCount(filter.getThreadCount()) << ", seconds " << seconds
          << ", points per second " << rate << " (" << rate / RECORDING_RATE << " x the recording rate)\n";
    }
    return complete ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
