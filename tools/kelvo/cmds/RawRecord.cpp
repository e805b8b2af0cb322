// raw-record: a synthetic recording through the scan data writer, into a raw scan folder.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/SignerSettingsFile.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/VarnelBusLiteMessage.h"
#include "calib/angles/Scan2DataCalib.h"
#include "color/orvix/OrvixNames.h"
#include "color/orvix/StationaryScansSpecification.h"
#include "core/RawScanPaths.h"
#include "rawscan/writer/Scan2DataWriteInterf.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/ApdSceneRecording.h"
#include "synthetic/CameraScene.h"
#include "synthetic/CameraStream.h"
#include "synthetic/OrvixImages.h"
#include "synthetic/RawParametersWriter.h"
#include "synthetic/RecordingGrid.h"
#include "synthetic/ScanLineGenerator.h"
#include "synthetic/synthetic_stream.h"

#include "host/base/Uuid.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/ElementPath.h"
#include "host/storage/ModelStrings.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>

namespace kelvo::cli {

namespace {

using Tz::Scan2DataWriteInterf;
using Tz::VarnelBusLiteMessage;

// The signature revision a signed recording announces in its point stream.
constexpr uint32_t SIGNED_REVISION = 5;
// The writer refuses to start a data stream with less free space than this.
constexpr uint64_t WRITER_SPACE_RESERVE = 13u << 20;

using Grid = test::RecordingGrid;

// The raw stream's points of a line: those of the recorded half as the generator has them, in
// the stream's units (distance in mm, the 11-bit grey value in bits 1 to 11 of the 12-bit
// reflectance), and points without a distance for the half that is not recorded.
test::SyntheticStreamConfig lineStream(const Grid& grid, bool sign)
{
    // The two callbacks run after this function has returned, so they hold their own copies of
    // cell, rows and columns instead of reaching through the grid reference.
    const test::RecordingCell cell = test::recordingCells(grid);
    const int rows = grid.rows, columns = grid.columns();
    // Revision 0 stands for an unsigned stream; the same choice is reported later as
    // signatureRevision.
    return test::recordingStream(
        grid, sign ? SIGNED_REVISION : 0,
        [cell, rows, columns](uint32_t line, uint32_t i) {
            // cell fills row and col through its reference parameters and returns whether this
            // point has a grid cell, so the two are read only after it gave true. The distance is
            // cut to 23 bits to keep it out of higher bits of the word.
            int row = 0, col = 0;
            return cell(line, i, row, col) ? test::ScanLineGenerator::rawDistanceAt(row, col, rows, columns) & 0x7FFFFFu
                                           : 0u;
        },
        [cell](uint32_t line, uint32_t i) {
            int row = 0, col = 0;
            // The shift binds before the mask: a grey value of 2047 becomes 4094 (0xFFE), so bit 0
            // stays clear and the largest 11-bit value still fits the 12 bits.
            return cell(line, i, row, col) ? uint32_t{test::ScanLineGenerator::greyAt(row, col)} << 1 & 0xFFFu : 0u;
        });
}

void applyGrid(test::RecordingScan& rs, const Grid& grid, test::ScanLineGenerator& gen)
{
    test::applyRecordingGrid(rs, grid, gen);
}

// What the folder will hold, roughly: the frames (four point words per point) and the row
// streams (grey and distance per cell), the pads and the ROS records.
uint64_t expectedBytes(const Grid& grid, int64_t pads, int64_t payload, int64_t ros)
{
    // Factors are widened before they are multiplied, because 100000 rows by 200000 columns is
    // 2e10 and overflows 32 bits. With 2000 points per line, 1000 lines, 1000 rows, 2000 columns
    // and no extras, the sum is 32,000,000 + 488 * 16 + 256,000 + 12,000,000 = 44,263,808 bytes.
    const auto points = uint64_t{grid.pointsPerLine()} * static_cast<uint64_t>(grid.lines);
    const auto cells = static_cast<uint64_t>(grid.rows) * static_cast<uint64_t>(grid.columns());
    return points * 16 + points / 4095 * 16 + static_cast<uint64_t>(grid.lines) * 256 + cells * 6 +
           static_cast<uint64_t>(pads) * (static_cast<uint64_t>(payload) + 16) + static_cast<uint64_t>(ros) * 280;
}

// The free space of the volume that will hold `folder` (its nearest existing ancestor).
std::optional<uint64_t> freeSpaceFor(std::filesystem::path folder)
{
    // A lookup that fails counts as "does not exist", so the walk goes on to the parent. A
    // relative path can run out of parents and end empty, which is then read as the current
    // directory.
    std::error_code ec;
    while (!folder.empty() && !std::filesystem::exists(folder, ec))
        folder = folder.parent_path();
    // space() sets ec anew, so an error left over from the walk does not turn a good answer into
    // nullopt.
    const std::filesystem::space_info s = std::filesystem::space(folder.empty() ? "." : folder, ec);
    if (ec)
        return std::nullopt;
    // This is the space an ordinary process may use, which can be less than the volume's free
    // space.
    return static_cast<uint64_t>(s.available);
}

// Decimal gigabytes with one digit, for messages: 12,340,000,000 bytes give "12.3 GB".
std::string gigabytes(uint64_t bytes)
{
    std::ostringstream o;
    o << std::fixed;
    o.precision(1);
    o << static_cast<double>(bytes) / 1e9 << " GB";
    return o.str();
}

// The sensor attribute that names the camera sensor kind the load decodes the camera
// registers for.
constexpr uint32_t CAMERA_SENSOR_KIND_ATTR = 51;

// "WxH" with both between 8 and 8192.
std::optional<std::pair<int, int>> parseSize(const std::string& text)
{
    // The result must be exactly 3: "640x480" fills w, x and h, "640x" stops at 2, and "640x480p"
    // also fills tail and gives 4. The last %c is there only to catch such trailing text.
    int w = 0, h = 0;
    char x = 0, tail = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &tail) != 3 || (x != 'x' && x != 'X') || w < 8 ||
        h < 8 || w > 8192 || h > 8192)
        return std::nullopt;
    return std::pair<int, int>(w, h);
}

