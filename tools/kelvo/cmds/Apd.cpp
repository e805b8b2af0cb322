// apd: the APD artifacts stored with a raw scan and those the detection finds in it, or a
// synthetic scene with artifacts of known shape, searched and corrected with its truth.
#include "kelvo/cmds/Apd.h"

#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "calib/distance/ApdArtifact.h"
#include "apd/ApdArtifactsCompSetup.h"
#include "apd/ApdArtifactsCompensationCreator.h"
#include "apd/ApdArtifactsDetection.h"
#include "apd/ApdArtifactsOptimization.h"
#include "apd/ApdCompensationPass.h"
#include "apd/ApdProfileMath.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "core/Results.h"
#include "host/base/Exceptions.h"
#include "host/model/AttrValues.h"
#include "host/model/Command.h"
#include "host/model/PtSetObject.h"
#include "host/model/StateContext.h"
#include "host/scanner/ScannerViews.h"
#include "host/services/IProgress.h"
#include "host/services/PartialProgress.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/ApdScene.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <sstream>

namespace kelvo::cli {

namespace {

constexpr uint32_t VERSION_ATTR = 334;  // of the sensor field: the compensation's version
// Written as an int32_t: uncorrected() sets 0 to load without a determination,
// askApdDetermination() sets 1 to request one.
constexpr uint32_t DETERMINATION_MODE_ATTR = 331;
constexpr uint32_t DETERMINATION_BLOCKED_ATTR = 332;
constexpr uint32_t STORED_ARTIFACTS_FIELD = 0;
// Limits the generated scene as 2 x rows x lines. 4096x8192 gives exactly 67108864 points and is
// still accepted.
constexpr int64_t MAX_POINTS = int64_t(1) << 26;

// Returns null for a value outside the enumeration, which a stored record can hold. Callers must
// test for it: artifactJson() falls back to the number and describe() to "origin ?".
const char* originName(Tz::ApdArtifactOrigin o)
{
    switch (o) {
    case Tz::ApdArtifactOrigin::Sun: return "sun";
    case Tz::ApdArtifactOrigin::HighReflectivity: return "highReflectivity";
    }
    return nullptr;
}

// Null for an unknown value, under the same contract as originName().
const char* typeName(Tz::ApdArtifactType t)
{
    switch (t) {
    case Tz::ApdArtifactType::PerColumn: return "perColumn";
    case Tz::ApdArtifactType::Uniform: return "uniform";
    }
    return nullptr;
}

// The column range is half-open: lastCol is the first column after the artifact, as describe() and
// the pixel loops also take it.
Json::Value artifactJson(const Tz::ApdArtifact& a)
{
    Json::Value v(Json::objectValue);
    v["firstCol"] = a.firstCol;
    v["lastCol"] = a.lastCol;
    // Values the file holds beyond the known ones are shown as numbers.
    if (const char* o = originName(a.origin))
        v["origin"] = o;
    else
        v["origin"] = static_cast<int>(a.origin);
    if (const char* t = typeName(a.type))
        v["type"] = t;
    else
        v["type"] = static_cast<int>(a.type);
    Json::Value rows(Json::arrayValue);
    for (int r : a.rows)
        rows.append(r);
    v["rows"] = rows;
    // Ignored rows, like the variable rows below, are reported by their number alone, while the
    // interpolation rows are listed in full.
    v["rowsToIgnore"] = static_cast<Json::UInt64>(a.rowsToIgnore.size());
    Json::Value targets(Json::arrayValue);
    for (const auto& [start, end] : a.targetRows) {
        Json::Value t(Json::arrayValue);
        t.append(start);
        t.append(end);
        targets.append(t);
    }
    v["targetRows"] = targets;
    v["variableRows"] = static_cast<Json::UInt64>(a.variables.size());
    if (!a.variables.empty()) {
        // Starting from +infinity and -infinity, the first non-empty matrix sets both ends. Empty
        // matrices are skipped, since they have no smallest or largest coefficient.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const auto& [row, m] : a.variables)
            if (m.size() > 0) {
                lo = std::min(lo, m.minCoeff());
                hi = std::max(hi, m.maxCoeff());
            }
        // If every matrix was empty, lo is still above hi and "variables" is left out, so no
        // infinity gets into the JSON.
        if (lo <= hi) {
            Json::Value range(Json::objectValue);
            range["min"] = lo;
            range["max"] = hi;
            v["variables"] = range;
        }
    }
    return v;
}

Json::Value artifactsJson(const std::set<Tz::ApdArtifact>& set)
{
    Json::Value v(Json::arrayValue);
    for (const Tz::ApdArtifact& a : set)
        v.append(artifactJson(a));
    return v;
}

// Passes a null record on as a null container, so callers can chain it without a test. The result
// is a plain pointer that does not keep the record alive; the caller has to hold the record while
// using it.
const Tz::AttrContainer* sensorFieldOf(const Tz::ScannerParam* record)
{
    return record ? record->getContainer(Tz::ScannerParam::SENSOR_FIELD) : nullptr;
}

// A record without a sensor field gives an empty version, so the report has the key in either
// case.
std::string versionOf(const Tz::AttrContainer* sensor)
{
    return sensor ? Tz::attrStringValue(sensor->getAttribute(VERSION_ATTR)).toUtf8() : std::string();
}

// Prints a heading with the count, then one line for each artifact in the set's order. An empty
// set still prints its heading, as in "stored 0 artifacts".
void describe(std::ostream& o, const char* what, const std::set<Tz::ApdArtifact>& set)
{
    o << what << " " << set.size() << (set.size() == 1 ? " artifact" : " artifacts") << "\n";
    for (const Tz::ApdArtifact& a : set) {
        const char* origin = originName(a.origin);
        const char* type = typeName(a.type);
        o << "  lines [" << a.firstCol << ", " << a.lastCol << ") " << (origin ? origin : "origin ?") << " "
          << (type ? type : "type ?") << ", interpolation rows";
        for (int r : a.rows)
            o << " " << r;
        o << ", " << a.rowsToIgnore.size() << " rows ignored, " << a.targetRows.size() << " target ranges\n";
    }
}

// The stored scanner parameters of a raw scan folder, read as they are.
Kr_1_1::SmartPtr<Tz::ScannerParam> readStoredRecord(const std::string& folder)
{
    // This scan object serves just to ask whether the folder holds raw streams. A folder without
    // them is the caller's wrong input and raises InputError; the failures further down concern a
    // raw scan that exists and raise runtime_error.
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan(new Tz::Scan2DataXYZ());
    scan->fileInfo.stringPath = Kr_1_1::String(folder);
    if (!scan->hasRawStreams())
        throw InputError("no raw scan in " + folder);
    // The path of the element inside the folder's storage, joined from model keys. It must match
    // the stored layout exactly, or the open below fails and the scan is reported as having no
    // scanner parameters.
    const Kr_1_1::String element = Tz::ModelStrings::key(1) + Kr_1_1::String(L"\\1\\") + Tz::ModelStrings::key(37);
    Tz::ZipExtIStream is;
    if (!is.open(Tz::StgName(Kr_1_1::String(folder)), Tz::StgName(element), true))
        throw std::runtime_error("the raw scan in " + folder + " has no scanner parameters");
    Kr_1_1::SmartPtr<Tz::ScannerParam> p(new Tz::ScannerParam(Kr_1_1::CreateType(0), nullptr));
    p->init(Kr_1_1::CreateType(0), nullptr);
    Tz::ReadContextBase ctx;
    // Any result other than 0 is a failure, and its number goes into the message because there is
    // no other detail to show.
    if (const int r = p->readFrom(is, ctx); r != 0)
        throw std::runtime_error("the scanner parameters of " + folder + " do not read (" + std::to_string(r) + ")");
    return p;
}

// The finished detection together with the time it took. The detection object is kept, not just
// its artifacts, because determine() later needs its image and detectionJson() its masks and
// reference values.
struct Detection {
    std::unique_ptr<Tz::ApdArtifactsDetection> detection;
    double seconds = 0.0;
};

// The detection on a scan, its progress on `progress` from `from` to `to` when shown. Its
// failures (InternalErrorException) end the run with their text.
Detection detect(Context& ctx, const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& scan, bool progress, double from, double to)
{
    // Stays null when progress is not wanted, and is handed to the detection like that.
    std::shared_ptr<IProgress> part;
    if (progress) {
        // The fraction first: the new text would otherwise show beside the previous step's.
        ctx.progress.setProgress(from);
        ctx.progress.setText(Kr_1_1::String(L"detecting APD artifacts"));
        // The context keeps ownership of its progress object, so the shared_ptr gets a deleter
        // that does nothing; the default one would delete an object it does not own. The part
        // receives the width of its share, such as 0.1 for a run from 0.5 to 0.6, after the start
        // was set above.
        part = std::make_shared<PartialProgress>(std::shared_ptr<IProgress>(&ctx.progress, [](IProgress*) {}), to - from);
    }
    Detection d;
    // The steady clock cannot jump when the system time is set, so the measured duration is never
    // negative.
    const auto start = std::chrono::steady_clock::now();
    try {
        // The search runs inside this constructor, which is why both the time measurement and the
        // catch enclose it.
        d.detection = std::make_unique<Tz::ApdArtifactsDetection>(Kr_1_1::SmartPtr<const Tz::Scan2DataBase>(scan.get()),
                                                                  part, nullptr);
    } catch (const Tz::InternalErrorException& e) {
        throw std::runtime_error(e.getMessage().toUtf8());
    }
    d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return d;
}

// Collects the detection's figures under fixed keys. describeDetection() reads its text output
// back from this value, so a key renamed here has to be renamed there too.
Json::Value detectionJson(const Detection& d)
{
    const Tz::ApdArtifactsDetection& a = *d.detection;
    Json::Value v(Json::objectValue);
    v["artifacts"] = artifactsJson(a.getDetectionResult().artifacts);
    v["sun"] = static_cast<Json::UInt64>(a.getSunArtifacts().size());
    v["highReflectivity"] = static_cast<Json::UInt64>(a.getHighReflArtifacts().size());
    // An empty sky mask is reported as 0 pixels without being passed to OpenCV.
    v["skyPixels"] = a.getSkyMask().empty() ? 0 : cv::countNonZero(a.getSkyMask());
    Json::Value refs(Json::objectValue);
    refs["count"] = static_cast<Json::UInt64>(a.getRefRefls().size());
    // The median is taken only when there are values. With none it is reported as 0, and the count
    // beside it tells this apart from a real median of 0.
    refs["median"] = a.getRefRefls().empty() ? 0.0 : double(Tz::apd::detail::medianOfArray(a.getRefRefls()));
    v["refRefls"] = refs;
    v["imageColumns"] = a.getScanlineImage().cols;
    v["seconds"] = d.seconds;
    return v;
}

// Outcome of determine(). The fitted set is empty when the detection found nothing, and
// solvedBlocks holds half-open column ranges of the blocks whose solve was usable.
struct Determination {
    std::set<Tz::ApdArtifact> fitted;
    std::vector<std::pair<int, int>> solvedBlocks;
};

// The optimisation of the detection's artifacts on its image, as the load's determination
// runs it; with a truth, the largest difference of the fitted correction to the truth's over
// the fitted artifacts' pixels. Its failures (no block left) end the run.
Determination determine(Context& ctx, const Tz::ApdArtifactsDetection& detection, bool progress, double from,
                        double to, const std::vector<std::pair<int, int>>& skipRows,
                        const std::set<Tz::ApdArtifact>* truth)
{
    // Same scheme as in detect(): null without progress, otherwise a share of the context's bar
    // from `from` to `to`.
    std::shared_ptr<IProgress> part;
    if (progress) {
        ctx.progress.setProgress(from);
        ctx.progress.setText(Kr_1_1::String(L"fitting the APD artifacts"));
        part = std::make_shared<PartialProgress>(std::shared_ptr<IProgress>(&ctx.progress, [](IProgress*) {}), to - from);
    }
    const auto result = detection.getDetectionResult();
    Json::Value& r = ctx.out.result();
    Json::Value v(Json::objectValue);
    const auto start = std::chrono::steady_clock::now();
    Tz::ApdArtifactsOptimization optimization(result.scanlineImage, result.artifacts, part, nullptr);
    // The answer of setup() is kept and judged further down, so that the block reports are written
    // to the result even if no block is left.
    bool ok = false;
    try {
        ok = optimization.setup();
    } catch (const Tz::InternalErrorException& e) {
        throw std::runtime_error("the optimisation failed: " + e.getMessage().toUtf8());
    }
    v["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Json::Value blocks(Json::arrayValue);
    Determination d;
    // Reports list each block, solved or not. Only the usable ones go on to solvedBlocks, so a
    // block without a solution does not enter the energy comparison.
    for (const auto& s : optimization.getSolveReports()) {
        Json::Value b(Json::objectValue);
        b["start"] = s.startCol;
        b["end"] = s.endCol;
        b["solved"] = s.usable;
        b["iterations"] = s.iterations;
        blocks.append(b);
        if (s.usable)
            d.solvedBlocks.emplace_back(s.startCol, s.endCol);
    }
    v["blocks"] = blocks;
    // Tested before ok, so that a detection without artifacts ends normally whatever setup()
    // returned. In the other order an empty scan could be reported as a failed optimisation.
    if (result.artifacts.empty()) {
        // Nothing found is an answer, not a failure.
        v["artifacts"] = Json::Value(Json::arrayValue);
        r["optimisation"] = v;
        if (!ctx.out.json())
            ctx.out.text() << "optimisation: no artifact found, nothing to fit\n";
        return d;
    }
    if (!ok) {
        // The result is filled before the throw, so the block reports with their iteration counts
        // remain there to explain the failure.
        r["optimisation"] = v;
        throw std::runtime_error("the optimisation left no block");
    }
    d.fitted = optimization.getOptimizedArtifacts();
    v["artifacts"] = artifactsJson(d.fitted);
    cv::Mat corrected;
    // Adds the correction to the uncorrected image. The output depth is named because the two
    // inputs may differ in depth; values beyond the 16-bit range saturate instead of wrapping.
    cv::add(result.scanlineImage, optimization.createCorrectionImage(), corrected, cv::noArray(), CV_16S);
    // Both energies are taken over the same blocks and with the same rows skipped; otherwise the
    // drop would compare different pixels.
    const double before = test::ApdScene::spectralEnergy(result.scanlineImage, d.solvedBlocks, skipRows);
    const double after = test::ApdScene::spectralEnergy(corrected, d.solvedBlocks, skipRows);
    v["energyBefore"] = before;
    v["energyAfter"] = after;
    // Share of the energy that was removed: 200 before and 50 after give 0.75. It is negative if
    // the energy grew, and an energy of 0 before gives 0 instead of a division by zero.
    v["energyDrop"] = before > 0.0 ? 1.0 - after / before : 0.0;
    // Only a generated scene has a truth; listFolder() passes null and the result then has no
    // maxCorrectionError.
    if (truth) {
        // The truth is turned into a correction model of the same image size, so that both models
        // can be asked for the same pixel.
        const std::unique_ptr<Tz::ApdCorrectionModel> model =
            Tz::ApdArtifactsCompSetup::makeModel(*truth, result.scanlineImage.cols, result.scanlineImage.rows);
        double worst = 0.0;
        // Goes through all image rows of each fitted artifact's columns, not just its
        // interpolation rows. Columns outside the fitted artifacts are not compared, so a truth
        // that was missed entirely does not show in this number.
        for (const Tz::ApdArtifact& a : d.fitted)
            for (int y = 0; y < result.scanlineImage.rows; ++y)
                for (int x = a.firstCol; x < a.lastCol; ++x) {
                    // Without a model the truth corrects nothing, so the fitted correction is
                    // measured against 0.
                    const double want = model ? model->calcCorrectionForPixel(0.0, y, x) : 0.0;
                    worst = std::max(worst, std::abs(optimization.calcCorrectionForPixel(0.0, y, x) - want));
                }
        v["maxCorrectionError"] = worst;
    }
    r["optimisation"] = v;
    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << "optimisation: " << blocks.size() << (blocks.size() == 1 ? " block" : " blocks");
        for (const Json::Value& b : blocks)
            o << " [" << b["start"].asInt() << ", " << b["end"].asInt() << ") "
              << (b["solved"].asBool() ? "solved" : "NOT SOLVED") << " in " << b["iterations"].asInt() << " iterations;";
        // Stream precision stays set until changed. It goes back to the default of 6 right after
        // the drop, so the seconds and later output are not shortened to 4 digits.
        o << " spectral energy " << before << " -> " << after << " (drop " << std::setprecision(4)
          << v["energyDrop"].asDouble() << std::setprecision(6) << "), " << v["seconds"].asDouble() << " s\n";
        if (truth)
            o << "  largest difference to the truth's correction " << v["maxCorrectionError"].asDouble() << "\n";
        describe(o, "fitted", d.fitted);
    }
    return d;
}

// Takes its numbers from the value built by detectionJson(), so text and JSON output cannot
// disagree; the artifacts come as a set because describe() needs the objects.
void describeDetection(std::ostream& o, const Json::Value& v, const std::set<Tz::ApdArtifact>& found)
{
    o << "detection: image " << v["imageColumns"].asInt() << " columns, sky " << v["skyPixels"].asInt()
      << " pixels, reference reflectance of " << v["refRefls"]["count"].asUInt64() << " lines (median "
      << v["refRefls"]["median"].asDouble() << "); " << v["sun"].asUInt64() << " sun and "
      << v["highReflectivity"].asUInt64() << " high-reflectivity artifacts in " << v["seconds"].asDouble() << " s\n";
    describe(o, "found", found);
}

// The marking options as given on the command line. apdCommand() makes sure that an image comes
// with mark, and force with an image.
struct MarkOptions {
    bool mark = false;
    std::optional<std::string> image;
    bool force = false;
};

// Runs the host's detection command on the scan as a user would (the scan's object selected)
// and counts the points that newly hold each marker colour; with an image file, writes the
// scan's colours (unmarked points grey, reflectance / 8).
Json::Value markScan(Context& ctx, Tz::Scan2DataBase& scan, const Kr_1_1::SmartPtr<Tz::PtSetObject>& object,
                     const MarkOptions& options)
{
    // The command is looked up by its registered name, and null means that nothing was registered
    // under it.
    Tz::CommandInterf* command = Tz::UIDispatcher::getCommand(Kr_1_1::String(L"PtSetObject:ApdArtifactsDetection"));
    if (!command)
        throw std::runtime_error("the APD detection command is not registered");
    const Kr_1_1::SVec2d<int> size = scan.sizeColRows();
    const int rows = size.y, columns = size.x;
    using Color = Tz::Scan2DataBase::Color;
    // A copy of all colours from before the command runs. Without it, a point that already had a
    // marker colour could not be told from one that was marked now.
    std::vector<Color> before;
    std::vector<uint16_t> reflectance;
    // The cast makes the product a size_t, so it cannot overflow int on a large scan. Both vectors
    // are filled row by row, which the index k below depends on.
    before.reserve(static_cast<size_t>(rows) * columns);
    reflectance.reserve(before.capacity());
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col) {
            before.push_back(scan.getColor(row, col));
            reflectance.push_back(scan.getReflection(row, col));
        }

