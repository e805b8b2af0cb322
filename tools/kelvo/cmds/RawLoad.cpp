// raw-load: a raw scan folder loaded into a scan, with its sizes, statistics and speed.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/Apd.h"
#include "kelvo/cmds/SignerSettingsFile.h"

#include "frame/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "host/scanner/AppSettings.h"
#include "host/services/IProgress.h"
#include "scan/Scan2DataBase.h"
#include "scan/stats/StatisticValLimits.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace kelvo::cli {
namespace {

// The recording rate of the scanner, points per second.
constexpr double RECORDING_RATE = 976562.5;

// Passes the load's progress on to the frame's, and shows it in place on standard error.
class LoadProgress : public IProgress {
public:
    LoadProgress(IProgress& frame, bool show) : frame_(frame), show_(show) {}
    void setProgress(double fraction) override
    {
        frame_.setProgress(fraction);
        if (!show_)
            return;
        const int percent = static_cast<int>(fraction * 100.0 + 0.5);
        if (percent != last_) {
            last_ = percent;
            std::fprintf(stderr, "\r%3d%%", percent);
            std::fflush(stderr);
        }
    }
    void advance(double delta) override { setProgress(frame_.getProgress() + delta); }
    double getProgress() const override { return frame_.getProgress(); }
    void setText(const Kr_1_1::String& text) override { frame_.setText(text); }
    Kr_1_1::String getText() const override { return frame_.getText(); }
    void end() const
    {
        if (show_ && last_ >= 0)
            std::fprintf(stderr, "\n");
    }

private:
    IProgress& frame_;
    bool show_;
    int last_ = -1;
};

Json::Value statisticsOf(const Tz::StatisticValLimits<double>* s, const char* kind)
{
    Json::Value v(Json::objectValue);
    v["kind"] = kind;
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
    return v;
}

} // namespace

int rawLoadCommand(Context& ctx)
{
    const auto threads = ctx.args.integer("threads", 1, 1024);
    const auto store = ctx.args.value("store");
    const auto maxPoints = ctx.args.integer("max-points", 1, INT32_MAX);
    const bool progress = ctx.args.flag("progress") || isatty(2);
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const std::string folder = ctx.args.required("FOLDER");
    ctx.args.done();
    if (store && *store != "xyz" && *store != "r")
        throw UsageError("--store takes xyz or r");
    // A signed recording is checked against the signing key's public half while it loads.
    std::optional<SignerSettingsRegistration> keys;
    if (settingsPath)
        keys.emplace(readSignerSettings(*settingsPath));

    Kr_1_1::SmartPtr<Tz::AttrContainer> previous = Tz::Models::getApplicationSettings();
    Kr_1_1::SmartPtr<Tz::AppInterface> app(new Tz::AppInterface());
    app->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    if (threads)
        app->set<int32_t>(1001, static_cast<int32_t>(*threads));
    Tz::Models::setApplicationSettings(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
    struct Restore {
        Kr_1_1::SmartPtr<Tz::AttrContainer> p;
        ~Restore() { Tz::Models::setApplicationSettings(p); }
    } restore{previous};

    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    if (store && *store == "r")
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataR());
    else  // the factory's store without polar stores asked for
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataXYZ());
    const std::string absolute = std::filesystem::absolute(folder).lexically_normal().string();
    scan->fileInfo.stringPath = Kr_1_1::String(absolute);
    if (!scan->hasRawStreams())
        throw InputError("no raw scan in " + folder);

    Json::Value& r = ctx.out.result();
    const int params = scan->loadParamsOfScanData();
    r["paramsResult"] = params;
    // The merge sizes the point set (numRows, numCols); the store's view counts stay 0 until
    // its points are allocated.
    if (params == 0 && scan->scanDataParam) {
        Kr_1_1::SmartPtr<Tz::ScannerParam> copy(static_cast<Tz::ScannerParam*>(scan->scanDataParam->duplicate()));
        scan->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(copy.get()));
    }
    {
        // What the host's load of the scan's description ends with.
        Tz::AllocMain hold(true);
        scan->addLoadWriteProtections();
    }
    auto reporter = std::make_shared<LoadProgress>(ctx.progress, progress);
    scan->setLoadDataProgressReporter(reporter);

    const auto start = std::chrono::steady_clock::now();
    const int result = scan->loadData(maxPoints ? static_cast<int>(*maxPoints) : 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reporter->end();

    const double points = static_cast<double>(scan->sizeRows()) * static_cast<double>(scan->sizeCols());
    r["result"] = result;
    r["rows"] = static_cast<Json::Int64>(scan->sizeRows());
    r["columns"] = static_cast<Json::Int64>(scan->sizeCols());
    r["loadedColumns"] = scan->loadedColumnCount.load();
    // Columns left out before the window and sections lost to a taken or outside column alike.
    const int dropped = scan->droppedColumnCount.load() + scan->lostColumnCount.load();
    r["droppedColumns"] = dropped;
    r["lostColumns"] = scan->lostColumnCount.load();
    r["signatureRevision"] = scan->signatureRevision;
    int protections = 0;
    for (const auto& p : scan->writeProtections)
        protections += p ? 1 : 0;
    r["writeProtections"] = protections;
    r["range"] = scan->hardware ? scan->getMaxRange() : 0.0;
    Json::Value stats(Json::arrayValue);
    const Tz::StatisticsSlot normal = scan->getReflStat(Tz::PointSet::REFL_STAT_NORMAL);
    const Tz::StatisticsSlot bright = scan->getReflStat(Tz::PointSet::REFL_STAT_BRIGHTENED);
    const Tz::StatisticsSlot dist = static_cast<const Tz::PointSet&>(*scan).getDistStat();
    stats.append(statisticsOf(normal.as<Tz::StatisticValLimits<double>>(), "reflectance"));
    stats.append(statisticsOf(bright.as<Tz::StatisticValLimits<double>>(), "brightenedReflectance"));
    stats.append(statisticsOf(dist.as<Tz::StatisticValLimits<double>>(), "distance"));
    r["statistics"] = stats;
    int pictures = 0;
    if (Tz::PtSetObject* c = scan->getContainer())
        if (auto folderObj = c->findPicturesFolder(false))
            pictures = static_cast<int>(folderObj->getNumChildren());
    r["pictures"] = pictures;
    r["seconds"] = seconds;
    const double rate = seconds > 0.0 ? points / seconds : 0.0;
    r["pointsPerSecond"] = rate;
    r["recordingRateRatio"] = rate / RECORDING_RATE;
    r["apd"] = apdLoadSummary(*scan);

    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << "result " << result << "\n"
          << "size " << scan->sizeRows() << " x " << scan->sizeCols() << " (loaded columns "
          << scan->loadedColumnCount.load() << ", dropped " << dropped << ")\n"
          << "signature revision " << scan->signatureRevision << ", write protections " << protections << "\n"
          << "seconds " << seconds << ", points per second " << rate << " (" << rate / RECORDING_RATE
          << " x the recording rate)\n"
          << "APD artifacts stored " << r["apd"]["storedArtifacts"].asUInt64()
          << (r["apd"]["applied"].asBool() ? ", applied" : "") << "\n";
    }
    return Tz::toErrorResult(result) == 0 ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
