// colorize: a scan coloured by the colorizer the host's registry gives for its class: the V6
// colorizer from the camera pictures (in one pass or in two with the compensation between
// neighbouring pictures), the earlier generation's, or the panoramic camera accessory's from
// its raw images. The scan is a raw scan folder loaded as raw-load loads it (with its payload),
// or the generated room with pictures rendered from its eye.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/OrvixStore.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "color/PreV6Colorizer.h"
#include "color/V6Colorizer.h"
#include "color/orvix/ColoringInput.h"
#include "color/orvix/PointSetColorizer.h"
#include "color/orvix/SourceSpecification.h"
#include "core/Results.h"
#include "rawscan/PayloadIndex.h"
#include "host/imaging/BitmapBase.h"
#include "host/model/AllocMain.h"
#include "host/model/Colorizers.h"
#include "host/model/DataStore.h"
#include "host/model/Models.h"
#include "host/model/OperationRegistries.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtSetObject.h"
#include "host/model/RootObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/AppSettings.h"
#include "host/services/EvlogMessage.h"
#include "host/services/IProgress.h"
#include "host/services/ServiceLocator.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/CameraRoom.h"
#include "synthetic/CameraScene.h"
#include "synthetic/OrvixImages.h"

#include <opencv2/imgcodecs.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace kelvo::cli {
namespace {

// Reference for recordingRateRatio: a ratio of 1 means that colouring keeps pace with this rate.
constexpr double RECORDING_RATE = 976562.5;  // points per second
// Number of the application setting that takes the --mask value.
constexpr uint32_t ORVIX_MASK_SETTING = 307;
// Decimal, or hexadecimal after "0x"; 0 to 0xFFFFFFFF.
std::optional<int64_t> parseMask(const std::string& text)
{
    // Needs at least one character after the prefix; a bare "0x" falls through to the decimal
    // parser. "0xFF" gives 255.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        int64_t v = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data() + 2, end, v, 16);
        // from_chars accepts a minus sign and stops at the first character it can't use, so the
        // sign is tested, and the end pointer has to match to refuse a text such as "0xFFg".
        if (ec != std::errc{} || ptr != end || v < 0 || v > 0xFFFFFFFFll)
            return std::nullopt;
        return v;
    }
    return parseInteger(text, 0, 0xFFFFFFFFll);
}

// The rings of the generated pictures, vertical angles (rad).
constexpr double THETA_LOW = -0.45, THETA_HIGH = 0.75;

// "RxC" with both in 2 .. 100000.
std::optional<std::pair<int, int>> parseGrid(const std::string& text)
{
    // Splits at the first x of either case: "1000x2000" gives 1000 rows and 2000 columns. The
    // returned pair is in that order.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos)
        return std::nullopt;
    const auto rows = parseInteger(std::string_view(text).substr(0, x), 2, 100000);
    const auto cols = parseInteger(std::string_view(text).substr(x + 1), 2, 100000);
    if (!rows || !cols)
        return std::nullopt;
    return std::make_pair(static_cast<int>(*rows), static_cast<int>(*cols));
}

// The generated room: its scan (grey only) under a new object of the project, with pictures
// rendered from its eye in three rings.
struct GeneratedRoom {
    test::CameraRoom room;

    // The ramp is a fraction, so --ramp 10 arrives as 0.1. The sensor type is set on the scan's
    // hardware, if it has any, before the object joins the project.
    GeneratedRoom(int rows, int cols, int pictures, double ramp, int sensorType)
        : room(rows, cols, 480, 270, options(ramp), layout(pictures))
    {
        if (Tz::ScannerHW* hardware = room.scan->getHardwareNonConst().get())
            hardware->setSensorType(sensorType);
        if (const Kr_1_1::SmartPtr<Tz::RootObject> root = Tz::Models::theRoot())
            root->addChild(Kr_1_1::SmartPtr<Tz::Object>(room.object.get()), 0);
    }
    // Undoes the constructor: takes the object out of its parent, if it still has one, and then
    // cuts its link to the scan. Without this the project root would keep an object whose room is
    // gone.
    ~GeneratedRoom()
    {
        if (Tz::Object* parent = room.object->getParent())
            parent->removeChild(room.object.get());
        room.object->setPointSet(nullptr);
    }
    // A copy would share the object, and the first destructor to run would detach it under the
    // other one.
    GeneratedRoom(const GeneratedRoom&) = delete;
    GeneratedRoom& operator=(const GeneratedRoom&) = delete;