    // The command works on the selection, so the state must contain the scan's object before
    // evaluate() and execute().
    Tz::StateContext state;
    state.setSelection({Kr_1_1::SmartPtr<Tz::Object>(object.get())});
    Json::Value marks(Json::objectValue);
    const int accessibility = command->evaluate(state).first;
    marks["accessibility"] = accessibility;
    // Assigning a Json::Value copies it. This early copy lets the accessibility reach the result
    // when the run stops below; the completed value has to be assigned again at the end.
    ctx.out.result()["marks"] = marks;
    if (accessibility != Tz::CommandInterf::ACCESSIBLE)
        throw std::runtime_error("the APD detection command cannot run on this scan (accessibility " +
                                 std::to_string(accessibility) + ")");
    if (!ctx.out.json())
        ctx.out.text() << "marking: running PtSetObject:ApdArtifactsDetection\n";
    // The host's own exception is caught first, because its text comes from getMessage(). Both
    // handlers turn the failure into the runtime_error used elsewhere here.
    try {
        command->execute(state);
    } catch (const Tz::InternalErrorException& e) {
        throw std::runtime_error("the APD detection command failed: " + e.getMessage().toUtf8());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the APD detection command failed: ") + e.what());
    }

    // The order of this table is fixed: counts[] is parallel to it, and the text output names
    // counts 0 to 3 by position.
    const struct {
        const char* key;
        Color colour;
    } markers[] = {{"firstColumn", Color(0, 255, 0, 1)},
                   {"lastColumn", Color(0, 0, 255, 1)},
                   {"rows", Color(0, 0, 0, 1)},
                   {"ignored", Color(255, 0, 0, 1)}};
    // Compares the flags as well as the three colour channels, so a black point with other flags
    // is not taken for a "rows" mark.
    const auto same = [](const Color& a, const Color& b) {
        return a.r == b.r && a.g == b.g && a.b == b.b && a.flags == b.flags;
    };
    int64_t counts[4] = {0, 0, 0, 0};
    // An empty picture means that no image was asked for, and the loop tests just that. The matrix
    // starts uninitialised, which is fine because the loop writes each of its pixels.
    cv::Mat picture = options.image ? cv::Mat(rows, columns, CV_8UC3) : cv::Mat();
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col) {
            const size_t k = static_cast<size_t>(row) * columns + col;
            const Color now = scan.getColor(row, col);
            // A point counts if its colour differs from the one saved before. A point that already
            // had exactly the marker's colour is therefore not counted, even if the command marked
            // it again.
            const bool changed = !same(now, before[k]);
            for (int m = 0; m < 4; ++m)
                counts[m] += changed && same(now, markers[m].colour);
            if (!picture.empty()) {
                // Scales to 8 bits with a ceiling: a reflectance of 1000 gives 125, and 2040 or
                // more gives 255. The cap must come before the cast, which would otherwise wrap
                // large values to dark ones.
                const auto grey = static_cast<uint8_t>(std::min(reflectance[k] / 8, 255));
                // OpenCV keeps colour pixels in blue, green, red order, hence the reversed
                // channels. A changed point shows its new colour even if that is none of the four
                // markers.
                picture.at<cv::Vec3b>(row, col) = changed ? cv::Vec3b(now.b, now.g, now.r) : cv::Vec3b(grey, grey, grey);
            }
        }
    for (int m = 0; m < 4; ++m)
        marks[markers[m].key] = static_cast<Json::Int64>(counts[m]);
    marks["colorMode"] = scan.getColorMode();
    if (options.image) {
        // imwrite() can fail in two ways, by an exception or by returning false. Both end in an
        // error, so "image" enters the result only for a file that was written.
        bool written = false;
        try {
            written = cv::imwrite(*options.image, picture);
        } catch (const cv::Exception& e) {
            throw std::runtime_error("cannot write " + *options.image + ": " + e.what());
        }
        if (!written)
            throw std::runtime_error("cannot write " + *options.image);
        marks["image"] = *options.image;
    }
    ctx.out.result()["marks"] = marks;
    if (!ctx.out.json()) {
        ctx.out.text() << "marks: " << counts[0] << " first-column, " << counts[1] << " last-column, " << counts[2]
                       << " row, " << counts[3] << " ignored points\n";
        if (options.image)
            ctx.out.text() << "image " << *options.image << " (" << rows << " x " << columns << ")\n";
    }
    return marks;
}

