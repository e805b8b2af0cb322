// inclination: the inclinometer samples of a bus frame file or a raw scan folder, evaluated
// with a scanner parameter record.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RecordFile.h"

#include "bus/Inclinometer.h"
#include "bus/ScanDataStreamsData.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "scan/stores/Scan2DataR.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::cli {

namespace {

// Attributes an evaluation may write, in index order.
constexpr uint32_t RESULT_ATTRIBUTES[] = {7,  9,  11, 13, 15, 17, 20, 21, 22, 23, 24, 26,
                                          27, 29, 30, 31, 36, 37, 44, 45, 46};

// The type code is compared before each cast, since the static_cast to Attr<T> is valid only for
// an attribute that really holds T. A double or int32 becomes a JSON number and a vector a
// three-element array in x, y, z order. Any other type falls through to its text form, so a new
// attribute type still prints, but as a string.
Json::Value attributeValue(const Tz::Attribute& a)
{
    if (a.getTypeCode() == Tz::AttrTraits<double>::code)
        return static_cast<const Tz::Attr<double>&>(a).getValue();
    if (a.getTypeCode() == Tz::AttrTraits<int32_t>::code)
        return static_cast<const Tz::Attr<int32_t>&>(a).getValue();
    if (a.getTypeCode() == Tz::AttrTraits<Kr_1_1::Vec3d<double>>::code) {
        const auto v = static_cast<const Tz::Attr<Kr_1_1::Vec3d<double>>&>(a).getValue();
        Json::Value out(Json::arrayValue);
        out.append(v.x);
        out.append(v.y);
        out.append(v.z);
        return out;
    }
    return a.toString().toUtf8();
}

} // namespace

