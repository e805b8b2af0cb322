// calib-file: compensation data files and scanner parameter records.
//   import   a compensation data file into a record (a given one or a fresh one)
//   convert  distances and grey values through a record's distance calibration
//   tasks    what importing a file into a loaded raw scan would change
//   export   a loaded raw scan's calibration as a record file
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "core/Results.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "calib/distance/Scan2DataDistCalibStreamReader.h"
#include "host/storage/FileStreams.h"
#include "host/storage/ModelFormat.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace kelvo::cli {
namespace {

using Kr_1_1::SmartPtr;
using Tz::ScannerParam;

// Results of importData that importFile treats apart from the rest: this one counts as success
// beside 0, and the next two become an InputError.
constexpr int REPAIRED = 38;
constexpr int CANNOT_OPEN = 17;
constexpr int NOT_A_COMPENSATION_FILE = 32;

Kr_1_1::String hostPath(const std::string& path) { return Kr_1_1::String(path); }

// A record is built in three steps, in this order, before it is read into or filled. Both
// readRecord and importFile start from here.
SmartPtr<ScannerParam> freshRecord()
{
    SmartPtr<ScannerParam> r(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
    r->init(Kr_1_1::CreateType(0), nullptr);
    r->initAttributes();
    return r;
}

// A record file (the text form): InputError when it cannot be opened or does not read.
SmartPtr<ScannerParam> readRecord(const std::string& path)
{
    const std::unique_ptr<std::istream> in = Tz::openFileForReading(hostPath(path));
    if (!in)
        throw InputError("cannot open " + path);
    const SmartPtr<ScannerParam> r = freshRecord();
    Tz::ReadContextBase ctx;
    // Any result other than 0 refuses the record, positive ones included.
    if (const int code = r->readFrom(*in, ctx); code != 0)
        throw InputError(path + " is not a scanner parameter record (result " + std::to_string(code) + ")");
    return r;
}

// Beside the target, then renamed over it: a failure keeps an old file.
void writeRecord(const ScannerParam& record, const std::string& path)
{
    const Kr_1_1::String target = hostPath(path);
    // The same folder keeps both names on one volume, so the replacement can be a plain rename.
    const Kr_1_1::String temporary = target + L".tmp";
    std::unique_ptr<Tz::FileOutStream> out = Tz::openFileForWriting(temporary);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    Tz::WriteContextBase ctx;
    record.writeTo(*out, ctx);
    // Buffered data may fail to reach the disk only at this point, so the result of close counts
    // as part of the write.
    const bool written = out->close();
    // The stream is released before the rename, since some platforms refuse to rename or delete an
    // open file.
    out.reset();
    // The replacement is tried only after a complete write. If either step fails, the temporary
    // file goes and the caller gets an exception.
    if (!written || !Tz::replaceFile(temporary, target)) {
        Tz::removeFile(temporary);
        throw std::runtime_error("cannot write " + path);
    }
}

Json::Value valuesOf(const Tz::Scan2DataDistCalibStreamReader& r)
{
    Json::Value v(Json::objectValue);
    v["CalibVersion"] = r.getCalibVersion();
    v["CalibFlags"] = r.getCalibFlags();
    v["DistOffset"] = r.getDistOffset();
    v["DistFactor"] = r.getDistFactor();
    v["FileName"] = r.getFileName().toUtf8();
    v["MirrorAdjustment"] = r.getMirrorAdjustment();
    v["HorLaserAdjustment"] = r.getHorLaserAdjustment();
    v["VertLaserAdjustment"] = r.getVertLaserAdjustment();
    v["AddtlAmplOffset"] = r.getAddtlAmplOffset();
    v["AddtlAmplFactor"] = r.getAddtlAmplFactor();
    v["MirrorAxisAdjustment"] = r.getMirrorAxisAdjustment();
    v["TriggerOffset"] = r.getTriggerOffset();
    // Each table entry becomes a pair [x, y], in the order of the table.
    const auto tableOf = [](const Tz::CompensationBase::Table& t) {
        Json::Value table(Json::arrayValue);
        for (const auto& e : t) {
            Json::Value entry(Json::arrayValue);
            entry.append(e.x);
            entry.append(e.y);
            table.append(entry);
        }
        return table;
    };
    // The kind is tested before the static_cast, because getCompensation hands out the general
    // type. A missing compensation or one of another kind gives an empty array, so the key is
    // present in either case.
    const auto dist = r.getCompensation(Tz::CompensationBase::DIST_BASED_DIST_COMPENSATION);
    v["DeltaDistData"] = dist && dist->isKindOf(Tz::DistBasedDistCompensation::Class())
                             ? tableOf(static_cast<const Tz::DistBasedDistCompensation&>(*dist).getDeltaDistTable())
                             : Json::Value(Json::arrayValue);
    const auto refl = r.getCompensation(Tz::CompensationBase::REFL_BASED_DIST_COMPENSATION);
    v["ReflDeltaDistData"] = refl && refl->isKindOf(Tz::ReflBasedDistCompensation::Class())
                                 ? tableOf(static_cast<const Tz::ReflBasedDistCompensation&>(*refl).getTable())
                                 : Json::Value(Json::arrayValue);
    return v;
}

int importFile(Context& ctx, const std::string& file, const std::optional<std::string>& recordPath,
               const std::optional<std::string>& outPath)
{
    // The record is also the base for the output: with --record the new values go into the record
    // just read, otherwise into a fresh one.
    const SmartPtr<ScannerParam> record = recordPath ? readRecord(*recordPath) : freshRecord();
    SmartPtr<Tz::Scan2DataDistCalibStreamReader> reader(new Tz::Scan2DataDistCalibStreamReader);
    // A fresh record holds no values: the reader keeps its own defaults (factors 1) then.
    if (recordPath)
        reader->adjustParamTo(SmartPtr<const ScannerParam>(record.get()));
    Tz::FileInfo info(hostPath(file));
    const int code = reader->importData(&info);
    Json::Value& r = ctx.out.result();
    // The code and the values are stored before the code is judged, so the result holds them for a
    // refused file as well.
    r["code"] = code;
    r["values"] = valuesOf(*reader);
    const bool accepted = code == 0 || code == REPAIRED;
    // Nothing is written for a refused file. Without -o an accepted import only reports its
    // values, and the file given by --record changes only if -o names it too.
    if (accepted && outPath) {
        reader->copyParamTo(record);
        writeRecord(*record, *outPath);
        r["output"] = *outPath;
    }
    // These two codes mean that the input itself is at fault and give an InputError; any other
    // refusal is a runtime_error carrying the code.
    if (code == CANNOT_OPEN)
        throw InputError("cannot open " + file);
    if (code == NOT_A_COMPENSATION_FILE)
        throw InputError(file + " is not a compensation data file");
    if (!accepted)
        throw std::runtime_error(file + " does not read as compensation data (result " + std::to_string(code) + ")");
    return EXIT_OK;
}

// One input line: "distance grey" or "distance grey row column angle".
bool parseLine(const std::string& line, double& d, double& g, int& row, int& col, double& angle)
{
    std::istringstream in(line);
    // A line of two numbers leaves row, column and angle at zero.
    row = 0;
    col = 0;
    angle = 0.0;
    if (!(in >> d >> g))
        return false;
    std::string rest;
    // A third word makes all three extra values compulsory: "10 0.5" passes, "10 0.5 3" is
    // refused, and "10 0.5 3 7 1.2" gives row 3, column 7 and angle 1.2.
    if (in >> rest) {
        // The test above has already consumed the row as text, so the line is read again from its
        // start, skipping the first two numbers.
        std::istringstream more(line);
        double skip;
        if (!(more >> skip >> skip >> row >> col >> angle))
            return false;
        std::string extra;
        // A sixth word makes the line invalid, even if it is a number.
        return !(more >> extra);
    }
    return true;
}

int convertLines(Context& ctx, const std::string& recordPath, bool reverse, bool stored)
{
    const SmartPtr<ScannerParam> record = readRecord(recordPath);
    SmartPtr<Tz::Scan2DataDistCalib> calib(new Tz::Scan2DataDistCalib);
    // The record's values have to be in the calibration before prepareForCalibration works on
    // them.
    calib->adjustParamTo(SmartPtr<const ScannerParam>(record.get()));
    // A raw load converts decoded points, a stored load the points of a project. Refused
    // hardware constants are logged; the defaults convert then.
    calib->prepareForCalibration(!stored);
    Json::Value values(Json::arrayValue);
    std::ostream& text = ctx.out.text();
    // The stream's default of 6 digits would round the converted values; this affects the text
    // form only.
    text.precision(12);
    std::string line;
    uint64_t count = 0;
    // Skipped lines are numbered too, so an error names the line as it stands in the input, while
    // count holds the converted ones.
    for (uint64_t number = 1; std::getline(std::cin, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line.front() == '#')
            continue;
        double d, g, angle;
        int row, col;
        if (!parseLine(line, d, g, row, col, angle))
            throw InputError("line " + std::to_string(number) + " is not \"distance grey [row column angle]\": " + line);
        // The pair is converted in place: first is the distance and second the grey value, before
        // and after the call.
        Tz::Scan2DataDistCalib::DistRefl p(d, g);
        if (reverse)
            calib->convertReal2Raw(p, row, col, angle);
        else
            calib->convertRaw2Real(p, row, col, angle);
        ++count;
        // JSON values are gathered and handed over at the end. Text goes out line by line, so the
        // lines before a malformed one are already written when the error is thrown.
        if (ctx.out.json()) {
            Json::Value v(Json::arrayValue);
            v.append(p.first);
            v.append(p.second);
            values.append(v);
        } else {
            text << p.first << ' ' << p.second << '\n';
        }
    }
    if (std::cin.bad())
        throw InputError("cannot read standard input");
    ctx.out.result()["lines"] = static_cast<Json::UInt64>(count);
    if (ctx.out.json())
        ctx.out.result()["values"] = values;
    return EXIT_OK;
}

const char* taskMeaning(int task)
{
    // Negative tasks have no case of their own and end in the default; importTasks reports failure
    // for them.
    switch (task) {
    case 0: return "nothing changes";
    case 1: return "only the calibration version changes";
    case 3: return "the distance calibration changes";
    case 4: return "the distance calibration and the trigger offset change";
    default: return "nothing can be imported";
    }
}

// The raw scan loaded as raw-load loads it; a load that failed ends the run.
struct LoadedScan {
    // The options are built by a lambda inside the initialiser because the load runs in the
    // member's constructor, before the body can set anything.
    LoadedScan(Context& ctx, const std::string& folder, const std::optional<std::string>& settings)
        : load(ctx, folder, [&] {
              RawLoadOptions o;
              o.settingsPath = settings;
              return o;
          }())
    {
        // The result goes through toErrorResult first, so a nonzero result that is no error still
        // passes; the callers report it as loadResult. An object that exists therefore holds a
        // load without an error.
        if (Tz::toErrorResult(load.result) != 0)
            throw std::runtime_error(folder + " did not load (result " + std::to_string(load.result) +
                                     "); a signed recording needs --settings with its key");
    }
    // Owned here, so the scan reached through it has to be used while the LoadedScan lives.
    RawScanLoad load;
};

int importTasks(Context& ctx, const std::string& folder, const std::string& file,
                const std::optional<std::string>& settings)
{
    // Tested before the load, so a mistyped file name does not cost the loading of a whole scan.
    // The stream is closed again at once.
    if (!Tz::openFileForReading(hostPath(file)))
        throw InputError("cannot open " + file);
    const LoadedScan loaded(ctx, folder, settings);
    const RawScanLoad& load = loaded.load;
    Tz::FileInfo info(hostPath(file));
    const int task = load.scan->checkImportCalibTasks(&info);
    Json::Value& r = ctx.out.result();
    r["loadResult"] = load.result;
    r["task"] = task;
    r["meaning"] = taskMeaning(task);
    // A negative task is returned as an exit code and not thrown, so the task and its meaning
    // still stand in the result. Task 0, where nothing would change, is a success.
    return task < 0 ? EXIT_JOB_FAILED : EXIT_OK;
}

int exportScan(Context& ctx, const std::string& folder, const std::string& outPath,
               const std::optional<std::string>& settings)
{
    const LoadedScan loaded(ctx, folder, settings);
    const RawScanLoad& load = loaded.load;
    Tz::FileInfo info(hostPath(outPath));
    const int code = load.scan->exportCalib(&info);
    Json::Value& r = ctx.out.result();
    r["loadResult"] = load.result;
    // Stored before the check, so a failed export still leaves its code in the result.
    r["code"] = code;
    if (code != 0)
        throw std::runtime_error("cannot write " + outPath + " (result " + std::to_string(code) + ")");
    r["output"] = outPath;
    return EXIT_OK;
}

} // namespace

int calibFileCommand(Context& ctx)
{
    // The options are shared by the actions, so they are taken before the action is known; each
    // branch then takes its own operands, calls done() and refuses the options it does not use.
    const std::optional<std::string> record = ctx.args.value("record");
    const std::optional<std::string> out = ctx.args.value("o");
    const bool reverse = ctx.args.flag("reverse");
    const bool stored = ctx.args.flag("stored");
    const std::optional<std::string> settings = ctx.args.value("settings");
    const std::string action = ctx.args.required("ACTION (import, convert, tasks or export)");
    // An option that would have no effect ends the command with a usage error instead of being
    // ignored.
    const auto refuse = [](bool given, const char* option, const std::string& act) {
        if (given)
            throw UsageError(std::string(option) + " does not go with " + act);
    };
    if (action == "import") {
        const std::string file = ctx.args.required("FILE");
        ctx.args.done();
        refuse(reverse, "--reverse", action);
        refuse(stored, "--stored", action);
        refuse(settings.has_value(), "--settings", action);
        return importFile(ctx, file, record, out);
    }
    if (action == "convert") {
        // No file operand is taken, as the lines to convert come from standard input.
        ctx.args.done();
        refuse(out.has_value(), "-o", action);
        refuse(settings.has_value(), "--settings", action);
        if (!record)
            throw UsageError("convert needs --record REC");
        return convertLines(ctx, *record, reverse, stored);
    }
    if (action == "tasks") {
        // The folder comes before the file; --settings is allowed here and for export because both
        // load a raw scan.
        const std::string folder = ctx.args.required("FOLDER");
        const std::string file = ctx.args.required("FILE");
        ctx.args.done();
        refuse(record.has_value(), "--record", action);
        refuse(out.has_value(), "-o", action);
        refuse(reverse, "--reverse", action);
        refuse(stored, "--stored", action);
        return importTasks(ctx, folder, file, settings);
    }
    if (action == "export") {
        const std::string folder = ctx.args.required("FOLDER");
        ctx.args.done();
        refuse(record.has_value(), "--record", action);
        refuse(reverse, "--reverse", action);
        refuse(stored, "--stored", action);
        // Here -o is compulsory, unlike for import, since the written record is the whole purpose
        // of the action.
        if (!out)
            throw UsageError("export needs -o OUT.tzrec");
        return exportScan(ctx, folder, *out, settings);
    }
    // Reached only by an unknown action, because each branch above returns or throws.
    throw UsageError("unknown action '" + action + "' (import, convert, tasks or export)");
}

} // namespace kelvo::cli