// An existing image is kept unless --force; checked before the long work.
void checkImage(const MarkOptions& options)
{
    if (!options.image)
        return;
    // The comparison is case-sensitive, so FILE.PNG is refused as well. This check comes first and
    // holds even with --force.
    const std::filesystem::path path(*options.image);
    if (path.extension() != ".png")
        throw UsageError("--image writes a PNG file: name it FILE.png");
    if (std::filesystem::exists(path) && !options.force)
        throw std::runtime_error(*options.image + " exists (use --force to replace it)");
}

// The scan's copy of the record as the detection needs it: without the stored artifacts, so
// that the load leaves the reflectance uncorrected, and without a determination.
void uncorrected(Tz::ScannerParam& record)
{
    // A record without a sensor field is left as it is: there are no stored artifacts to remove
    // and no mode to reset. askApdDetermination() treats the same case as an error.
    if (Tz::AttrContainer* sensor = record.getContainer(Tz::ScannerParam::SENSOR_FIELD)) {
        if (sensor->getFieldNode(STORED_ARTIFACTS_FIELD))
            sensor->removeField(STORED_ARTIFACTS_FIELD);
        sensor->set<int32_t>(DETERMINATION_MODE_ATTR, 0);
    }
}

// Reports what a raw scan folder stores, then loads the scan and searches it anew, with fitting
// and marking as optional steps. Each step writes its part of the result before the next one
// starts, so an error later on leaves the earlier parts in place.
int listFolder(Context& ctx, const std::string& folder, std::optional<int64_t> threads, bool polarStore,
               const std::optional<std::string>& settingsPath, bool progress, const MarkOptions& markOptions,
               bool determineFlag)
{
    const std::string absolute = std::filesystem::absolute(folder).lexically_normal().string();
    // Read separately from the load below, since the load's copy of the record loses its stored
    // artifacts through uncorrected().
    const Kr_1_1::SmartPtr<Tz::ScannerParam> record = readStoredRecord(absolute);
    const Tz::ScanViewDef view(record);
    const int rows = view.getNumRows(), columns = view.getNumCols();
    // The detection image has twice the scan's rows and half its columns: 1000 rows x 4000 columns
    // become an image of 2000 x 2000.
    const int lines = columns / 2;
    // Counts the stored records that do not read. The command carries on with the readable ones
    // and turns the count into an error at its very end.
    int unreadable = 0;
    const Tz::AttrContainer* sensor = sensorFieldOf(record.get());
    const std::set<Tz::ApdArtifact> stored = Tz::ApdArtifact::readArtifactsFromSensorField(sensor, &unreadable);

    Json::Value& r = ctx.out.result();
    r["source"] = absolute;
    r["rows"] = rows;
    r["columns"] = columns;
    r["lines"] = lines;
    r["imageRows"] = 2 * rows;
    r["imageColumns"] = lines;
    r["version"] = versionOf(sensor);
    r["stored"] = artifactsJson(stored);
    r["unreadable"] = unreadable;
    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << "source " << absolute << "\n"
          << "scan " << rows << " rows x " << columns << " columns, image " << 2 * rows << " x " << lines << "\n"
          << "version \"" << versionOf(sensor) << "\"\n";
        describe(o, "stored", stored);
        if (unreadable)
            o << unreadable << " stored records do not read\n";
    }

    RawLoadOptions options;
    options.threads = threads;
    options.polarStore = polarStore;
    options.settingsPath = settingsPath;
    // Has the load work on a record without stored artifacts. Otherwise the reflectance could
    // already be corrected, and the search would look for artifacts that are gone.
    options.adjustRecord = uncorrected;
    if (progress)
        ctx.progress.setText(Kr_1_1::String(L"loading the raw scan"));
    // Kept in scope to the end of the function, as the detection and the marking both use its
    // scan.
    const RawScanLoad load(ctx, folder, options);
    // Stored before it is judged, so that a failed load still shows its number in the result.
    r["loadResult"] = load.result;
    if (Tz::toErrorResult(load.result) != 0)
        throw std::runtime_error("the raw scan does not load (result " + std::to_string(load.result) + ")");
    // A recording that ends early loads the lines it holds; the search sees only those.
    const int loaded = load.scan->sizeColRows().x;
    r["loadedColumns"] = loaded;
    if (!ctx.out.json() && loaded != columns)
        ctx.out.text() << "loaded " << loaded << " of " << columns << " columns\n";
    // The detection takes the whole progress bar, or the first 0.3 of it when the fit is to follow
    // with the rest.
    const Detection d = detect(ctx, load.scan, progress, 0.0, determineFlag ? 0.3 : 1.0);
    r["detection"] = detectionJson(d);
    if (!ctx.out.json())
        describeDetection(ctx.out.text(), r["detection"], d.detection->getDetectionResult().artifacts);
    if (determineFlag) {
        // The rows of the bright targets the detection found: their edges are the scene, not
        // an artifact, and would outweigh every artifact in the energy.
        std::vector<std::pair<int, int>> targets;
        for (const Tz::ApdArtifact& a : d.detection->getDetectionResult().artifacts)
            for (const auto& [start, end] : a.targetRows)
                targets.emplace_back(start, end);
        // A real scan has no known truth, hence the null. The returned set is not needed here,
        // because determine() has already put the fit into the result.
        determine(ctx, *d.detection, progress, 0.3, 1.0, targets, nullptr);
    }
    if (markOptions.mark) {
        const Kr_1_1::SmartPtr<Tz::PtSetObject> object(new Tz::PtSetObject());
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(load.scan.get()));
        // Takes the point set off the object again on every way out, including the exceptions of
        // markScan(). Being declared after the object, it is destroyed first, while its pointer is
        // still valid.
        struct Unset {
            Tz::PtSetObject* o;
            ~Unset() { o->setPointSet(nullptr); }
        } unset{object.get()};
        markScan(ctx, *load.scan, object, markOptions);
    }
    // Thrown last on purpose: the listing, detection and any marking are complete by now, yet the
    // run does not end with EXIT_OK.
    if (unreadable)
        throw std::runtime_error(std::to_string(unreadable) + " stored artifact records do not read");
    return EXIT_OK;
}