    // Ramps of the same size along the pictures' columns and rows.
    static test::RenderOptions options(double ramp)
    {
        test::RenderOptions o;
        o.gainRamp = ramp;
        o.rowGainRamp = ramp;
        return o;
    }
    static test::CameraRoom::Layout layout(int pictures)
    {
        test::CameraRoom::Layout l;
        l.pictures = pictures;
        // Fewer than three pictures can't fill three rings, so --pictures 2 puts both in a single
        // ring, while the default of 24 uses three.
        l.rings = pictures >= 3 ? 3 : 1;
        l.zenith = false;
        l.thetaLow = THETA_LOW;
        l.thetaHigh = THETA_HIGH;
        return l;
    }
};

// The bar's percent on the frame's progress while this lives.
class BarDisplay {
public:
    // The callback holds a reference to the progress, so the progress has to outlive this object.
    // With on false nothing is installed.
    BarDisplay(IProgress& progress, bool on)
    {
        if (!on)
            return;
        // The bar counts in percent and the progress in fractions, so 40 becomes 0.4.
        host::setProgressBarDisplay([&progress](double percent, const Kr_1_1::String& text) {
            progress.setText(text);
            progress.setProgress(percent / 100.0);
        });
        on_ = true;
    }
    ~BarDisplay()
    {
        // Clears the display only if this object installed it, so a switched-off instance leaves
        // another one in place.
        if (on_)
            host::setProgressBarDisplay(nullptr);
    }
    BarDisplay(const BarDisplay&) = delete;
    BarDisplay& operator=(const BarDisplay&) = delete;

private:
    bool on_ = false;
};

} // namespace

