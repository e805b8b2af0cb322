// filter: a raw scan folder loaded as raw-load loads it (without the filters of a first load),
// then one filter over the whole scan: a window filter, a line filter or the first-load set.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "filters/FilterFirstLoad.h"
#include "filters/LineFilters.h"
#include "filters/WindowFilters.h"
#include "core/Results.h"
#include "host/model/Models.h"
#include "host/model/ProgressBarCancelInfo.h"
#include "host/scanner/AppSettings.h"
#include "host/services/IProgress.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::cli {
namespace {

// Turns the command's options into exactly one filter, loads the raw scan, runs the filter over
// the whole of it and reports hits, deleted points and speed. The options are gathered first and
// turned into a filter twice: once before the load as a check whose result is dropped, and once
// after it for the real run. The chosen filter travels with a closure that knows how to start it,
// so the command runs window, line and first-load filters alike. Null points are counted before
// and after the run, outside the timed part. The filter's own completion state, not the hit count,
// decides the exit code.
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
    // Held by reference, so the frame's progress must outlive this object and every worker that
    // still reports through it.
    IProgress& frame_;
};

std::string shortText(double v)
{
    // %g gives at most six significant digits and drops trailing zeros, so 1000.0 prints as "1000"
    // and 0.005 as "0.005". That output fits well within 32 characters.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// option names the option and its value, e.g. "stray FRAC".
double number(const std::string& option, const std::string& text, double min, double max)
{
    const std::optional<double> parsed = parseReal(text);
    // The 0.0 only gives the tests below a value to work on; text that does not parse is refused
    // by !parsed. The isfinite test is needed because NaN compares false with both bounds and
    // would pass them. Both bounds are themselves accepted.
    const double v = parsed.value_or(0.0);
    if (!parsed || !std::isfinite(v) || v < min || v > max)
        throw UsageError("--" + option + " takes a number from " + shortText(min) + " to " + shortText(max) +
                         ", not '" + text + "'");
    return v;
}

// The bounds do double duty: they limit the input and keep the final cast to int lossless, so a
// caller must pass bounds that fit in an int, as 0 to 65535 does.
int whole(const std::string& option, const std::string& text, int64_t min, int64_t max)
{
    const auto v = parseInteger(text, min, max);
    if (!v)
        throw UsageError("--" + option + " takes a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + text + "'");
    return static_cast<int>(*v);
}

using Values = std::optional<std::vector<std::string>>;

// What the options name.
struct FilterOptions {
    // Empty when the option was not given. Otherwise chooseFilter indexes the values by position
    // without checking the count, so the counts asked for in filterCommand must match those
    // indices.
    Values dark, zone, stray, directions, window, tolerance, fraction;
    bool streak = false, preparation = false, firstLoad = false;
};

struct Chosen {
    std::string name;
    std::string text;  // the name and parameters for the text output
    Json::Value parameters{Json::objectValue};
    // Keeps the filter alive for run, which captures only a raw pointer to it. Copying or moving
    // the struct leaves that pointer valid, but run must not be called once the last such holder
    // is gone.
    Kr_1_1::SmartPtr<Tz::Kelvo::FilterBase> filter;
    // 0 means that no --threads was given; resolveThreadCount turns it into the number reported.
    unsigned threads = 0;
    // The run with the frame's progress and cancel info (the first-load set reports through
    // the host's progress bar); the hits.
    std::function<int(const Kr_1_1::SmartPtr<Tz::Scan2DataBase>&, const std::shared_ptr<IProgress>&,
                      const Tz::ICancelInfo*)>
        run;
};

// A filter of one of the two frameworks, run as the framework runs it after prepareRun.
template <class F>
void runsOnScan(Chosen& c, F* filter)
{
    c.filter = Kr_1_1::SmartPtr<Tz::Kelvo::FilterBase>(filter);
    // Captures the pointer as F rather than as FilterBase, so the calls below resolve against the
    // concrete filter's own class.
    c.run = [filter](const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& scan, const std::shared_ptr<IProgress>& progress,
                     const Tz::ICancelInfo* cancel) {
        // A nonzero result ends the run before any filtering: finishRun closes it with 0 hits and
        // the command still goes on to its report.
        if (filter->prepareRun(scan) != 0) {
            filter->finishRun(0);
            return 0;
        }
        return filter->runOnScan(scan, progress, cancel);
    };
}

// The one filter the options name; refuses none or two.
Chosen chooseFilter(const FilterOptions& o, unsigned threads)
{
    // With --first-load, --dark is a parameter of the set and not a filter of its own. So "--dark
    // 5 --first-load" counts as one filter, while "--dark 5 --streak" counts as two and is
    // refused.
    const bool darkFilter = o.dark.has_value() && !o.firstLoad;
    const int given = int(darkFilter) + int(o.zone.has_value()) + int(o.stray.has_value()) +
                      int(o.directions.has_value()) + int(o.streak) + int(o.preparation) + int(o.firstLoad);
    if (given != 1)
        throw UsageError(given == 0 ? "name a filter: --dark, --zone, --stray, --stray-directions, --streak, "
                                      "--preparation or --first-load"
                                    : "name one filter only");
    // Reached only with one filter named, so "--window 5" alone gets the "name a filter" message
    // and "--window 5 --streak" gets this one.
    if (!o.firstLoad && (o.window || o.tolerance || o.fraction))
        throw UsageError("--window, --tol and --frac go with --first-load");
    using namespace Tz::Kelvo;
    Chosen c;
    c.threads = threads;
    if (o.firstLoad) {
        // The host application's default filter settings, the options' values in place.
        Tz::DefaultFilterSettings settings;
        settings.filterOnLoad = true;
        if (o.dark)
            settings.darkThreshold = whole("dark T", (*o.dark)[0], 0, 65535);
        // 0 is accepted here, whereas the window of --stray and --stray-directions starts at 1.
        if (o.window)
            settings.strayWindowSize = whole("window W", (*o.window)[0], 0, FilterBlock::MAX_WINDOW_SIZE);
        if (o.tolerance)
            settings.strayDistTolerance = number("tol X", (*o.tolerance)[0], 1e-6, 1e3);
        if (o.fraction)
            settings.strayNeighbourFraction = number("frac F", (*o.fraction)[0], 0.0, 1.0);
        c.name = "firstLoad";
        // Built from the settings after the options are applied, so the text also shows the
        // defaults that were left in place.
        c.text = "first-load set, dark threshold " + std::to_string(settings.darkThreshold) + ", window " +
                 std::to_string(settings.strayWindowSize) + " x " + std::to_string(settings.strayWindowSize) +
                 ", tolerance " + shortText(settings.strayDistTolerance) + " m, fraction " +
                 shortText(settings.strayNeighbourFraction);
        c.parameters["dark"] = settings.darkThreshold;
        c.parameters["window"] = settings.strayWindowSize;
        c.parameters["tolerance"] = settings.strayDistTolerance;
        c.parameters["fraction"] = settings.strayNeighbourFraction;
        auto* set = new Tz::FilterFirstLoad(settings, threads);
        c.filter = Kr_1_1::SmartPtr<FilterBase>(set);
        c.run = [set](const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& scan, const std::shared_ptr<IProgress>&,
                      const Tz::ICancelInfo*) { return set->run(scan); };
    } else if (o.streak) {
        const FilterStreak::Parameters p;
        c.name = "streak";
        c.text = "streak, fit windows of " + std::to_string(p.fitLength) + " around a gap of " +
                 std::to_string(p.gapLength);
        // The casts pick one integer constructor of Json::Value, whatever integer type the fields
        // have.
        c.parameters["gap"] = static_cast<Json::UInt64>(p.gapLength);
        c.parameters["fit"] = static_cast<Json::UInt64>(p.fitLength);
        runsOnScan(c, new FilterStreak(p, threads));
    } else if (o.preparation) {
        const FilterStrayCombination::Parameters& p = FilterStrayCombination::preset();
        c.name = "preparation";
        c.text = "stray preparation, classification window " + std::to_string(p.lineLength);
        c.parameters["lineLength"] = p.lineLength;
        runsOnScan(c, new FilterStrayPreparation(p, threads));
    } else if (darkFilter) {
        const int threshold = whole("dark T", (*o.dark)[0], 0, 65535);
        c.name = "dark";
        c.text = "dark, threshold " + std::to_string(threshold);
        c.parameters["threshold"] = threshold;
        auto* f = new FilterDarkPoints(threshold);
        // The thread count is set separately here, as the constructor call takes only the
        // threshold; it has to precede the run.
        f->setThreadCount(threads);
        runsOnScan(c, f);
    } else if (o.zone) {
        const double minimum = number("zone MIN", (*o.zone)[0], 0.0, 1e6);
        const double maximum = number("zone MAX", (*o.zone)[1], 0.0, 1e6);
        // Each bound was checked only against its own range, so "10 5" gets this far and is
        // refused here. Equal bounds such as "5 5" are accepted.
        if (maximum < minimum)
            throw UsageError("--zone takes MIN MAX with MIN not above MAX");
        c.name = "zone";
        // The text repeats the numbers as the user typed them, for example "0.50", while the JSON
        // parameters hold the parsed values.
        c.text = "zone " + (*o.zone)[0] + " to " + (*o.zone)[1] + " m";
        c.parameters["minimum"] = minimum;
        c.parameters["maximum"] = maximum;
        runsOnScan(c, new FilterDistZone(minimum, maximum, threads));
    } else {
        // Exactly one filter was counted and the branches above took the others, so directions has
        // a value whenever stray has none. A new filter added to the count needs its own branch
        // before this one, or this line would read an empty optional.
        const std::vector<std::string>& v = o.stray ? *o.stray : *o.directions;
        const std::string option = o.stray ? "stray" : "stray-directions";
        const int window = whole(option + " W", v[0], 1, FilterBlock::MAX_WINDOW_SIZE);
        const double tolerance = number(option + " TOL", v[1], 1e-6, 1e3);
        const double fraction = number(option + " FRAC", v[2], 0.0, 1.0);
        c.parameters["window"] = window;
        c.parameters["tolerance"] = tolerance;
        c.parameters["fraction"] = fraction;
        const std::string shape = ", window " + v[0] + " x " + v[0] + ", tolerance " + v[1] + " m, fraction " + v[2];
        if (o.stray) {
            c.name = "stray";
            c.text = "stray" + shape;
            runsOnScan(c, new FilterStray(window, tolerance, fraction, static_cast<int>(threads)));
        } else {
            FilterStrayWithDirections::Parameters p;
            p.windowSize = window;
            p.distTolerance = tolerance;
            p.neighbourFraction = fraction;
            // The fourth value exists only for --stray-directions, so it is read in this branch
            // alone.
            p.neighbourhoodType = whole(option + " TYPE", v[3], 0, 2);
            c.name = "strayDirections";
            c.text = "strayDirections" + shape + ", neighbourhood " + v[3];
            c.parameters["neighbourhood"] = p.neighbourhoodType;
            runsOnScan(c, new FilterStrayWithDirections(p, threads));
        }
    }
    return c;
}

// Points whose flags byte carries the stray candidate value.
uint64_t candidates(const Tz::Scan2DataBase& scan)
{
    // 64 bits wide because rows times columns can exceed an int. A point counts when the bit of
    // value 2 is set, whatever the other bits hold: flags 3 counts, flags 1 does not.
    uint64_t n = 0;
    for (int r = 0; r < scan.sizeRows(); ++r)
        for (int c = 0; c < scan.sizeCols(); ++c)
            n += (scan.getColor(r, c).flags & 2) != 0;
    return n;
}

// Walks the whole grid. One call says nothing about the filter, since a scan can hold null points
// beforehand; the command uses the difference between two calls.
uint64_t nullPoints(const Tz::Scan2DataBase& scan)
{
    uint64_t n = 0;
    for (int r = 0; r < scan.sizeRows(); ++r)
        for (int c = 0; c < scan.sizeCols(); ++c)
            n += scan.getScanPt(r, c).isNullPosition();
    return n;
}

} // namespace

int filterCommand(Context& ctx)
{
    FilterOptions o;
    // The second argument is the number of values the option takes, and chooseFilter relies on it
    // when it indexes them.
    o.dark = ctx.args.values("dark", 1);
    o.zone = ctx.args.values("zone", 2);
    o.stray = ctx.args.values("stray", 3);
    o.directions = ctx.args.values("stray-directions", 4);
    o.streak = ctx.args.flag("streak");
    o.preparation = ctx.args.flag("preparation");
    o.firstLoad = ctx.args.flag("first-load");
    o.window = ctx.args.values("window", 1);
    o.tolerance = ctx.args.values("tol", 1);
    o.fraction = ctx.args.values("frac", 1);
    const auto threads = ctx.args.integer("threads", 1, 1024);
    const bool highlight = ctx.args.flag("highlight");
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const std::string folder = ctx.args.required("FOLDER");
    ctx.args.done();
    // Checked before the load, so that a wrong option costs no load; built after it, in the
    // run's settings (the highlight switch is read when a filter is made).
    chooseFilter(o, 1);

    RawLoadOptions options;
    options.settingsPath = settingsPath;
    const RawScanLoad load(ctx, folder, options);
    // The converted result decides failure, but the message shows the unconverted one.
    if (Tz::toErrorResult(load.result) != 0)
        throw std::runtime_error("the raw scan did not load (result " + std::to_string(load.result) + ")");
    // A reference into load, which therefore has to stay in scope until the report is written.
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& scan = load.scan;
    // Only ever switched on here. Without --highlight the value from the run's settings stands,
    // which is why the report asks the filter and not this flag.
    if (highlight)
        Tz::Models::getApplicationSettings()->set<bool>(Tz::AppInterface::HIGHLIGHT_FILTERED_POINTS, true);
    const unsigned threadCount = threads ? static_cast<unsigned>(*threads) : 0;
    const Chosen chosen = chooseFilter(o, threadCount);
    const Tz::Kelvo::FilterBase& filter = *chosen.filter;

    // The first-load set reports to the host's progress bar only.
    if (!o.firstLoad) {
        ctx.progress.setText(Kr_1_1::String(L"filter"));
        ctx.progress.setProgress(0.0);
    }
    const uint64_t nullBefore = nullPoints(*scan);
    const auto progress = std::make_shared<FilterProgress>(ctx.progress);
    const Tz::ProgressBarCancelInfo cancel;
    // Starts after the filter is built and the null points are counted, so the speed covers the
    // run alone. The steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const int hits = chosen.run(scan, progress, &cancel);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Points that became null: the hits of the line filters and the set also count the
    // candidates they keep, not the dark points they delete.
    const uint64_t nullAfter = nullPoints(*scan);
    // The counts are unsigned, so a smaller count afterwards would wrap to a huge number; it gives
    // 0 instead. With 100 null points before and 130 after, 30 were deleted.
    const uint64_t deleted = nullAfter > nullBefore ? nullAfter - nullBefore : 0;
    // Converted before multiplying, because a grid of 50,000 x 50,000 is 2.5 billion points and
    // would overflow an int. Null points are included, so the rate is per grid position.
    const double points = static_cast<double>(scan->sizeRows()) * static_cast<double>(scan->sizeCols());
    // A run too short for the clock to measure gives a rate of 0 rather than a division by zero.
    const double rate = seconds > 0.0 ? points / seconds : 0.0;
    const bool complete = filter.lastRunComplete();
    const unsigned usedThreads = Tz::Kelvo::resolveThreadCount(chosen.threads);
    Json::Value& r = ctx.out.result();
    r["filter"] = chosen.name;
    r["parameters"] = chosen.parameters;
    r["rows"] = static_cast<Json::Int64>(scan->sizeRows());
    r["columns"] = static_cast<Json::Int64>(scan->sizeCols());
    r["hits"] = hits;
    r["deleted"] = static_cast<Json::UInt64>(deleted);
    r["loadedPoints"] = static_cast<Json::UInt64>(scan->getNumLoadedPoints());
    // Another pass over the grid, made only for the filter that is run to mark candidates.
    if (o.preparation)
        r["candidates"] = static_cast<Json::UInt64>(candidates(*scan));
    r["complete"] = complete;
    r["highlight"] = filter.getHighlightFilteredPoints();
    r["threads"] = usedThreads;
    r["seconds"] = seconds;
    r["pointsPerSecond"] = rate;
    // A rate of 1,953,125 points per second gives 2, twice the recording rate.
    r["recordingRateRatio"] = rate / RECORDING_RATE;

    if (!ctx.out.json()) {
        // This o hides the filter options of the same name, so the block below asks the result
        // whether candidates were counted instead of testing the option.
        std::ostream& o = ctx.out.text();
        o << "filter " << chosen.text << "\nsize "
          << scan->sizeRows() << " x " << scan->sizeCols() << ", " << scan->getNumLoadedPoints()
          << " points loaded\n"
          << "hit " << hits << (hits == 1 ? " point, " : " points, ")
          << (filter.getHighlightFilteredPoints() ? std::string("coloured red") : std::to_string(deleted) + " deleted")
          << (complete ? "" : " (the run was not complete)") << "\n";
        if (r.isMember("candidates"))
            o << "stray candidates marked " << r["candidates"].asUInt64() << "\n";
        o << "threads " << usedThreads << ", seconds " << seconds << ", points per second " << rate << " ("
          << rate / RECORDING_RATE << " x the recording rate)\n";
    }
    // An incomplete run still writes its full report, whose counts then describe the scan as the
    // run left it; only the exit code and the "complete" entry or text note tell the difference.
    return complete ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