// The options of the format-2 layout.
struct Format2 {
    // Asks toFormat2 to add the payload files and their Index.
    bool index = false;
    // Goes into record attribute 29; when empty, the record keeps whatever it had there.
    std::optional<Tz::Uuid> group;
    // Goes into record attribute 30 under the same rule, and can be given without a group id.
    std::optional<std::string> groupName;
};

// Element paths from RawScanPaths pass through ElementPath before they touch the disk, so callers
// here never join them to the folder by hand.
std::filesystem::path native(const std::filesystem::path& folder, const std::filesystem::path& element)
{
    return Tz::ElementPath::parse(Kr_1_1::String(element.wstring()))->under(folder);
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    // Missing parent folders are made here, so callers can write into subfolders they have not
    // created.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One test covers opening, writing and flushing: an earlier failure stays set in the stream,
    // and the flush brings out errors of data that was still buffered.
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

// The payload files and the index that lists them.
void writePayload(const std::filesystem::path& folder, const Grid& grid)
{
    // A 64 x 48 gradient whose largest values, 4 * 63 = 252 and 5 * 47 = 235, still fit a byte.
    // OpenCV takes the channels as blue, green, red, so blue grows to the right, green downwards,
    // and red is constant.
    cv::Mat picture(48, 64, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(4 * x), static_cast<uint8_t>(5 * y), 128);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg);
    writeFile(folder / "Pictures" / "Cam 1.jpg", std::string(jpeg.begin(), jpeg.end()));
    writeFile(folder / "Reports" / "report.txt", "Synthetic room scan: " + std::to_string(grid.rows) + " rows, " +
                                                     std::to_string(grid.columns()) + " columns, mode " +
                                                     std::to_string(grid.mode) + ".\n");
    Json::Value index(Json::objectValue);
    index["_version"] = "1.0";
    Json::Value files(Json::arrayValue);
    // These paths must match the two files written above. They are relative to the folder and use
    // forward slashes; the index does not list itself.
    for (const auto& [path, format, context] : {std::tuple{"Pictures/Cam 1.jpg", "jpg", "Camera"},
                                                std::tuple{"Reports/report.txt", "txt", "Report"}}) {
        Json::Value f(Json::objectValue);
        f["path"] = path;
        f["format"] = format;
        f["context"] = context;
        files.append(f);
    }
    index["files"] = files;
    std::ostringstream text;
    writeJson(text, index);
    writeFile(folder / "Index", text.str());
}

// Turns the writer's folder into the format-2 layout: its data streams under ScanData and its
// log at the root, the version entry and the four Parameters records of the record (whose
// view holds the recorded rows, so the import sizes the recorded grid).
void toFormat2(const std::filesystem::path& folder, const Tz::ScannerParam& written, const Grid& grid, int streams,
               const Format2& options)
{
    // The caller closes the writer before coming here, since the files it wrote are now renamed.
    // The two path tables name the same streams in the old and the new layout.
    const Tz::RawScanPaths v1 = *Tz::RawScanPaths::fromFormatNumber(1);
    const Tz::RawScanPaths v2 = *Tz::RawScanPaths::fromFormatNumber(2);
    for (int n = 0; n < streams; ++n) {
        const std::filesystem::path to = native(folder, v2.getDataStreamPath(n));
        // rename does not create folders, so the target's parent has to exist first.
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::rename(native(folder, v1.getDataStreamPath(n)), to);
    }
    // This stream is moved only if the writer left one; a recording without it is not an error.
    if (std::filesystem::exists(native(folder, v1.getKey50StreamPath())))
        std::filesystem::rename(native(folder, v1.getKey50StreamPath()), native(folder, v2.getKey50StreamPath()));
    // The folder goes with all that is still in it, so whatever is to be kept must have been
    // renamed by now. It is no error if the folder is absent.
    std::filesystem::remove_all(folder / Tz::ModelStrings::key(1).toUtf8());
    writeFile(native(folder, v2.getVersionPath()), "2\n");

    // The group options are set on a duplicate, because `written` is the scan's own record and is
    // const here.
    const Kr_1_1::SmartPtr<Tz::ScannerParam> record(static_cast<Tz::ScannerParam*>(written.duplicate()));
    if (options.group)
        record->set<Tz::Uuid>(29, *options.group);
    if (options.groupName)
        record->set<Kr_1_1::String>(30, Kr_1_1::String(*options.groupName));
    // The records are written after the group attributes are set, otherwise they would lack them.
    if (!test::writeRawParameters(Kr_1_1::String(folder.string()), *record, grid.lines))
        throw std::runtime_error("cannot write the Parameters records");
    if (options.index)
        writePayload(folder, grid);
}

