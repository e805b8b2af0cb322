// raw-load: a raw scan folder loaded into a scan, with its sizes, statistics and speed.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/LogSink.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/Apd.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "core/Results.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "scan/Scan2DataBase.h"
#include "scan/stats/StatisticValLimits.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace kelvo::cli {
namespace {

// The recording rate of the scanner, points per second.
constexpr double RECORDING_RATE = 976562.5;

Json::Value statisticsOf(const Tz::StatisticValLimits<double>* s, const char* kind)
{
    Json::Value v(Json::objectValue);
    v["kind"] = kind;
    // Missing statistics still give an entry, with only its kind and present set to false. The
    // list thus keeps its three places in fixed order, which the text output relies on when it
    // pairs them with names.
    if (!s) {
        v["present"] = false;
        return v;
    }
    v["present"] = true;
    v["minimum"] = s->minimum;
    v["maximum"] = s->maximum;
    v["mean"] = s->mean;
    v["deviation"] = s->deviation;
    v["median"] = s->median;
    v["lowerLimit1"] = s->lowerLimit1;
    v["upperLimit1"] = s->upperLimit1;
    v["lowerLimit2"] = s->lowerLimit2;
    v["upperLimit2"] = s->upperLimit2;
    // The sets a load stores carry their counts; records of other origins do not.
    if (const auto* set = dynamic_cast<const Tz::StatisticValLimitsSetRounded<double>*>(s))
        v["count"] = static_cast<Json::UInt64>(set->count);
    return v;
}

// What the scan line parser logs is all that is known of the lines it drops.
bool fromTheParser(const host::LogRecord& r)
{
    // Selects by the logging function's qualified name, so renaming the parser class or its
    // namespace would silently empty the tally.
    return r.function.toUtf8().starts_with("Tz::ScanlineParser::");
}

// Compared as a prefix, so messages that go on with further details after these words count as
// well.
constexpr std::string_view FILTERED = "Scanline was filtered";

} // namespace

