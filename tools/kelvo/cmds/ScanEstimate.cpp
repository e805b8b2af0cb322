// scan-estimate: what the host shows before a scan is recorded, for a scanner record.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RecordFile.h"

#include "core/EyeSafetyDistance.h"
#include "core/UpdateScanPropertiesValues.h"
#include "core/UpdateScanViewDependentValues.h"

#include "host/model/Attribute.h"
#include "host/scanner/ScannerViews.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kelvo::cli {
namespace {

using U = Tz::UpdateScanViewDependentValues;

// "F.A=V": sets attribute A of field F (R: the record itself) from the text V, as the
// attribute's own text form reads it.
void applySetting(Tz::ScannerParam& record, const std::string& setting)
{
    // Each call throws and never returns, which is why the checks below can use their values
    // without an else.
    const auto fail = [&](const std::string& why) { throw UsageError("--set " + setting + ": " + why); };
    // The first dot and the first equals sign split the text, so the value may contain both.
    // "3.12=0.5" gives field 3, attribute 12 and value 0.5, while "3=0.5" is refused because its
    // dot comes after the equals sign.
    const size_t dot = setting.find('.'), eq = setting.find('=');
    if (dot == std::string::npos || eq == std::string::npos || dot > eq)
        fail("not of the form FIELD.ATTRIBUTE=VALUE (FIELD a field index or R)");
    const std::string field = setting.substr(0, dot);
    // The upper bound keeps the later cast to uint32_t free of loss.
    const auto attr = parseInteger(setting.substr(dot + 1, eq - dot - 1), 0, 0xFFFFFFFE);
    if (!attr)
        fail("the attribute is no index");
    // R leaves this at the record itself; an index replaces it with that field's container.
    Tz::AttrContainer* container = &record;
    if (field != "R") {
        const auto index = parseInteger(field, 0, 0xFFFFFFFE);
        if (!index)
            fail("the field is no index or R");
        container = record.getContainer(static_cast<uint32_t>(*index));
        if (!container)
            fail("the record has no field " + field);
    }
    Tz::Attribute* a = container->getAttribute(static_cast<uint32_t>(*attr));
    if (!a)
        fail("the record has no attribute " + std::to_string(*attr) +
             (field == "R" ? std::string(" of its own") : " in field " + field));
    const std::string value = setting.substr(eq + 1);
    // The attribute parses the text by its own type, so a value of the wrong kind is refused here
    // and the message names the type code.
    if (!a->assignFrom(Kr_1_1::String(value)))
        fail("'" + value + "' is no value of this attribute (type code " + std::to_string(a->getTypeCode()) + ")");
}

// Ten significant digits without trailing zeros: 12.5 stays "12.5" and a third becomes
// "0.3333333333". The longest such text, with sign and exponent, fits the buffer.
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Reads the finished JSON result, so the keys and units here must match what scanEstimateCommand
// stores.
void writeText(std::ostream& out, const Json::Value& r)
{
    out << "eye-safety distance  " << number(r["eyeSafety"][0].asDouble()) << ", "
        << number(r["eyeSafety"][1].asDouble()) << "\n";
    out << "file size            " << number(r["fileSize"].asDouble()) << " MiB ("
        << number(r["fileSizeFlag"].asDouble()) << " with the size flag, " << number(r["fileSizeColor"].asDouble())
        << " with colour pictures)\n";
    out << "helical file size    " << number(r["helicalSize"].asDouble()) << " MiB\n";
    out << "points a line        " << r["points"].asInt() << "\n";
    out << "point distance       " << number(r["pointDistance"].asDouble()) << " mm at 10 m\n";
    out << "scan time            " << number(r["scanTime"].asDouble()) << " s, colour "
        << number(r["colorTime"].asDouble()) << " s, total ";
    // Null means that the total could not be computed; the dash keeps the line in place.
    if (r["totalTime"].isNull())
        out << "-";
    else
        out << number(r["totalTime"].asDouble()) << " s";
    out << "\n";
    // Present only when --free was given.
    if (r.isMember("freeSpace"))
        out << "free space           " << r["freeSpace"].asString() << " MiB\n";
}

} // namespace

// Builds one record, derives the hardware, view and camera objects from it, and fills the JSON
// result with one estimate after another. Only the total time has its failure held back; an
// exception from another estimate ends the command before any text is written.
int scanEstimateCommand(Context& ctx)
{
    const std::optional<std::string> recordFile = ctx.args.value("record");
    const std::vector<std::string> settings = ctx.args.values("set");
    const std::optional<std::string> freePath = ctx.args.value("free");
    ctx.args.done();

    const Kr_1_1::SmartPtr<Tz::ScannerParam> record = loadRecord(recordFile);
    // Settings go in before the objects below are built from the record, so that the estimates see
    // the changed values. They are applied in turn, so a later setting of the same attribute
    // replaces an earlier one.
    for (const std::string& s : settings)
        applySetting(*record, s);
    const Kr_1_1::SmartPtr<const Tz::ScannerParam> constRecord(record.get());
    const Tz::ScannerHW hw(record);
    const Kr_1_1::SmartPtr<const Tz::ScanViewDef> view(new Tz::ScanViewDef(record));
    const Kr_1_1::SmartPtr<const Tz::CmosCameraField> camera =
        record->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD);
    // The duration parameters depend on the camera type, so the hardware view has to exist first.
    const Tz::ScanDurationParams params(hw.getCmosCameraType());

    Json::Value& r = ctx.out.result();
    const Kr_1_1::SVec2d<double> eye = Tz::EyeSafetyDistance::calculateEyeSafetyDistance(constRecord);
    r["eyeSafety"] = Json::arrayValue;
    r["eyeSafety"].append(eye.x);
    r["eyeSafety"].append(eye.y);
    // The three sizes differ only in the two flags: neither, the size flag, then colour pictures.
    // The text output names them in the same way.
    r["fileSize"] = U::estimateFileSize(constRecord, false, false);
    r["fileSizeFlag"] = U::estimateFileSize(constRecord, true, false);
    r["fileSizeColor"] = U::estimateFileSize(constRecord, false, true);
    r["helicalSize"] = U::estimateFileSizeHelical(&hw, view->getNumCols(), false);
    // Takes the span between the row angles, not the end angle, so a view from 30 to 130 passes
    // 100.
    r["points"] = U::estimateNumberOfPoints(&hw, view->getRowEndAngle() - view->getRowStartAngle());
    r["pointDistance"] = U::pointDistance(&hw);
    r["scanTime"] = U::estimateScanTime(&hw, view->getColAngleRange(), params);
    r["colorTime"] = U::estimateExtraScanTimeColorV6(view, camera, params);
    if (freePath)
        r["freeSpace"] = Tz::UpdateScanPropertiesValues::inqFreeDiskSpaceString(Kr_1_1::String(*freePath)).toUtf8();
    // Set to null first, so that the key exists even when the estimate below throws.
    r["totalTime"] = Json::nullValue;
    std::string failure;
    try {
        r["totalTime"] = U::estimateTotalScanTime(record, params);
    } catch (const std::runtime_error& e) {
        // The message is kept instead of passed on at once, so that the other estimates are still
        // written. The exception follows after the text, and the command still fails.
        failure = std::string("total time: ") + e.what();
    }
    writeText(ctx.out.text(), r);
    if (!failure.empty())
        throw std::runtime_error(failure);
    return EXIT_OK;
}

} // namespace kelvo::cli