// The panoramic camera accessory's recording: N images of the analytic texture taken one
// step of 2 pi / N apart, with the accessory turned by `yaw` on its mount, their index and
// the payload index that lists both.
struct OrvixOptions {
    // Zero means no accessory recording at all, and the other fields then have no effect. The
    // command line allows 1 to 64.
    int images = 0;
    // Marks the sensor field of the record and also puts the checker into the camera's rendered
    // pictures.
    bool calibration = false;
    // In radians; the command accepts -0.5 to 0.5.
    double yaw = 0.02;
    std::string mount = "mount-1";
    // Selects the CfaRggb image form instead of Rgb.
    bool cfa = false;
};

constexpr int ORVIX_WIDTH = 800;
constexpr int ORVIX_HEIGHT = 600;
const char* const ORVIX_SERIAL = "ORVIX-0001";
const char* const ORVIX_PAYLOAD = "Orvix/payload.json";
// Sensor field attribute that marks a calibration scan; record attribute of the payload index.
constexpr uint32_t CALIBRATION_SCAN_ATTR = 50;
// The stored value is ORVIX_PAYLOAD, the same relative path writeOrvix writes to, so record and
// folder agree as long as both use that constant.
constexpr uint32_t PAYLOAD_INDEX_ATTR = 106;

void writeOrvix(const std::filesystem::path& folder, const OrvixOptions& o)
{
    // Needs at least one image, which the caller checks. Eight images give a step of about 0.785
    // radians, and pose k is built from k and this step.
    const double step = 2.0 * std::numbers::pi / o.images;
    Json::Value files(Json::arrayValue);
    // Collects one entry per file in the order of writing; it must be called for each file added
    // here, or the payload index will not mention it.
    const auto list = [&](const std::string& path, const Kr_1_1::String& format, const Kr_1_1::String& context) {
        Json::Value f(Json::objectValue);
        f["path"] = path;
        f["format"] = format.toUtf8();
        f["context"] = context.toUtf8();
        files.append(f);
    };
    writeFile(folder / "Orvix" / "index.json", test::orvixIndexText(o.images, ORVIX_SERIAL, o.mount));
    list("Orvix/index.json", Tz::Orvix::ContentTypes::json, Tz::Orvix::DataObjectNames::metadata);
    for (int k = 0; k < o.images; ++k) {
        // The pose holds the position in the turn and the yaw is handed over separately, so one
        // mount offset applies to the whole set of images.
        const cv::Mat picture =
            test::renderOrvixImage(Tz::Orvix::imagePose(k, step), o.yaw, ORVIX_WIDTH, ORVIX_HEIGHT);
        const std::vector<char> tiff =
            test::writeOrvixImage(picture, o.cfa ? test::OrvixImageForm::CfaRggb : test::OrvixImageForm::Rgb);
        const std::string name = test::orvixImageName(k);
        writeFile(folder / "Orvix" / name, std::string(tiff.begin(), tiff.end()));
        // The listed content type is the same for both image forms; o.cfa changes only the bytes
        // of the file.
        list("Orvix/" + name, Tz::Orvix::ContentTypes::dng, Tz::Orvix::DataObjectNames::picture);
    }
    Json::Value index(Json::objectValue);
    index["_version"] = "1.0";
    // Assigning copies the array, so this has to follow the loop; entries added later would not
    // reach the index.
    index["files"] = files;
    std::ostringstream text;
    writeJson(text, index);
    writeFile(folder / ORVIX_PAYLOAD, text.str());
}

// n items spread over the lines: how many follow line k.
int64_t share(int64_t n, int64_t lines, int64_t k) { return (k + 1) * n / lines - k * n / lines; }