int rawLoadCommand(Context& ctx)
{
    const auto threads = ctx.args.integer("threads", 1, 1024);
    const auto store = ctx.args.value("store");
    const auto maxPoints = ctx.args.integer("max-points", 1, INT32_MAX);
    // Progress is shown on request, and also without the flag when standard error is a terminal.
    const bool progress = ctx.args.flag("progress") || isatty(2);
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const bool noFilter = ctx.args.flag("no-filter");
    const bool apdDetermination = ctx.args.flag("apd-determination");
    const std::string folder = ctx.args.required("FOLDER");
    ctx.args.done();
    if (store && *store != "xyz" && *store != "r")
        throw UsageError("--store takes xyz or r");

    RawLoadOptions options;
    options.threads = threads;
    // Leaving the option out has the same effect as giving xyz; only r selects the polar store.
    options.polarStore = store && *store == "r";
    options.maxPoints = maxPoints;
    options.showProgress = progress;
    options.settingsPath = settingsPath;
    // The host application filters a scan's first load by default.
    options.filterOnLoad = !noFilter;
    // Mode 1 in the loaded copy: the load determines the APD artifacts and applies them.
    if (apdDetermination)
        options.adjustRecord = askApdDetermination;
    // The tally must exist before the load starts, because it can only count what is logged while
    // it listens. Its counts are read after the load has ended.
    const LogTally parserLog(ctx.log, fromTheParser);
    // Constructing this object runs the whole load. The scan below is a reference into it, so it
    // has to live until the report is done.
    const RawScanLoad load(ctx, folder, options);
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& scan = load.scan;
    const int result = load.result;
    const double seconds = load.seconds;

    Json::Value& r = ctx.out.result();
    r["paramsResult"] = load.paramsResult;
    // Both sizes are converted before the multiplication, so a large grid cannot overflow an
    // integer. The product covers the whole grid, not just the columns that were loaded, and the
    // speed below is based on it.
    const double points = static_cast<double>(scan->sizeRows()) * static_cast<double>(scan->sizeCols());
    r["result"] = result;
    r["rows"] = static_cast<Json::Int64>(scan->sizeRows());
    r["columns"] = static_cast<Json::Int64>(scan->sizeCols());
    r["loadedColumns"] = scan->loadedColumnCount.load();
    // Columns left out before the window and sections lost to a taken or outside column alike.
    const int dropped = scan->droppedColumnCount.load() + scan->lostColumnCount.load();
    // The dropped figure includes the lost one: 3 columns left out and 2 lost give 5 dropped and 2
    // lost. Adding the two reported values would count the lost columns twice.
    r["droppedColumns"] = dropped;
    r["lostColumns"] = scan->lostColumnCount.load();
    r["signatureRevision"] = scan->signatureRevision;
    int protections = 0;
    for (const auto& p : scan->writeProtections)
        protections += p ? 1 : 0;
    r["writeProtections"] = protections;
    // Without hardware data the range is reported as 0 and not asked for.
    r["range"] = scan->hardware ? scan->getMaxRange() : 0.0;
    Json::Value stats(Json::arrayValue);
    const Tz::StatisticsSlot normal = scan->getReflStat(Tz::PointSet::REFL_STAT_NORMAL);
    const Tz::StatisticsSlot bright = scan->getReflStat(Tz::PointSet::REFL_STAT_BRIGHTENED);
    // The cast makes the call resolve among the const members of the base class instead of those
    // of the scan class.
    const Tz::StatisticsSlot dist = static_cast<const Tz::PointSet&>(*scan).getDistStat();
    stats.append(statisticsOf(normal.as<Tz::StatisticValLimits<double>>(), "reflectance"));
    stats.append(statisticsOf(bright.as<Tz::StatisticValLimits<double>>(), "brightenedReflectance"));
    stats.append(statisticsOf(dist.as<Tz::StatisticValLimits<double>>(), "distance"));
    r["statistics"] = stats;
    Json::Value parser(Json::objectValue);
    Json::Value messages(Json::objectValue);
    Json::UInt64 filtered = 0;
    // Each distinct message comes with its number of occurrences, and the filtered total adds up
    // the numbers, not the messages. Two filter messages logged 3 and 4 times give 7 filtered
    // lines, while a message with another beginning is listed but not added.
    for (const auto& [text, n] : parserLog.counts()) {
        messages[text] = static_cast<Json::UInt64>(n);
        if (std::string_view(text).starts_with(FILTERED))
            filtered += n;
    }
    parser["filteredLines"] = filtered;
    parser["messages"] = messages;
    r["parser"] = parser;
    int pictures = 0;
    // A scan without a container, or a container without a pictures folder, simply has 0 pictures.
    if (Tz::PtSetObject* c = scan->getContainer())
        if (auto folderObj = c->findPicturesFolder(false))
            pictures = static_cast<int>(folderObj->getNumChildren());
    r["pictures"] = pictures;
    // A negative count means that the filter did not run, while 0 means that it ran and hit
    // nothing. The JSON keeps the two apart through "ran", because the hits are raised to at least
    // 0 in both cases.
    const int filterHits = scan->firstLoadFilterHits.load();
    Json::Value filter(Json::objectValue);
    filter["ran"] = filterHits >= 0;
    filter["hits"] = std::max(0, filterHits);
    r["firstLoadFilter"] = filter;
    r["seconds"] = seconds;
    // The check for zero avoids a division that would put an infinite value into the JSON. As an
    // example, 10000 x 5000 points in 25.6 s are 1953125 points per second, twice the recording
    // rate.
    const double rate = seconds > 0.0 ? points / seconds : 0.0;
    r["pointsPerSecond"] = rate;
    r["recordingRateRatio"] = rate / RECORDING_RATE;
    r["apd"] = apdLoadSummary(*scan);

    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << "result " << result << "\n"
          << "size " << scan->sizeRows() << " x " << scan->sizeCols() << " (loaded columns "
          << scan->loadedColumnCount.load() << ", dropped " << dropped << ", of them lost "
          << scan->lostColumnCount.load() << ")\n"
          << "signature revision " << scan->signatureRevision << ", write protections " << protections << "\n"
          << "statistics counts:";
        // The order must match the order in which the statistics were appended above, since names
        // and entries are paired by index alone.
        const char* names[] = {"reflectance", "brightened reflectance", "distance"};
        for (Json::ArrayIndex i = 0; i < stats.size(); ++i)
            o << (i ? ", " : " ") << names[i] << " "
              << (stats[i].isMember("count") ? std::to_string(stats[i]["count"].asUInt64()) : std::string("none"));
        o << "\n";
        if (messages.empty()) {
            o << "parser: no line filtered, nothing logged\n";
        } else {
            o << "parser: " << filtered << (filtered == 1 ? " line" : " lines") << " filtered; its log:\n";
            for (const std::string& text : messages.getMemberNames())
                o << "  " << messages[text].asUInt64() << " x " << text << "\n";
        }
        if (filterHits >= 0)
            o << "first-load filter: " << filterHits << (filterHits == 1 ? " hit\n" : " hits\n");
        else
            o << "first-load filter: off\n";
        o << "seconds " << seconds << ", points per second " << rate << " (" << rate / RECORDING_RATE
          << " x the recording rate)\n"
          << "APD artifacts " << (apdDetermination ? "determined and " : "") << "stored "
          << r["apd"]["storedArtifacts"].asUInt64() << (r["apd"]["applied"].asBool() ? ", applied" : "") << "\n";
    }
    // The report is written whether or not the load succeeded. Only the exit code tells a failed
    // load, after the raw result has been mapped to an error result.
    return Tz::toErrorResult(result) == 0 ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