// Splits text such as "500x1000" at the first x into rows per half and lines. Wrong form, a side
// out of range and too many points each get their own UsageError.
std::pair<int, int> parseSize(const std::string& text)
{
    const size_t x = text.find('x');
    // The second number is parsed only if the first one was good, so x + 1 is never computed from
    // npos. Both are limited to 999999, which makes the casts to int below lossless.
    const std::optional<int64_t> r = x == std::string::npos ? std::nullopt : parseInteger(text.substr(0, x), 0, 999999);
    const std::optional<int64_t> l = r ? parseInteger(text.substr(x + 1), 0, 999999) : std::nullopt;
    if (!r || !l)
        throw UsageError("--generate takes ROWSxLINES, not '" + text + "'");
    const int rows = static_cast<int>(*r), lines = static_cast<int>(*l);
    if (rows < 48 || rows > 20000)
        throw UsageError("--generate: rows per half from 48 to 20000");
    if (lines < 96 || lines > 40000)
        throw UsageError("--generate: lines from 96 to 40000");
    // Needed besides the two ranges: 20000x40000 passes both, but would make 1600000000 points.
    if (2 * int64_t(rows) * lines > MAX_POINTS)
        throw UsageError("--generate: at most " + std::to_string(MAX_POINTS) + " points (2 x rows x lines)");
    return {rows, lines};
}