// --scene apd: the preset APD scene (sun band, bright target, sky) of R rows per half and C
// lines, recorded for a full turn from +90 to -60 degrees.
int recordScene(Context& ctx, const std::string& name, const std::optional<std::string>& out,
                const std::optional<int64_t>& rows, const std::optional<int64_t>& cols, int mode, bool force,
                bool otherOptions)
{
    // Usage errors come first and nothing is created until they have all passed.
    if (name != "apd")
        throw UsageError("--scene takes apd");
    if (!out)
        throw UsageError("OUT is missing");
    if (!rows || !cols)
        throw UsageError("--rows and --cols are needed");
    if (mode != 0)
        throw UsageError("--scene apd records both halves: --mode 0 only");
    // The caller folds the remaining options into one flag, so an option that this scene would
    // ignore is refused.
    if (otherOptions)
        throw UsageError("--scene apd goes with --rows, --cols and --force only");
    if (*rows < 48 || *rows > 20000 || *cols < 96 || *cols > 40000)
        throw UsageError("--scene apd: --rows 48 to 20000, --cols 96 to 40000");
    // The separate limits are not enough: 2^26 is 67,108,864, so 20000 rows leave room for at most
    // 1677 lines.
    if (2 * *rows * *cols > (int64_t(1) << 26))
        throw UsageError("--scene apd: at most 2^26 points (2 x rows x cols)");
    const std::filesystem::path folder = std::filesystem::absolute(*out);
    // --force only permits an existing folder; nothing here empties it.
    if (std::filesystem::exists(folder) && !force)
        throw std::runtime_error(folder.string() + " exists (use --force to record into it)");
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    const test::ApdSceneRecording rec =
        test::recordApdScene(folder, static_cast<int>(*rows), static_cast<int>(*cols), 1);

    Json::Value& result = ctx.out.result();
    result["folder"] = folder.string();
    result["format"] = 1;
    result["scene"] = name;
    result["rows"] = static_cast<Json::Int64>(*rows);
    // Each line covers both halves and so yields two grid columns: --cols 96 gives 96 lines and
    // 192 columns.
    result["columns"] = static_cast<Json::Int64>(2 * *cols);
    result["lines"] = static_cast<Json::Int64>(*cols);
    result["mode"] = 0;
    result["pointsPerLine"] = rec.measuringPositions;
    result["referencePoints"] = 2 * rec.referencePositions;
    result["scanDataStreams"] = rec.scanDataStreams;
    result["truthArtifacts"] = static_cast<Json::UInt64>(rec.scene->truth.size());
    Json::Value failures(Json::objectValue);
    for (const auto& [step, code] : rec.failures)
        failures[step] = code;
    result["results"] = failures;
    std::ostringstream text;
    writeJson(text, result);
    // The report is printed before the failures are thrown, so the codes in it can be read even
    // when the command fails.
    ctx.out.text() << text.str();
    if (!failures.empty())
        throw std::runtime_error("the writer reported " + Json::FastWriter().write(failures));
    return EXIT_OK;
}

} // namespace