int inclinationCommand(Context& ctx)
{
    const std::optional<std::string> recordPath = ctx.args.value("record");
    const std::string evaluatorName = ctx.args.value("evaluator").value_or("scan");
    // Read for every evaluator, but looked at just for "point": 1 selects SINGLE_AXIS, while 0 or
    // no option selects FIT.
    const int64_t mode = ctx.args.integer("mode", 0, 1).value_or(0);
    const bool overhead = ctx.args.flag("overhead");
    const std::string input = ctx.args.required("INPUT");
    ctx.args.done();
    if (evaluatorName != "point" && evaluatorName != "calibration" && evaluatorName != "scan")
        throw UsageError("--evaluator is point, calibration or scan, not '" + evaluatorName + "'");

    // With an error_code these queries return false for a path that can't be examined instead of
    // throwing, so a missing INPUT ends in the InputError below.
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(input, ec);
    if (!folder && !std::filesystem::is_regular_file(input, ec))
        throw InputError("cannot open " + input);

    Kr_1_1::SmartPtr<Tz::ScannerParam> record;
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    std::shared_ptr<Tz::RawScanPaths> paths;
    if (folder) {
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataR());
        scan->fileInfo.stringPath = Kr_1_1::String(std::filesystem::absolute(input).lexically_normal().string());
        // Kept beyond this test because the stream reader below dereferences it; a null result has
        // to stop the command here.
        paths = scan->getRawScanDataPaths();
        if (!paths)
            throw InputError("no raw scan in " + input);
        // A given --record wins over the folder's own parameters, which are then not loaded at
        // all.
        if (!recordPath) {
            const int rc = scan->loadParamsOfScanData();
            const auto stored = scan->getScannerParam();
            if (rc != 0 || !stored)
                throw InputError("the scanner parameters of " + input + " do not read (result " + std::to_string(rc) + ")");
            // Duplicated so that the command works on a record of its own, apart from the one the
            // scan holds.
            record = Kr_1_1::SmartPtr<Tz::ScannerParam>(static_cast<Tz::ScannerParam*>(stored->duplicate()));
        }
    }
    // Still empty for a bus file, or for a folder combined with --record. The optional is handed
    // on as it is, so the case of a bus file without --record is left to loadRecord.
    if (!record)
        record = loadRecord(recordPath);

    // The samples, decoded with a copy of the record (the processor may write a status into it).
    Kr_1_1::SmartPtr<Tz::NodeBuffer> buffer(new Tz::NodeBuffer());
    // The original has to stay as it was loaded: the evaluators read it, and its inclinometer
    // field is the baseline for the attribute comparison at the end.
    Kr_1_1::SmartPtr<Tz::ScannerParam> decoding(static_cast<Tz::ScannerParam*>(record->duplicate()));
    Tz::InclinationDataProcessor processor(decoding, buffer);
    Tz::VarnelBusLiteMessageDistributor distributor;
    // The distributor keeps a plain pointer to a local. The declaration order fits this: reader,
    // distributor and processor are destroyed in that order, so the pointer doesn't outlive its
    // target.
    distributor.processors().push_back(&processor);
    Tz::VarnelBusLiteDeMarshaller reader(distributor);
    if (folder) {
        Tz::ScanDataStreamsData data(scan->fileInfo.stringPath, *paths);
        while (data.readData(65536))
            reader.demarshall(data.getBuffer());
    } else {
        std::ifstream in(input, std::ios::binary);
        if (!in)
            throw InputError("cannot open " + input);
        std::vector<uint8_t> block(1 << 16);
        // The last read normally comes up short and sets the fail state, yet gcount still tells
        // how many bytes arrived. A file of 70000 bytes gives 65536, then 4464, and the loop ends
        // after the second block has been processed.
        while (in) {
            in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
            if (in.gcount() > 0)
                reader.process(static_cast<uint64_t>(in.gcount()), block.data());
        }
        // Reaching the end sets eof and fail but not bad, so this catches real read errors alone.
        if (in.bad())
            throw InputError("cannot read " + input);
    }

    const Kr_1_1::SmartPtr<const Tz::NodeBuffer> samples(buffer.get());
    const Kr_1_1::SmartPtr<const Tz::ScannerParam> params(record.get());
    Kr_1_1::SmartPtr<Tz::InclinometerField> result;
    if (evaluatorName == "point") {
        Tz::InclinationDataSinglePointEvaluator e(
            mode == 1 ? Tz::InclinationDataSinglePointEvaluator::SINGLE_AXIS : Tz::InclinationDataSinglePointEvaluator::FIT,
            samples);
        e.setOverHeadScan(overhead);
        result = e.evaluate(params);
    } else if (evaluatorName == "calibration") {
        result = Tz::InclinationDataCalibrationEvaluator(samples).evaluate(params);
    } else {
        Tz::InclinationDataScanMeasurementEvaluator e(samples);
        e.setOverHeadScan(overhead);
        result = e.evaluate(params);
    }

    const int status = result->getAttrValue<int32_t>(46);
    // The inclinometer field as the record had it before the evaluation; null when the record has
    // none, and then nothing is filtered out below.
    const Tz::AttrContainer* before = record->getContainer(Tz::ScannerParam::INCLINOMETER_FIELD);
    Json::Value& out = ctx.out.result();
    out["status"] = status;
    out["theta"] = result->getAttrValue<double>(7);
    out["phi"] = result->getAttrValue<double>(9);
    out["axis"] = Json::Value(Json::arrayValue);
    const auto axis = result->getAttrValue<Kr_1_1::Vec3d<double>>(44);
    out["axis"].append(axis.x);
    out["axis"].append(axis.y);
    out["axis"].append(axis.z);
    out["count"] = static_cast<Json::UInt64>(buffer->getNumElements());
    Json::Value attributes(Json::objectValue);
    // Lists what the evaluation changed: an attribute without a value, or equal to the record's,
    // is left out. If the record holds 5 for an index and the result also holds 5, it is skipped;
    // a 6, or no value in the record, puts it in. Theta, phi and axis above are reported
    // regardless.
    for (uint32_t i : RESULT_ATTRIBUTES) {
        const Tz::Attribute* a = result->getAttribute(i);
        if (!a || !a->hasValue())
            continue;
        const Tz::Attribute* old = before ? before->getAttribute(i) : nullptr;
        if (old && old->hasValue() && old->isEqualValue(*a))
            continue;
        attributes[std::to_string(i)] = attributeValue(*a);
    }
    out["attributes"] = attributes;
    // A non-zero status turns into the exit code rather than an exception, so the result filled in
    // above is still there for the caller.
    return status == 0 ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