// Choices for a generated scene. apply depends on determine, since there are no fitted artifacts
// without a fit; apdCommand() refuses the one without the other, and generate() does not test it
// again.
struct GenerateOptions {
    uint64_t seed = 1;
    bool applyTruth = false;
    bool determine = false;
    bool apply = false;  // the fitted artifacts
};

int generate(Context& ctx, const std::string& size, const GenerateOptions& g, bool progress,
             const MarkOptions& markOptions)
{
    const uint64_t seed = g.seed;
    // From here on the name means that some correction is applied, be it the truth or the fit.
    // g.apply tells which of the two.
    const bool applyTruth = g.applyTruth || g.apply;
    const auto [rows, lines] = parseSize(size);
    // The fractions used below share one bar: the scene ends at 0.5, the detection at 0.6 if a fit
    // follows, the fit at 0.7 if it is applied, and building and applying the correction fill the
    // rest up to 1.
    const auto report = [&](double f, const char* text) {
        if (progress) {
            ctx.progress.setText(Kr_1_1::String(text));
            ctx.progress.setProgress(f);
        }
    };
    const DefaultAppSettings settings;
    report(0.0, "building the scene");
    const std::unique_ptr<test::ApdScene> scene = test::ApdScene::preset(rows, lines, seed);
    report(0.5, "scene built");

    Json::Value& r = ctx.out.result();
    r["source"] = "generated";
    r["seed"] = static_cast<Json::UInt64>(seed);
    r["rows"] = rows;
    r["columns"] = 2 * lines;
    r["lines"] = lines;
    r["imageRows"] = 2 * rows;
    r["imageColumns"] = lines;
    r["truth"] = artifactsJson(scene->truth);

    std::ostream& o = ctx.out.text();
    if (!ctx.out.json()) {
        o << "source generated (seed " << seed << "): " << rows << " rows x " << 2 * lines << " columns, image "
          << 2 * rows << " x " << lines << "\n";
        describe(o, "truth", scene->truth);
    }

    // The detection sees the scene as loaded, before any correction.
    const Detection d = detect(ctx, Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scene->scan.get()), progress, 0.5,
                               g.determine ? 0.6 : applyTruth ? 0.7 : 1.0);
    Json::Value detection = detectionJson(d);
    const std::set<Tz::ApdArtifact> found = d.detection->getDetectionResult().artifacts;
    std::set<Tz::ApdArtifact> matched, missed;
    for (const Tz::ApdArtifact& t : scene->truth) {
        // A truth counts as found if an artifact of the same origin shares at least one column
        // with it. The ranges are half-open: [10, 20) misses [20, 30), while [10, 21) hits it.
        // Type and rows are not compared, and one found artifact may match several truths.
        const bool hit = std::any_of(found.begin(), found.end(), [&t](const Tz::ApdArtifact& f) {
            return f.origin == t.origin && f.firstCol < t.lastCol && t.firstCol < f.lastCol;
        });
        (hit ? matched : missed).insert(t);
    }
    detection["matchedTruth"] = artifactsJson(matched);
    detection["missedTruth"] = artifactsJson(missed);
    r["detection"] = detection;
    if (!ctx.out.json()) {
        describeDetection(o, detection, found);
        o << "truth matched: " << matched.size() << " of " << scene->truth.size() << "\n";
    }

    if (markOptions.mark)
        markScan(ctx, *scene->scan, scene->object, markOptions);

    // The truth is the default and is replaced by the fitted set after a determination. Without
    // --apply or --apply-truth nothing is written from it.
    std::set<Tz::ApdArtifact> toApply = scene->truth;
    if (g.determine) {
        // The scene knows its bright target's rows exactly, so they are skipped from the truth
        // rather than from the detection as in listFolder().
        Determination fit = determine(ctx, *d.detection, progress, 0.6, g.apply ? 0.7 : 1.0, scene->targetRowRanges(),
                                      &scene->truth);
        toApply = std::move(fit.fitted);
    }

    Json::Value applied(Json::objectValue);
    if (applyTruth) {
        const Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan(scene->scan.get());
        // The artifacts have to be in the scan's parameters before installDistCalibFromParams(),
        // which builds the correction from those parameters.
        if (!Tz::ApdArtifact::writeArtifactsToScannerParam(scan->getScannerParamNonConst(), toApply))
            throw std::runtime_error(std::string("the ") + (g.apply ? "fitted artifacts" : "truth") +
                                     " could not be written into the scan's parameters");
        report(0.7, "building the correction");
        const auto start = std::chrono::steady_clock::now();
        const Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib = scan->installDistCalibFromParams();
        const double built = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Both casts give null if the type does not fit, and a missing compensation makes setup
        // null too. One test of setup therefore covers every case, and comp may be used after it.
        auto* comp = dynamic_cast<Tz::ApdArtifactsCompensation*>(
            calib->getCompensation(Tz::CompensationBase::APD_ARTIFACTS_COMPENSATION).get());
        const auto* setup = comp ? dynamic_cast<const Tz::ApdArtifactsCompSetup*>(comp->getCompSetup()) : nullptr;
        if (!setup)
            throw std::runtime_error(std::string("the ") + (g.apply ? "fitted artifacts give" : "truth gives") +
                                     " no correction block for this scene (too few lines for its artifacts)");
        report(0.8, g.apply ? "applying the fitted artifacts" : "applying the truth");
        // Changes the scan itself. The apply report and the image taken below describe the
        // corrected state, so they must come after this call.
        Tz::applyApdArtifactsToScan(*comp, scan);
        const Tz::ApdArtifactsCompensation::ApplyReport& a = comp->getLastApplyReport();
        if (!a.applied)
            throw std::runtime_error("the compensation did not apply");

        // Half-open column ranges of the blocks that were actually set up. They decide below which
        // pixels are expected to change.
        std::vector<std::pair<int, int>> blocks;
        for (const auto& b : setup->getBlocks())
            blocks.emplace_back(b->startCol, b->endCol);
        const cv::Mat after = scene->imageOf(*scan);
        // Two different demands: inside a block the result is measured against the clean scene,
        // where 103 instead of 100 is a residual of 3; outside the blocks each pixel has to equal
        // the observed image exactly, and a single difference clears the flag.
        double residual = 0.0;
        bool unchanged = true;
        for (int y = 0; y < after.rows; ++y)
            for (int x = 0; x < after.cols; ++x) {
                const bool inside = std::any_of(blocks.begin(), blocks.end(),
                                                [x](const auto& b) { return x >= b.first && x < b.second; });
                if (inside)
                    residual = std::max<double>(residual, std::abs(after.at<int16_t>(y, x) - scene->clean.at<int16_t>(y, x)));
                else if (after.at<int16_t>(y, x) != scene->observed.at<int16_t>(y, x))
                    unchanged = false;
            }
        // Without the target's own rows: its edges are the scene, not an artifact.
        const double before = test::ApdScene::spectralEnergy(scene->observed, blocks, scene->targetRowRanges());
        const double left = test::ApdScene::spectralEnergy(after, blocks, scene->targetRowRanges());
        applied["blocks"] = a.blocks;
        // Artifacts whose block was dropped (too wide for the image) are not corrected.
        applied["artifacts"] = static_cast<Json::UInt64>(setup->getOptimizedArtifacts().size());
        applied["source"] = g.apply ? "fitted" : "truth";
        applied["changedPoints"] = static_cast<Json::Int64>(a.changedPoints);
        applied["unchangedOutsideBlocks"] = unchanged;
        applied["maxResidual"] = residual;
        applied["energyBefore"] = before;
        applied["energyAfter"] = left;
        applied["energyDrop"] = before > 0.0 ? 1.0 - left / before : 0.0;
        applied["seconds"] = a.seconds;
        applied["setupSeconds"] = built;
        r["applied"] = applied;
        report(1.0, "done");
    }
    // Read back from the scan's parameters instead of copied from toApply, so the report shows
    // what the scan really holds. Without an applied correction it shows what the scene held from
    // the start.
    const std::set<Tz::ApdArtifact> stored =
        Tz::ApdArtifact::readArtifactsFromSensorField(sensorFieldOf(scene->scan->getScannerParam().get()));
    r["stored"] = artifactsJson(stored);

    if (!ctx.out.json()) {
        describe(o, "stored", stored);
        if (applyTruth)
            o << "applied (" << applied["source"].asString() << "): " << applied["blocks"].asInt() << " blocks with "
              << applied["artifacts"].asUInt64() << " of " << toApply.size() << " artifacts, " << applied["changedPoints"].asInt64()
              << " points changed, max residual " << applied["maxResidual"].asDouble() << ", outside the blocks "
              << (applied["unchangedOutsideBlocks"].asBool() ? "unchanged" : "CHANGED") << "\n"
              << "  spectral energy " << applied["energyBefore"].asDouble() << " -> " << applied["energyAfter"].asDouble()
              << " (drop " << std::setprecision(4) << applied["energyDrop"].asDouble() << "), "
              << applied["seconds"].asDouble() << " s\n";
    }
    return EXIT_OK;
}

} // namespace

