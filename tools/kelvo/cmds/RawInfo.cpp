// raw-info: what the import of a raw scan folder or archive would read, size and add.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"

#include "core/Results.h"
#include "rawscan/PayloadIndex.h"
#include "rawscan/RawScanFolder.h"
#include "rawscan/RawScanParameters.h"

#include "host/base/File.h"
#include "host/model/AttrValues.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/ArchiveEntry.h"
#include "host/storage/StgFile.h"

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace kelvo::cli {

namespace {

// One record: 0 and the record, or the failure's code.
template <class Record>
int readOne(const std::wstring& container, const std::filesystem::path& entry, Kr_1_1::SmartPtr<Record>& into,
            Kr_1_1::SmartPtr<Record> (*reader)(std::istream&))
{
    // A record that cannot be opened gives 17, and a reader's own IOCodeException gives the code
    // it carries. Other exceptions leave the function. On failure the target pointer keeps its old
    // value, so the caller's record stays as it was before the read.
    const std::unique_ptr<std::istream> stream = Tz::openRawScanStream(container, entry);
    if (!stream)
        return 17;
    try {
        into = reader(*stream);
    } catch (const Tz::IOCodeException& e) {
        return e.getCode();
    }
    return 0;
}

// A file with a zip's first signature that libzip does not open: a damaged archive rather
// than a foreign file.
bool isDamagedZip(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    // The length 4 is given on both sides so that the comparison covers exactly the signature
    // bytes. A file shorter than that fails the read and counts as no zip, and the archive is only
    // tried once the signature fits.
    return in.read(head, sizeof head) && std::string(head, 4) == std::string("PK\x03\x04", 4) &&
           !Tz::storage::archiveOpens(path);
}

std::string text(const Kr_1_1::String& s) { return s.isNull() ? std::string() : s.toUtf8(); }

} // namespace

int rawInfoCommand(Context& ctx)
{
    const std::string given = ctx.args.required("PATH");
    ctx.args.done();
    // Text that does not parse as a host file is used as a plain path.
    const std::optional<Kr_1_1::File> file = Kr_1_1::File::fromString(Kr_1_1::String(given));
    const Kr_1_1::String path = file ? file->getPath() : Kr_1_1::String(given);
    const std::unique_ptr<Tz::RawScanPaths> paths = Tz::detectRawScanPaths(path.wstr());
    // Has to come before the general message below, which would otherwise call a truncated archive
    // a path without a raw scan.
    if (!paths && isDamagedZip(given))
        throw InputError(given + " is a zip archive that cannot be read (cut short or damaged)");
    if (!paths)
        throw InputError(given + " holds no raw scan (neither a raw scan folder nor a scan archive)");

    Json::Value& result = ctx.out.result();
    result["path"] = text(path);
    result["format"] = paths->getFormatNumber();
    // For other formats the number is the whole answer, and that is a success, not an error.
    if (paths->getFormatNumber() != 2) {
        ctx.out.text() << renderText(result);
        return EXIT_OK;
    }

    // Every record on its own, so that each read shows its result.
    Tz::RawScanParameters records;
    const std::wstring container = path.wstr();
    Json::Value reads(Json::objectValue);
    reads["Scan0"] = readOne(container, paths->getScanStartParametersPath(), records.start, &Tz::readScanStartParameters);
    reads["Scan1"] = readOne(container, paths->getScanEndParametersPath(), records.end, &Tz::readScanEndParameters);
    reads["ScannerHardware"] = readOne(container, paths->getScannerHardwareParametersPath(), records.hardware,
                                       &Tz::readScannerHardwareParameters);
    reads["ScannerInfo"] = readOne(container, paths->getScannerInfoParametersPath(), records.info,
                                   &Tz::readScannerInfoParameters);
    result["reads"] = reads;
    // Failed reads are gathered instead of thrown at once, so that the remaining values still
    // reach the output. If Scan1 gave 17 and the others 0, the text becomes "Scan1 read gave 17";
    // further failures are joined with commas.
    std::string failed;
    for (const auto& name : reads.getMemberNames())
        if (reads[name].asInt() != 0)
            failed += (failed.empty() ? "" : ", ") + name + " read gave " + std::to_string(reads[name].asInt());

    // The scanner parameters as the import makes them, and the grid it sizes.
    const Kr_1_1::SmartPtr<Tz::ScannerParam> param = Tz::ScanParametersConversion::toScannerParam(
        records.start.get(), records.end.get(), records.info.get(), records.hardware.get());
    // The index path must be in the parameters before they are handed to the payload loader
    // further down. Without an index stream the attribute stays unset.
    const bool hasIndex = Tz::StgFile::hasStreamDirect(path, paths->getIndexPath());
    if (hasIndex)
        param->set<Kr_1_1::String>(106, Kr_1_1::String(paths->getIndexPath().wstring()));
    const Tz::ConstScannerHW hw(Kr_1_1::SmartPtr<const Tz::ScannerParam>(param.get()));
    result["sensorType"] = hw.getSensorType();
    result["serial"] = text(hw.getSerNo());
    // A nil group id is shown as empty text instead of a row of zeros.
    const Tz::Uuid group = Tz::attrUuidValue(param->fieldAt(29));
    result["groupId"] = group.isNil() ? std::string() : text(group.str());
    result["groupName"] = text(Tz::attrStringValue(param->fieldAt(30)));
    const Kr_1_1::SVec2d<int> size = Tz::computeRawScanSize(records.end, param);
    result["columns"] = size.x;
    result["rows"] = size.y;

    // The payload objects the import would add below the scan.
    Tz::PtSetObject scan;
    // The scan here is a local object that only collects the children the loader adds, so nothing
    // is stored. A scan without an index gives 0, the same as a successful load, and is no
    // failure.
    const int index = hasIndex ? Tz::loadPayload(path, *param, scan) : 0;
    result["index"] = index;
    Json::Value payload(Json::arrayValue);
    for (const auto& child : scan.getChildList()) {
        // Children of other types are passed over, so the list can be shorter than the scan's
        // child list.
        const auto* p = dynamic_cast<const Tz::GenericBinaryObjectV2*>(child.get());
        if (!p)
            continue;
        Json::Value o(Json::objectValue);
        o["path"] = text(p->getPath());
        o["format"] = text(p->getFormat());
        o["context"] = text(p->getContext());
        o["file"] = text(p->getFileInfo().stringPath);
        // The entry name is only set for objects inside an archive; readers of the JSON must
        // expect it to be absent.
        if (p->isInArchive())
            o["entry"] = text(p->getFileInfo().streamName);
        payload.append(o);
    }
    result["payload"] = payload;
    ctx.out.text() << renderText(result);
    // The report has been written by now. The index failure joins the read failures, and a single
    // exception then carries them all and makes the command fail.
    if (index != 0)
        failed += (failed.empty() ? "" : ", ") + std::string("the payload index gave ") + std::to_string(index);
    if (!failed.empty())
        throw std::runtime_error(failed);
    return EXIT_OK;
}

} // namespace kelvo::cli