// Checks the options first, then gets a scan from a folder or from the generator, writes the
// colouring settings, and asks the registry for a colorizer. After the run it counts the coloured
// points in the scan itself and, on request, compares them with the texture and writes a PNG.
// Result keys that don't apply are set to null or zero, so readers find the same keys for all
// three colorizers.
int colorizeCommand(Context& ctx)
{
    const std::optional<std::string> generate = ctx.args.value("generate");
    const auto pictureCount = ctx.args.integer("pictures", 1, 1000);
    const auto ramp = ctx.args.integer("ramp", -50, 50);
    const auto sensorType = ctx.args.integer("sensor", 0, 99);
    const bool onePass = ctx.args.flag("one-pass");
    const bool blend = ctx.args.flag("blend");
    const auto visitorCount = ctx.args.integer("visitors", 0, 256);
    const auto subsample = ctx.args.integer("subsample", 1, 1000);
    const auto group = ctx.args.integer("group", -1, 19);
    const std::optional<std::string> png = ctx.args.value("png");
    const bool textureError = ctx.args.flag("texture-error");
    const bool progressFlag = ctx.args.flag("progress");
    const auto threads = ctx.args.integer("threads", 1, 1024);
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const std::optional<std::string> storeDir = ctx.args.value("store");
    const std::optional<std::string> maskText = ctx.args.value("mask");
    const std::optional<std::string> folder = ctx.args.positional();
    ctx.args.done();
    if (storeDir && (storeDir->empty() || !std::filesystem::is_directory(*storeDir)))
        throw UsageError("--store: no such folder: " + *storeDir);
    std::optional<int32_t> mask;
    if (maskText) {
        const auto m = parseMask(*maskText);
        if (!m)
            throw UsageError("--mask takes 0 to 0xFFFFFFFF (decimal or 0x...), not " + *maskText);
        // Goes through the unsigned type so that the 32 bits are kept as they are: 0xFFFFFFFF is
        // stored as -1.
        mask = static_cast<int32_t>(static_cast<uint32_t>(*m));
    }
    // Both values are equal when both sources are given or neither is, so one test refuses both
    // cases.
    if (generate.has_value() == folder.has_value())
        throw UsageError("give a raw scan FOLDER or --generate RxC (one of them)");
    std::optional<std::pair<int, int>> grid;
    // The parsed grid is assigned inside the condition, so it is filled for the generator branch
    // below whenever this does not throw.
    if (generate && !(grid = parseGrid(*generate)))
        throw UsageError("--generate takes ROWSxCOLUMNS (2 to 100000 each), not " + *generate);
    // These options describe the generated room and would have no effect on a loaded scan, so they
    // are refused rather than ignored.
    if (!generate && (pictureCount || ramp || sensorType))
        throw UsageError("--pictures, --ramp and --sensor go with --generate");
    if (png) {
        if (!endsWithPng(*png))
            throw UsageError("--png must name a .png file, not " + *png);
        // Tested before the scan is loaded, so that a mistyped folder does not cost a whole
        // colouring run. The path is made absolute because a bare file name has no parent path.
        const std::filesystem::path dir = std::filesystem::absolute(*png).parent_path();
        if (!std::filesystem::is_directory(dir))
            throw InputError("no folder " + dir.string() + " for " + *png);
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. An
    // explicit --visitors 0 is passed on as 0.
    const int visitors = static_cast<int>(
        visitorCount.value_or(std::max(1u, std::thread::hardware_concurrency())));

    // The scan and its object: loaded (the load files the stream's pictures into the object's
    // pictures folder) or generated.
    std::optional<RawScanLoad> load;
    // Declared before the room, the scan and the object because locals are destroyed in reverse
    // order: the pointers go first, then the room, then the settings it was built under. Only the
    // --generate branch fills it.
    std::optional<DefaultAppSettings> settings;
    std::optional<GeneratedRoom> room;
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Json::Value& r = ctx.out.result();
    std::optional<StoreScope> store;
    // Opened before the scan is loaded or generated and kept to the end of the command, so
    // loading, colouring and the checks all run with the same store.
    if (storeDir)
        store.emplace(std::make_shared<Tz::FolderDataStore>(std::filesystem::absolute(*storeDir)));
    const bool showProgress = progressFlag || isatty(STDERR_FILENO);
    if (folder) {
        RawLoadOptions options;
        options.threads = threads;
        options.settingsPath = settingsPath;
        options.showProgress = showProgress;
        // Puts the object under the project root before the load begins.
        options.beforeLoad = [](Tz::PtSetObject& o) {
            if (const Kr_1_1::SmartPtr<Tz::RootObject> root = Tz::Models::theRoot())
                root->addChild(Kr_1_1::SmartPtr<Tz::Object>(&o), 0);
        };
        load.emplace(ctx, *folder, options);
        r["source"] = *folder;
        r["loadResult"] = load->result;
        // Stops only on codes that toErrorResult counts as errors; the raw code is already in the
        // result by then, so other codes stay visible.
        if (Tz::toErrorResult(load->result) != 0)
            throw std::runtime_error("the scan did not load (result " + std::to_string(load->result) + ")");
        scan = load->scan;
        object = load->container;
        // The accessory's data comes with the payload.
        const std::string absolute = std::filesystem::absolute(*folder).lexically_normal().string();
        object->setName(Kr_1_1::String(std::filesystem::path(absolute).filename().string()));
        const Kr_1_1::SmartPtr<const Tz::ScannerParam> record = scan->getScannerParam();
        // The object gets its name and scan ID before the payload is loaded into it.
        object->setScanId(recordingScanId(record.get(), absolute));
        // Without a scanner record there is nothing to load the payload by, so the result is null.
        // A failing payload code is reported but does not stop the run.
        r["payloadResult"] = record ? Json::Value(Tz::loadPayload(Kr_1_1::String(absolute), *record, *object))
                                    : Json::Value();
    } else {
        // Has to be in place before the room is built on the next line, and carries the --threads
        // value.
        settings.emplace(threads);
        // Defaults are 24 pictures, no ramp and sensor type 10. The ramp option is in percent, so
        // 25 becomes 0.25.
        room.emplace(grid->first, grid->second, static_cast<int>(pictureCount.value_or(24)),
                     static_cast<double>(ramp.value_or(0)) / 100.0, static_cast<int>(sensorType.value_or(10)));
        r["source"] = "generated";
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(room->room.scan.get());
        object = room->room.object;
    }
    // The colouring settings of the run (the mask: the record's own default 0 colours nothing).
    {
        const Kr_1_1::SmartPtr<Tz::AttrContainer> app = Tz::Models::getApplicationSettings();
        // These settings are written after the load, so they win over values from a --settings
        // file, and before the colorizer is made. The defaults are written too: an omitted option
        // still overrides the stored value.
        app->set<bool>(44, blend);
        // The setting asks for two passes, the opposite of the flag, so a run without --one-pass
        // asks for the compensation between pictures.
        app->set<bool>(45, !onePass);
        app->set<int32_t>(52, static_cast<int32_t>(subsample.value_or(4)));
        app->set<int32_t>(ORVIX_MASK_SETTING, mask.value_or(0xFF));
    }

    // The colorizer the host would take for the scan's class.
    const auto factory = Tz::PtSetColorizer::colorizerFactory.findFunction(scan->getClassType());
    // A class without a registered factory and a factory that returns nothing for this scan both
    // end in the same error below.
    std::unique_ptr<Tz::IPointSetColorizer> made = factory ? factory(scan.get()) : nullptr;
    if (!made) {
        const Kr_1_1::SmartPtr<Tz::ScannerHW>& hw = scan->getHardwareNonConst();
        throw InputError("no colorizer serves this scan (sensor type " + std::to_string(hw ? hw->getSensorType() : 0) +
                         ", no panoramic camera data)");
    }
    // At most one of these two pointers is expected to be set. When both are null the colorizer is
    // treated as the earlier generation's, and later lines use the pointers to decide which
    // figures exist.
    auto* v6 = dynamic_cast<Tz::V6Colorizer*>(made.get());
    auto* orvix = dynamic_cast<Tz::Orvix::PointSetColorizer*>(made.get());
    r["colorizer"] = v6 ? "V6" : orvix ? "Orvix" : "PreV6";
    r["calibrations"] = Json::Value();
    if (orvix) {
        // The calibrations the colorizer's input will hold.
        Imvex::Coloring::Input input;
        Tz::Orvix::ImageStreams streams;
        // Builds an input of its own just to count the calibrations; the colorizer makes no use of
        // this copy.
        Tz::Orvix::initializeInput(*object, input, streams);
        r["calibrations"] = static_cast<Json::UInt64>(input.calibrations.size());
    }

    const long rows = scan->sizeRows(), cols = scan->sizeCols();
    r["rows"] = static_cast<Json::Int64>(rows);
    r["columns"] = static_cast<Json::Int64>(cols);

    Tz::IPointSetColorizer& colorizer = *made;
    // Created before the progress bar and so destroyed after it, which keeps the callback in place
    // for as long as the bar can report.
    BarDisplay display(ctx.progress, showProgress);
    // Marks the place in the log before the run, so the search for the calibration mode sees no
    // message from earlier work.
    const uint64_t logSeq = host::lastLogSeq();
    const auto start = std::chrono::steady_clock::now();
    int loadResult = 0, finishResult = 0, passes = 0;
    // Declared outside the block because its statistics are read after the bar has ended, and
    // after the colorizer so that it is destroyed first.
    std::unique_ptr<Tz::IColorizer::Colorization> run;
    {
        Tz::ProgressBar bar(Kr_1_1::String(L"colorize"));
        loadResult = colorizer.loadPictures();
        // When the pictures fail to load, the colouring is skipped: run stays null, and passes and
        // finishResult stay 0. The report is still written, and the exit code at the end tells of
        // the failure.
        if (Tz::toErrorResult(loadResult) == 0) {
            // Without --group the value is -1. A null return is an error for all colorizers, but
            // only for the V6 one is it put down to the group number.
            run = colorizer.createRectColorization(visitors, static_cast<int>(group.value_or(-1)), true,
                                                   Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>());
            if (!run && v6)
                throw std::runtime_error("the scan has no picture group " + std::to_string(group.value_or(-1)));
            if (!run)
                throw std::runtime_error("the colorizer made no colorization (see the log)");
            finishResult = host::runColorization(*scan, *run);
            // The V6 colorization counts its own passes. For the others the count is 1, or 0 when
            // there were no visitors to do any work.
            if (v6)
                passes = static_cast<Tz::V6Colorizer::V6Colorization*>(run.get())->getPassCount();
            else
                passes = run->getVisitors().empty() ? 0 : 1;
        }
    }
    // Covers loading the pictures and colouring, but not loading or generating the scan.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The accessory's calibration mode, as its colorizer logged it.
    r["calibrationMode"] = Json::Value();
    r["attachResult"] = Json::Value();
    if (orvix) {
        // The text has to match exactly, so a changed log message would leave the mode null. If
        // several records match, the last one wins.
        for (const host::LogRecord& rec : host::logRecordsSince(logSeq))
            if (rec.message && rec.text.toUtf8() == "Computed color data from Orvix images.")
                if (const Evlog::Message* m = rec.message->find("calibrationMode"))
                    r["calibrationMode"] = static_cast<Json::Int64>(m->asInt());
        r["attachResult"] = finishResult;
    }

    // Null for the other colorizers, which makes the picture and seam counts below 0 instead of
    // needing a branch for each.
    const Kr_1_1::SmartPtr<Tz::V6Colorizer::Shared> state = v6 ? v6->getSharedState() : nullptr;
    r["pictures"] = static_cast<Json::UInt64>(state ? state->getPictureCount() : 0);
    r["groups"] = static_cast<Json::UInt64>(v6 ? v6->getGroupStates().size() : 0);
    r["twoPass"] = v6 ? v6->isTwoPass() : false;
    r["visitors"] = v6 ? visitors : 1;
    // Also null when the V6 pictures failed to load, since run is null then; the subsampling is
    // reported as null and the seam samples as 0.
    const auto* colorization = v6 ? static_cast<const Tz::V6Colorizer::V6Colorization*>(run.get()) : nullptr;
    r["subsampling"] = colorization ? Json::Value(colorization->getFirstSubsampling()) : Json::Value();
    r["loadResult"] = loadResult;
    r["passes"] = passes;
    r["finishResult"] = finishResult;
    Json::Value seams(Json::objectValue);
    seams["vertical"] = static_cast<Json::UInt64>(state ? state->getVerticalSeams().size() : 0);
    seams["horizontal"] = static_cast<Json::UInt64>(state ? state->getHorizontalSeams().size() : 0);
    seams["samples"] = static_cast<Json::UInt64>(colorization ? colorization->mergedSamples() : 0);
    r["seams"] = seams;

    // Coloured points, and the error against the room's texture inside the pictures' cones.
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf = object->getScanDataInterf();
    test::AnalyticTexture texture;
    // The accessory's images show the texture with its checker, over every direction.
    texture.checker = orvix != nullptr;
    // compared counts colour channels, three for each compared point, while coloured and points
    // count scan points.
    int64_t coloured = 0, compared = 0, points = 0;
    double error = 0.0;
    for (long row = 0; row < rows; ++row)
        for (long col = 0; col < cols; ++col) {
            const Tz::SelectItem item = interf->hitTest(row, col);
            // Grid cells without a valid point are not counted at all, so the coloured fraction is
            // a share of the valid points and not of rows times columns.
            if (!item.isValid())
                continue;
            const auto p = interf->getScanPt(item);
            ++points;
            // The lowest flag bit marks a point that has received a colour.
            if (!(p.color.flags & 1))
                continue;
            ++coloured;
            // The earlier generation's colorizer has neither shared state nor accessory data, so
            // its points are never compared and its mean error comes out as 0 over 0 points.
            if (!textureError || (!state && !orvix))
                continue;
            const Kr_1_1::Vec3d<double> q(p.x, p.y, p.z);
            // Distance of the point from the scan's origin, computed once here because the same
            // value goes to every picture tested.
            const double d = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
            bool inside = orvix != nullptr;
            // One picture that sees the point is enough, so the search stops at the first hit.
            // Points outside all pictures are left out of the error even if they carry a colour.
            if (state)
                for (const auto& e : state->getPictureEntries())
                    if (e.kelvo && e.kelvo->inqPositionForScanPoint(q, d, nullptr, nullptr, nullptr, nullptr)) {
                        inside = true;
                        break;
                    }
            if (!inside)
                continue;
            const Kr_1_1::Vec3d<double> t = texture.colour(q);
            // The error is summed per channel: differences of 3, 0 and 6 add 9 here and 3 to the
            // count, a mean of 3.
            error += std::fabs(p.color.r - t.x) + std::fabs(p.color.g - t.y) + std::fabs(p.color.b - t.z);
            compared += 3;
        }
    r["colouredPoints"] = static_cast<Json::Int64>(coloured);
    // A scan without valid points reports 0 instead of dividing by zero.
    r["colouredFraction"] = points > 0 ? static_cast<double>(coloured) / static_cast<double>(points) : 0.0;

    Json::Value hdr(Json::objectValue);
    Json::Value times(Json::arrayValue);
    for (const double t : colorizer.getHDRExposureTimes())
        times.append(t);
    hdr["exposureTimes"] = times;
    // Reports only whether such a bitmap exists, not its content.
    hdr["hdrBitmap"] = static_cast<bool>(colorizer.getHDRBitmap());
    hdr["ldrBitmaps"] = static_cast<Json::UInt64>(colorizer.getLDRBitmaps().size());
    r["hdr"] = hdr;
    r["seconds"] = seconds;
    // The rate takes all valid points, coloured or not, over the colouring time. 1,953,125 points
    // in one second would give a ratio of 2. A time too short to measure gives a rate of 0.
    const double rate = seconds > 0.0 ? static_cast<double>(points) / seconds : 0.0;
    r["pointsPerSecond"] = rate;
    r["recordingRateRatio"] = rate / RECORDING_RATE;

    r["png"] = Json::Value();
    if (png) {
        const int height = static_cast<int>(rows);
        // Can be less than the column count, because columns that overlap the start of the scan
        // are not drawn twice.
        const int width = widthWithoutOverlap(*scan);
        if (height <= 0 || width <= 0)
            throw std::runtime_error("the scan holds no points");
        Kr_1_1::SmartPtr<Tz::BitmapBase> bitmap(new Tz::BitmapBase(width, height));
        const Kr_1_1::SmartPtr<Tz::MapReflectionColor> map = scan->getMapColor(Tz::PointSet::REFL_STAT_NORMAL);
        // Rendered from the scan after colouring, so the picture shows what the run stored in the
        // points. Any result other than 0 ends the command without a file.
        const int rendered = scan->grey2Bitmap(*bitmap, Kr_1_1::SVec2d<int>(1, 0), *map, false, 0);
        if (rendered != 0)
            throw std::runtime_error("the rendering failed (result " + std::to_string(rendered) + ")");
        bool written = false;
        // imwrite can fail in two ways, by throwing or by returning false, and both end in the
        // same kind of error.
        try {
            written = cv::imwrite(*png, bitmap->asMat());
        } catch (const cv::Exception& e) {
            throw std::runtime_error("cannot write " + *png + ": " + e.what());
        }
        if (!written)
            throw std::runtime_error("cannot write " + *png);
        Json::Value p(Json::objectValue);
        p["path"] = *png;
        p["width"] = width;
        p["height"] = height;
        r["png"] = p;
    }
    r["textureError"] = Json::Value();
    if (textureError) {
        Json::Value t(Json::objectValue);
        t["meanAbsolute"] = compared > 0 ? error / static_cast<double>(compared) : 0.0;
        // Divides the channel count by three to get back to points, which shows how many points
        // the mean rests on.
        t["points"] = static_cast<Json::Int64>(compared / 3);
        r["textureError"] = t;
    }

    // The short text form is left out in JSON mode, so it can't mix with the JSON output.
    if (!ctx.out.json())
        ctx.out.text() << "pictures " << r["pictures"].asUInt64() << "\npasses " << passes << "\nloadResult "
                       << loadResult << "\nfinishResult " << finishResult << "\ncolouredFraction "
                       << r["colouredFraction"].asDouble() << "\nseconds " << seconds << "\n";
    // Only the loading and colouring codes decide the exit code. A low coloured fraction, a large
    // texture error or a failed payload shows up in the report alone.
    if (Tz::toErrorResult(loadResult) != 0 || Tz::toErrorResult(finishResult) != 0)
        return EXIT_JOB_FAILED;
    return EXIT_OK;
}

} // namespace kelvo::cli