// Changes a record so that a load determines the artifacts itself, the opposite of uncorrected().
// It throws without a sensor field, since the request would have nowhere to go and would be lost
// silently.
void askApdDetermination(Tz::ScannerParam& record)
{
    Tz::AttrContainer* sensor = record.getContainer(Tz::ScannerParam::SENSOR_FIELD);
    if (!sensor)
        throw std::runtime_error("the scanner parameters have no sensor field: no APD determination possible");
    sensor->set<int32_t>(DETERMINATION_MODE_ATTR, 1);
    // The mode alone is not relied on: the blocking attribute is cleared with it, in case the
    // record still carries one that is set.
    sensor->set<bool>(DETERMINATION_BLOCKED_ATTR, false);
}

// Describes the APD state of a loaded scan without changing it. determinationAsked comes from the
// parameters, while applied comes from the compensation's own report.
Json::Value apdLoadSummary(const Tz::Scan2DataBase& scan)
{
    Json::Value v(Json::objectValue);
    // Held in a local for the whole function, because sensor is a plain pointer obtained from it.
    const Kr_1_1::SmartPtr<const Tz::ScannerParam> record = scan.getScannerParam();
    const Tz::AttrContainer* sensor = sensorFieldOf(record.get());
    v["determinationAsked"] = Tz::ApdArtifactsCompensationCreator::determinationNecessary(record);
    v["storedArtifacts"] = static_cast<Json::UInt64>(Tz::ApdArtifact::readArtifactsFromSensorField(sensor).size());
    v["version"] = versionOf(sensor);
    // Stays false if the scan has no distance calibration or the calibration has no such
    // compensation, so neither case is an error.
    bool applied = false;
    if (const auto d = scan.getDistCalib())
        if (const auto* c = dynamic_cast<const Tz::ApdArtifactsCompensation*>(
                d->getCompensation(Tz::CompensationBase::APD_ARTIFACTS_COMPENSATION).get()))
            applied = c->getLastApplyReport().applied;
    v["applied"] = applied;
    return v;
}