int rawRecordCommand(Context& ctx)
{
    // Both stay optional here because their absence is reported further down, and in other words
    // for a scene.
    const auto rows = ctx.args.integer("rows", 1, 100000);
    const auto cols = ctx.args.integer("cols", 1, 100000);
    const int mode = static_cast<int>(ctx.args.integer("mode", 0, 2).value_or(0));
    const int64_t pads = ctx.args.integer("pad", 0, 10000000).value_or(0);
    // Kept optional because 0 is a valid length that must differ from "not given". The upper bound
    // is what the 16-bit length of a PAD message can hold.
    const auto payload = ctx.args.integer("payload", 0, 65535);
    const int64_t ros = ctx.args.integer("ros", 0, 1000000).value_or(0);
    const bool force = ctx.args.flag("force");
    const bool sign = ctx.args.flag("sign");
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const int64_t pictures = ctx.args.integer("pictures", 0, 100000).value_or(0);
    const std::optional<std::string> pictureSize = ctx.args.value("picture-size");
    const std::optional<std::string> cameraPayload = ctx.args.value("camera-payload");
    const auto cameraVersion = ctx.args.integer("camera-version", 0, 2);
    const auto rings = ctx.args.integer("rings", 1, 1000);
    const bool zenith = ctx.args.flag("zenith");
    const std::optional<std::string> reference = ctx.args.value("reference");
    const int format = static_cast<int>(ctx.args.integer("format", 1, 2).value_or(1));
    Format2 layout;
    layout.index = ctx.args.flag("index");
    const std::optional<std::string> group = ctx.args.value("group");
    layout.groupName = ctx.args.value("group-name");
    OrvixOptions orvix;
    // The option starts at 1, so 0 is free to mean that it was not given.
    orvix.images = static_cast<int>(ctx.args.integer("orvix", 1, 64).value_or(0));
    orvix.calibration = ctx.args.flag("orvix-calibration");
    const std::optional<std::string> orvixYaw = ctx.args.value("orvix-yaw");
    const std::optional<std::string> orvixMount = ctx.args.value("orvix-mount");
    const std::optional<std::string> orvixRaw = ctx.args.value("orvix-raw");
    const std::optional<std::string> scene = ctx.args.value("scene");
    const std::optional<std::string> out = ctx.args.positional();
    ctx.args.done();
    // The scene branches off before the checks below and makes its own. Options with a default
    // count as given only when they differ from it: --pad 0 and --format 1 pass, while --payload 0
    // is refused.
    if (scene)
        return recordScene(ctx, *scene, out, rows, cols, mode, force,
                           pads > 0 || payload || ros > 0 || sign || settingsPath || pictures > 0 || pictureSize ||
                               cameraPayload || cameraVersion || rings || zenith || reference || format != 1 || layout.index || group || layout.groupName ||
                               orvix.images > 0 || orvix.calibration || orvixYaw || orvixMount || orvixRaw);
    if (orvix.images == 0 && (orvix.calibration || orvixYaw || orvixMount || orvixRaw))
        throw UsageError("--orvix-calibration, --orvix-yaw, --orvix-mount and --orvix-raw need --orvix N");
    if (orvixYaw) {
        const std::optional<double> yaw = parseReal(*orvixYaw);
        // The fallback only gives the range test a number to work on; text that does not parse is
        // refused by !yaw. isfinite is needed because a NaN compares false with 0.5 and would slip
        // through.
        orvix.yaw = yaw.value_or(0.0);
        if (!yaw || !std::isfinite(orvix.yaw) || std::abs(orvix.yaw) > 0.5)
            throw UsageError("--orvix-yaw wants radians between -0.5 and 0.5, not '" + *orvixYaw + "'");
    }
    if (orvixMount) {
        if (orvixMount->empty() || orvixMount->size() > 200)
            throw UsageError("--orvix-mount wants an id of 1 to 200 characters");
        orvix.mount = *orvixMount;
    }
    if (orvixRaw) {
        if (*orvixRaw != "rgb" && *orvixRaw != "cfa")
            throw UsageError("--orvix-raw takes rgb or cfa");
        orvix.cfa = *orvixRaw == "cfa";
    }
    if (orvix.images > 0 && format != 1)
        throw UsageError("--orvix needs --format 1");
    if (format != 2 && (layout.index || group || layout.groupName))
        throw UsageError("--index, --group and --group-name need --format 2");
    if (group) {
        // fromStr gives an empty value for text it cannot read, and both that and the nil id are
        // refused.
        layout.group = Tz::Uuid::fromStr(*group);
        if (!layout.group || layout.group->isNil())
            throw UsageError("--group " + *group + ": not a UUID other than the nil one (such as 3f2c4a1e-...)");
    }
    if (!out)
        throw UsageError("OUT is missing");
    if (!rows || !cols)
        throw UsageError("--rows and --cols are needed");
    // This check is what allows the pad loop to read *payload without testing it again.
    if (pads > 0 && !payload)
        throw UsageError("--pad needs --payload");
    // True when exactly one of the two was given, so either option alone is refused.
    if (sign != settingsPath.has_value())
        throw UsageError("--sign and --settings FILE go together");
    if ((pictureSize || cameraPayload || cameraVersion || rings || zenith || reference) && pictures == 0)
        throw UsageError("--picture-size, --camera-payload, --camera-version, --rings, --zenith and --reference "
                         "need --pictures N");
    if (reference && *reference != "flat" && *reference != "vignette")
        throw UsageError("--reference takes flat or vignette");
    // Also enters the space estimate below, where it counts for nothing if no pictures are asked
    // for.
    std::pair<int, int> shotSize(640, 480);
    if (pictureSize) {
        const auto parsed = parseSize(*pictureSize);
        if (!parsed)
            throw UsageError("--picture-size wants WxH, each 8 to 8192, not '" + *pictureSize + "'");
        shotSize = *parsed;
    }
    // COO is the default, so an explicit "coo" has nothing to set and only has to get past the
    // error.
    test::CameraPayload form = test::CameraPayload::COO;
    if (cameraPayload) {
        if (*cameraPayload == "col")
            form = test::CameraPayload::COL;
        else if (*cameraPayload == "cor")
            form = test::CameraPayload::COR;
        else if (*cameraPayload != "coo")
            throw UsageError("--camera-payload takes coo, col or cor");
    }
    // C lines of 2R points: a grid of R rows and 2C columns in mode 0, C otherwise.
    const Grid grid{static_cast<int>(*rows), static_cast<int>(*cols), mode};
    const std::filesystem::path folder = std::filesystem::absolute(*out);
    // What cannot be recorded is refused before anything is written.
    const uint64_t needed = expectedBytes(grid, pads, payload.value_or(0), ros) +
                            static_cast<uint64_t>(pictures) *
                                (static_cast<uint64_t>(shotSize.first) * static_cast<uint64_t>(shotSize.second) + 4096);
    // If the free space cannot be found, the recording goes ahead unchecked. A picture is counted
    // as one byte per pixel plus 4096, so 640 x 480 adds 311,296 bytes, and the 13,631,488 bytes
    // of the writer's reserve come on top.
    if (const std::optional<uint64_t> space = freeSpaceFor(folder);
        space && needed + WRITER_SPACE_RESERVE > *space)
        throw UsageError("--rows " + std::to_string(*rows) + " --cols " + std::to_string(*cols) +
                         (pads > 0 ? " --pad " + std::to_string(pads) : std::string()) + ": the recording needs about " +
                         gigabytes(needed) + ", the volume of " + folder.parent_path().string() + " has " +
                         gigabytes(*space) + " free");
    // Read before anything is recorded, so bad settings leave no folder behind.
    std::optional<SignerSettingsRegistration> keys;
    // keys is not named again but lives until the function returns, so the registration spans the
    // signature and hash steps at the end.
    if (sign)
        keys.emplace(readSignerSettings(*settingsPath));
    if (std::filesystem::exists(folder) && !force)
        throw std::runtime_error(folder.string() + " exists (use --force to record into it)");

    // The writer makes only the last folder level, and only for older sensors.
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);

    test::ScanLineGenerator gen(grid.rows, grid.columns(), mode);
    // The writer is later given raw pointers into rs. rs is declared before it and is therefore
    // destroyed after it; keep that order.
    test::RecordingScan rs = test::makeRecordingScan(grid.rows, grid.columns(), mode);
    applyGrid(rs, grid, gen);
    Kr_1_1::SmartPtr<Scan2DataWriteInterf> writer(new Scan2DataWriteInterf());
    if (sign) {
        // A scanner model with hashing, and a sequence id for the folder.
        const Kr_1_1::SmartPtr<Tz::ScannerParam> record = rs.scan->getScannerParamNonConst();
        // Set before the scan is handed to the writer, and so before the stream is opened.
        record->getContainer(Tz::ScannerParam::PC_FIELD)->set<int32_t>(130, 1);
        // A new id on each run, so two signed recordings with equal options still differ.
        record->set<Tz::Uuid>(34, Tz::Uuid::generate());
    }
    // The pictures' registers are written for the camera sensor kind the record names; a
    // record that names none is given the current camera's.
    test::CameraStreamConfig camera;
    camera.payload = form;
    // Every shot has the same size, whatever its number.
    camera.size = [shotSize](uint32_t) { return shotSize; };
    camera.seed = 40;
    if (pictures > 0) {
        const Kr_1_1::SmartPtr<Tz::ScannerParam> record = rs.scan->getScannerParamNonConst();
        Tz::AttrContainer* sensor = record->getContainer(Tz::ScannerParam::SENSOR_FIELD);
        const int32_t kind = sensor ? sensor->getAttrValue<int32_t>(CAMERA_SENSOR_KIND_ATTR) : 0;
        // Kinds 1 and 2 are left alone; any other value becomes 2. Together with the line below
        // this keeps record and stream in step: the registers are written for the kind that the
        // record names.
        if (sensor && kind != 1 && kind != 2)
            sensor->set<int32_t>(CAMERA_SENSOR_KIND_ATTR, 2);
        camera.cameraType = kind == 1 ? 1 : 2;
    }
    if (orvix.images > 0) {
        // The stored parameters name the payload index and, for a calibration recording, mark it.
        const Kr_1_1::SmartPtr<Tz::ScannerParam> record = rs.scan->getScannerParamNonConst();
        record->set<Kr_1_1::String>(PAYLOAD_INDEX_ATTR, Kr_1_1::String(ORVIX_PAYLOAD));
        // A record without a sensor field is left unmarked.
        if (orvix.calibration)
            if (Tz::AttrContainer* sensor = record->getContainer(Tz::ScannerParam::SENSOR_FIELD))
                sensor->set<int32_t>(CALIBRATION_SCAN_ATTR, 1);
    }
    // The pictures are the camera's view of the recorded room: the nominal camera field of the
    // version, and N placements in rings over the recording's vertical range.
    std::vector<test::CameraPlacement> placements;
    // placements stays empty without pictures; later code compares its index with the size instead
    // of testing the option again.
    if (pictures > 0) {
        const Kr_1_1::SmartPtr<Tz::ScannerParam> record = rs.scan->getScannerParamNonConst();
        // Comes before the field is fetched and the pictures are set up, since both work on this
        // same record.
        test::CameraScene::setNominalCameraField(*record, static_cast<int>(cameraVersion.value_or(0)), shotSize.first,
                                                 shotSize.second);
        const Kr_1_1::SmartPtr<const Tz::ScanViewDef> view = rs.scan->getViewDef();
        // Without a view the range is -1.2 to 1.2. The start angle may be the larger one, so the
        // two are put in order when they are passed on.
        const double low = view ? view->getRowStartAngle() : -1.2, high = view ? view->getRowEndAngle() : 1.2;
        // The zenith picture is one of the N, not an extra. With --pictures 1 --zenith nothing is
        // left for the rings.
        const int n = static_cast<int>(pictures) - (zenith ? 1 : 0);
        // By default there is one ring for every eight pictures, rounded up: 17 pictures with
        // --zenith leave 16, and (16 + 7) / 8 is 2 rings. The inner max keeps it at one ring when
        // n is 0.
        const int k = static_cast<int>(rings.value_or((std::max(n, 1) + 7) / 8));
        placements = test::CameraScene::placements(*rs.scan->hardware, std::max(n, 0), k, zenith && pictures > 0,
                                                   std::min(low, high), std::max(low, high));
        Tz::CmosCameraField* field =
            record->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD, true).get();
        const Tz::ScannerHW* hardware = rs.scan->hardware.get();
        // A calibration scan's pictures show the accessory's checker too, so that its yaw can
        // be measured against them.
        test::RenderOptions render;
        render.texture.checker = orvix.calibration;
        // The callback holds a reference to placements and plain pointers into the record and the
        // scan, so these must stay alive and unchanged until the stream has run.
        camera.jpeg = [&placements, field, hardware, render](uint32_t k) {
            std::vector<uint8_t> bytes;
            // A number past the placements throws before the vector is indexed.
            if (k >= placements.size() ||
                !test::CameraScene::makePicture(placements[k], field, hardware, render, &bytes, static_cast<int>(k)))
                throw std::runtime_error("picture " + std::to_string(k) + " cannot be prepared for rendering");
            return bytes;
        };
    }
    // Its size doubles as the number of the next picture, so a shot must be added for each one
    // made.
    std::vector<test::CameraShot> shots;
    writer->setDistCalib(rs.distCalib.get());
    writer->setScanData(rs.scan.get());
    writer->setCalib(rs.calib.get());
    // The cast relies on the 0 to 2 range enforced when the option was read.
    writer->setColOperationMode(static_cast<Tz::ScanLineCodeInfo::ColOperationMode>(mode));

    Json::Value failures(Json::objectValue);
    // Keeps the first non-zero code of each step and lets the recording go on. "frames" is checked
    // for every message, so later codes of that step are dropped; the failures are thrown only
    // after the report is printed.
    const auto check = [&](const char* step, int code) {
        if (code != 0 && !failures.isMember(step))
            failures[step] = code;
        return code;
    };
    // A failed open ends the command at once, since nothing after it could be recorded.
    if (const int r = writer->open(Kr_1_1::String(folder.string()), false))
        throw std::runtime_error("open gave " + std::to_string(r));
    check("startAppend", writer->startAppend(-1, -1));

    // Line by line as a scanner records: the rows of line k, then its frames; after its end of
    // line message, the pads and ROS records that follow it. The frames are made one at a
    // time, so a recording of any size needs the memory of one line.
    std::mt19937_64 rng(14);
    // The last time seen in the stream; pads and pictures take it over, so they do not step back
    // behind the frames they follow.
    uint32_t time = 0;
    int64_t appended = -1;
    test::SyntheticStreamConfig config = lineStream(grid, sign);
    // Copied out because config is moved into the stream below while the sink still needs this
    // function.
    const std::function<uint32_t(uint32_t)> lineCount = config.horizontalCount;
    config.sink = [&](const VarnelBusLiteMessage& m, int64_t line) {
        // Runs on the first message of a line only, which puts the rows ahead of that line's
        // frames. It relies on line numbers that do not go down.
        if (line > appended) {
            appended = line;
            gen.setLine(static_cast<int>(line));
            check("append", writer->append(gen));
        }
        // A message without a time leaves the previous one in force.
        time = m.isTimeSet() ? m.getTime() : time;
        check("frames", writer->appendScanDataStream(m));
        // Nothing is inserted until the line's closing message has been written, so the extras
        // never split a line's frames.
        if (!m.isCMD("MIF"))
            return;
        // The shares are differences of rounded-down running totals, so they add up exactly: 5
        // pads over 3 lines give 1, 2 and 2.
        for (int64_t i = share(pads, grid.lines, line); i > 0; --i) {
            VarnelBusLiteMessage pad("PAD", static_cast<uint16_t>(*payload));
            // Each byte is the low part of one draw. The seed is fixed, so equal options repeat
            // the same bytes; ROS records draw from the same generator, so adding pads changes
            // their contents.
            for (uint16_t b = 0; b < pad.getLength(); ++b)
                pad.getData()[b] = static_cast<uint8_t>(rng());
            pad.setTime(time);
            check("frames", writer->appendScanDataStream(pad));
        }
        // The camera's pictures: each after its encoder words (the line's count and a fixed
        // mirror index), identifier and exposure registers.
        for (int64_t i = share(pictures, grid.lines, line); i > 0; --i) {
            std::vector<VarnelBusLiteMessage> messages;
            const size_t k = shots.size();
            // A picture is stamped with the encoder values of its placement, not of the line it
            // follows. The line's count and the row count serve only for a number past the
            // placements.
            const uint32_t horizontal = k < placements.size() ? placements[k].horizontalEncoder
                                                              : lineCount(static_cast<uint32_t>(line));
            const uint32_t mirror =
                k < placements.size() ? placements[k].mirrorEncoder : static_cast<uint32_t>(grid.rows);
            // makeShot fills messages with what goes into the stream, while the returned shot is
            // kept for the report.
            shots.push_back(test::CameraStream::makeShot(camera, static_cast<uint32_t>(k), horizontal, mirror, messages));
            for (VarnelBusLiteMessage& c : messages) {
                c.setTime(time);
                check("frames", writer->appendScanDataStream(c));
            }
        }
        for (int64_t i = share(ros, grid.lines, line); i > 0; --i) {
            // Lengths run from 16 to 16 + 239 = 255 bytes, which stays below the 280 bytes per
            // record in the space estimate.
            std::vector<unsigned char> record(16 + rng() % 240);
            for (auto& b : record)
                b = static_cast<unsigned char>(rng());
            writer->appendRosBridgeMsg(record);
        }
    };
    {
        // All frames pass through the sink inside this block, so the stream is finished and gone
        // before the scan is reported complete. config has been moved from and must not be used
        // afterwards.
        const test::SyntheticStream stream(std::move(config));
    }
    if (pictures > 0) {
        const std::vector<uint8_t> png =
            test::CameraScene::referencePng(reference && *reference == "vignette", shotSize.first, shotSize.second);
        // Added while the writer is still open; without --reference the flat picture is used.
        check("addReferencePicture",
              writer->addReferencePicture(png.data(), static_cast<unsigned>(png.size()), Tz::ModelStrings::key(51)));
    }
    check("informScanCompleted", writer->informScanCompleted(false));
    // Read before close; toFormat2 needs this number to know how many streams to move.
    const int streams = writer->getScanDataStreamsOpened();
    check("close", writer->close());
    // Written before the signing steps, so the accessory's files are already in the folder when
    // the hash is made.
    if (orvix.images > 0)
        writeOrvix(folder, orvix);
    if (format == 2) {
        toFormat2(folder, *rs.scan->getScannerParam(), grid, streams, layout);
        if (sign) {
            // These run after toFormat2, when the files have their final names and places.
            check("saveTenXSequenceId", writer->saveTenXSequenceId());
            check("createHash", writer->createHash());
        }
    } else if (sign) {
        check("createSignature", writer->createSignature());
        check("saveTenXSequenceId", writer->saveTenXSequenceId());
        // Comes last, after the signature and the sequence id have been saved.
        check("createHash", writer->createHash());
    }
    // Lets go of the writer before the folder is listed, so the sizes below are taken with its
    // work over.
    writer = nullptr;

    Json::Value& result = ctx.out.result();
    result["folder"] = folder.string();
    result["format"] = format;
    result["rows"] = grid.rows;
    result["columns"] = grid.columns();
    result["lines"] = grid.lines;
    result["mode"] = mode;
    result["pointsPerLine"] = grid.pointsPerLine();
    result["signatureRevision"] = sign ? SIGNED_REVISION : 0u;
    result["scanDataStreams"] = streams;
    Json::Value entries(Json::objectValue);
    Json::UInt64 total = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        // Folders are walked but not listed. After --force, files that were there before are
        // listed and counted as well.
        if (!e.is_regular_file())
            continue;
        const auto size = static_cast<Json::UInt64>(e.file_size());
        // generic_string gives forward slashes on every platform, so the keys look the same
        // everywhere.
        entries[std::filesystem::relative(e.path(), folder).generic_string()] = size;
        total += size;
    }
    result["entries"] = entries;
    Json::Value shotList(Json::arrayValue);
    for (size_t k = 0; k < shots.size(); ++k) {
        const test::CameraShot& shot = shots[k];
        Json::Value e(Json::objectValue);
        char name[32];
        // The width is a minimum: picture 7 is "Picture007" and picture 1234 keeps its four
        // digits. Even a 20-digit number fits the buffer, with 7 + 20 + 1 = 28 characters.
        std::snprintf(name, sizeof name, "Picture%03zu", k);
        e["name"] = name;
        e["id"] = shot.pictureId;
        e["horizontalEncoder"] = shot.horizontalEncoder;
        e["verticalEncoder"] = shot.verticalEncoder;
        e["exposureTime"] = shot.exposureTime;
        e["gain"] = shot.gain;
        e["bytes"] = static_cast<Json::UInt64>(shot.bytes.size());
        e["width"] = shot.width;
        e["height"] = shot.height;
        // Shots and placements share the index k; a shot without a placement gets no angles.
        if (k < placements.size()) {
            e["horizontalAngle"] = placements[k].azimuth;
            e["mirrorAngle"] = placements[k].theta;
        }
        shotList.append(e);
    }
    // Present even without pictures, then as an empty list, while the camera entries below appear
    // only with them.
    result["pictures"] = shotList;
    if (pictures > 0) {
        // The kind the registers were written for, which is also the one in the record if it has a
        // sensor field.
        result["cameraSensorKind"] = camera.cameraType;
        result["cameraVersion"] = static_cast<int>(cameraVersion.value_or(0));
        result["reference"] = reference.value_or("flat");
    }
    if (orvix.images > 0) {
        Json::Value o(Json::objectValue);
        o["images"] = orvix.images;
        o["width"] = ORVIX_WIDTH;
        o["height"] = ORVIX_HEIGHT;
        o["yaw"] = orvix.yaw;
        o["serialNumber"] = ORVIX_SERIAL;
        o["mountId"] = orvix.mount;
        o["raw"] = orvix.cfa ? "cfa" : "rgb";
        o["calibrationScan"] = orvix.calibration;
        o["payloadIndex"] = ORVIX_PAYLOAD;
        result["orvix"] = o;
    }
    result["totalBytes"] = total;
    result["results"] = failures;
    std::ostringstream text;
    writeJson(text, result);
    ctx.out.text() << text.str();
    // Failed steps turn into an error only here, after the recording and the report are complete;
    // an empty object means that every checked step returned 0.
    if (!failures.empty())
        throw std::runtime_error("the writer reported " + Json::FastWriter().write(failures));
    return EXIT_OK;
}

} // namespace kelvo::cli