// Reads all options, refuses combinations that make no sense and then starts one of the two modes.
// All checks come before the work, so a usage error costs no loading time and leaves no partial
// result.
int apdCommand(Context& ctx)
{
    const std::optional<std::string> size = ctx.args.value("generate");
    const std::optional<int64_t> seed = ctx.args.integer("seed", 0, INT64_MAX);
    const bool applyTruth = ctx.args.flag("apply-truth");
    const bool determineFlag = ctx.args.flag("determine");
    const bool applyFlag = ctx.args.flag("apply");
    const bool progress = ctx.args.flag("progress");
    const auto threads = ctx.args.integer("threads", 1, 1024);
    const auto store = ctx.args.value("store");
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    MarkOptions mark;
    mark.mark = ctx.args.flag("mark");
    mark.image = ctx.args.value("image");
    mark.force = ctx.args.flag("force");
    const std::optional<std::string> folder = ctx.args.positional();
    ctx.args.done();
    if ((mark.image || mark.force) && !mark.mark)
        throw UsageError("--image and --force go with --mark");
    if (mark.force && !mark.image)
        throw UsageError("--force goes with --image");
    if (mark.mark && applyTruth)
        throw UsageError("--mark and --apply-truth do not go together");
    // Caught here with its own message; checkImage() would refuse an empty name for its missing
    // extension.
    if (mark.image && mark.image->empty())
        throw UsageError("--image takes a FILE.png");
    if (size && folder)
        throw UsageError("give a FOLDER or --generate, not both");
    // Tests whether a seed was given, not its value, so --seed 0 with a FOLDER is refused too.
    if (!size && (seed || applyTruth))
        throw UsageError("--seed and --apply-truth go with --generate");
    if (size && (threads || store || settingsPath))
        throw UsageError("--threads, --store and --settings go with a FOLDER");
    if (store && *store != "xyz" && *store != "r")
        throw UsageError("--store takes xyz or r");
    // With the earlier check against giving both, exactly one of size and folder is set from here
    // on, so folder can be dereferenced at the end.
    if (!size && !folder)
        throw UsageError("a FOLDER or --generate ROWSxLINES");
    // generate() relies on this check: without a fit, its set to apply would still be the truth.
    if (applyFlag && !determineFlag)
        throw UsageError("--apply goes with --determine");
    if (applyFlag && applyTruth)
        throw UsageError("--apply and --apply-truth do not go together");
    if (applyFlag && !size)
        throw UsageError("--apply goes with --generate (raw-load --apd-determination corrects a FOLDER)");
    if (applyFlag && mark.mark)
        throw UsageError("--mark and --apply do not go together");
    checkImage(mark);
    if (size) {
        GenerateOptions g;
        // The seed was read within 0 to INT64_MAX, so the cast keeps its value. Without the option
        // the seed is 1, and repeated runs ask for the same scene.
        g.seed = seed ? static_cast<uint64_t>(*seed) : 1;
        g.applyTruth = applyTruth;
        g.determine = determineFlag;
        g.apply = applyFlag;
        return generate(ctx, *size, g, progress, mark);
    }
    // The polar store is used for "r" alone; "xyz" and a missing --store both give false.
    return listFolder(ctx, *folder, threads, store && *store == "r", settingsPath, progress, mark, determineFlag);
}

} // namespace kelvo::cli
