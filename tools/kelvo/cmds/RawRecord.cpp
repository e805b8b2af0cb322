// raw-record: a synthetic recording through the scan data writer, into a raw scan folder.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/SignerSettingsFile.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/VarnelBusLiteMessage.h"
#include "calib/angles/Scan2DataCalib.h"
#include "rawscan/writer/Scan2DataWriteInterf.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/ScanLineGenerator.h"
#include "synthetic/synthetic_stream.h"

#include "host/base/Uuid.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

#include <filesystem>
#include <numbers>
#include <random>
#include <sstream>

namespace kelvo::cli {

namespace {

using Tz::Scan2DataWriteInterf;
using Tz::VarnelBusLiteMessage;

// The SCN stream of the same lines the generator hands to append.
test::SyntheticStream lineStream(const test::ScanLineGenerator& gen)
{
    test::SyntheticStreamConfig c;
    const int pointsPerLine = gen.mode() == 0 ? 2 * gen.rows() : gen.rows();
    c.pointsPerLine = static_cast<uint32_t>(pointsPerLine);
    c.lines = static_cast<uint32_t>(gen.lineCount());
    c.form = test::PointForm::SCN;
    c.stamps = true;
    c.encoderEvery = static_cast<uint32_t>(gen.rows());
    auto cells = std::make_shared<test::ScanLineGenerator>(gen.rows(), gen.cols(), gen.mode());
    const auto at = [cells](uint32_t line) {
        if (cells->line() != static_cast<int>(line))
            cells->setLine(static_cast<int>(line));
        return cells;
    };
    c.distance = [at](uint32_t line, uint32_t i) { return at(line)->getPointDistance(static_cast<int>(i)) & 0x7FFFFFu; };
    c.reflectance = [at](uint32_t line, uint32_t i) { return uint32_t(at(line)->getPointGrey(static_cast<int>(i))) & 0xFFFu; };
    c.startHorizontalCount = 0;
    c.horizontalCount = [at](uint32_t line) {
        return static_cast<uint32_t>(at(line)->getSecondEncoderReading()) & 0x1FFFFFu;
    };
    return test::SyntheticStream(std::move(c));
}

// n items spread over the lines: how many follow line k.
int64_t share(int64_t n, int64_t lines, int64_t k) { return (k + 1) * n / lines - k * n / lines; }

} // namespace

int rawRecordCommand(Context& ctx)
{
    const auto rows = ctx.args.integer("rows", 1, 100000);
    const auto cols = ctx.args.integer("cols", 1, 100000);
    const int mode = static_cast<int>(ctx.args.integer("mode", 0, 2).value_or(0));
    const int64_t pads = ctx.args.integer("pad", 0, 10000000).value_or(0);
    const auto payload = ctx.args.integer("payload", 0, 65535);
    const int64_t ros = ctx.args.integer("ros", 0, 1000000).value_or(0);
    const bool force = ctx.args.flag("force");
    const bool sign = ctx.args.flag("sign");
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const std::optional<std::string> out = ctx.args.positional();
    ctx.args.done();
    if (!out)
        throw UsageError("OUT is missing");
    if (!rows || !cols)
        throw UsageError("--rows and --cols are needed");
    if (pads > 0 && !payload)
        throw UsageError("--pad needs --payload");
    if (sign != settingsPath.has_value())
        throw UsageError("--sign and --settings FILE go together");
    // Read before anything is recorded, so bad settings leave no folder behind.
    std::optional<SignerSettingsRegistration> keys;
    if (sign)
        keys.emplace(readSignerSettings(*settingsPath));
    const std::filesystem::path folder = std::filesystem::absolute(*out);
    if (std::filesystem::exists(folder) && !force)
        throw std::runtime_error(folder.string() + " exists (use --force to record into it)");

    // The writer makes only the last folder level, and only for older sensors.
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);

    // C lines of R points per half line: a grid of 2C columns in mode 0.
    const int lines = static_cast<int>(*cols);
    const int gridCols = mode == 0 ? 2 * lines : lines;
    test::ScanLineGenerator gen(static_cast<int>(*rows), gridCols, mode);
    test::RecordingScan rs = test::makeRecordingScan(static_cast<int>(*rows), gridCols, mode);
    {
        // The view of the recorded grid, so that a load of the folder sizes its scan to it.
        Tz::ScanViewDef view(rs.scan->getScannerParamNonConst());
        view.setNumRows(static_cast<int32_t>(*rows));
        view.setNumCols(gridCols);
        view.setOffsetOfFirstSavedRow(0);
        // A first-half recording covers half a turn: the load decodes no second half.
        if (mode == 1)
            view.setColEndAngle(std::numbers::pi);
        // Where each half's row 0 lies in the line: the first half is recorded from its last
        // point to its first, the second in point order. Without these the first half's angle
        // span turns negative, and its columns read back as second-half ones.
        const uint32_t r = static_cast<uint32_t>(*rows);
        rs.scan->hardware->setEncoderIndexOfFirstRow(0, mode == 2 ? 0 : r - 1);
        rs.scan->hardware->setEncoderIndexOfFirstRow(1, mode == 0 ? r : 0);
        // The calibration's row table follows the geometry just set.
        const Tz::EncoderAngleMappers mappers(Kr_1_1::SmartPtr<const Tz::ScannerHW>(rs.scan->hardware.get()));
        rs.calib = Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(
            new Tz::Scan2DataCalib(*mappers.getRowToTheta(), 0, rs.scan->hardware->getSensorType(),
                                   static_cast<size_t>(gridCols)));
    }
    Kr_1_1::SmartPtr<Scan2DataWriteInterf> writer(new Scan2DataWriteInterf());
    if (sign) {
        // A scanner model with hashing, and a sequence id for the folder.
        const Kr_1_1::SmartPtr<Tz::ScannerParam> record = rs.scan->getScannerParamNonConst();
        record->getContainer(Tz::ScannerParam::PC_FIELD)->set<int32_t>(130, 1);
        record->set<Tz::Uuid>(34, Tz::Uuid::generate());
    }
    writer->setDistCalib(rs.distCalib.get());
    writer->setScanData(rs.scan.get());
    writer->setCalib(rs.calib.get());
    writer->setColOperationMode(static_cast<Tz::ScanLineCodeInfo::ColOperationMode>(mode));

    Json::Value failures(Json::objectValue);
    const auto check = [&](const char* step, int code) {
        if (code != 0 && !failures.isMember(step))
            failures[step] = code;
        return code;
    };
    if (const int r = writer->open(Kr_1_1::String(folder.string()), false))
        throw std::runtime_error("open gave " + std::to_string(r));
    check("startAppend", writer->startAppend(-1, -1));

    const test::SyntheticStream stream = lineStream(gen);
    const auto& messages = stream.messages();
    size_t next = 0;
    std::mt19937_64 rng(14);
    uint32_t time = 0;
    for (int k = 0; k < lines; ++k) {
        gen.setLine(k);
        check("append", writer->append(gen));
        for (; next < messages.size(); ++next) {
            VarnelBusLiteMessage m = messages[next];
            time = m.isTimeSet() ? m.getTime() : time;
            check("frames", writer->appendScanDataStream(m));
            if (m.isCMD("MIF")) {
                ++next;
                break;
            }
        }
        for (int64_t i = share(pads, lines, k); i > 0; --i) {
            VarnelBusLiteMessage pad("PAD", static_cast<uint16_t>(*payload));
            for (uint16_t b = 0; b < pad.getLength(); ++b)
                pad.getData()[b] = static_cast<uint8_t>(rng());
            pad.setTime(time);
            check("frames", writer->appendScanDataStream(pad));
        }
        for (int64_t i = share(ros, lines, k); i > 0; --i) {
            std::vector<unsigned char> record(16 + rng() % 240);
            for (auto& b : record)
                b = static_cast<unsigned char>(rng());
            writer->appendRosBridgeMsg(record);
        }
    }
    for (; next < messages.size(); ++next)
        check("frames", writer->appendScanDataStream(messages[next]));
    check("informScanCompleted", writer->informScanCompleted(false));
    const int streams = writer->getScanDataStreamsOpened();
    check("close", writer->close());
    if (sign) {
        check("createSignature", writer->createSignature());
        check("saveTenXSequenceId", writer->saveTenXSequenceId());
        check("createHash", writer->createHash());
    }
    writer = nullptr;

    Json::Value& result = ctx.out.result();
    result["folder"] = folder.string();
    result["rows"] = static_cast<Json::Int64>(*rows);
    result["columns"] = gridCols;
    result["lines"] = lines;
    result["mode"] = mode;
    result["scanDataStreams"] = streams;
    Json::Value entries(Json::objectValue);
    Json::UInt64 total = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file())
            continue;
        const auto size = static_cast<Json::UInt64>(e.file_size());
        entries[std::filesystem::relative(e.path(), folder).generic_string()] = size;
        total += size;
    }
    result["entries"] = entries;
    result["totalBytes"] = total;
    result["results"] = failures;
    std::ostringstream text;
    writeJson(text, result);
    ctx.out.text() << text.str();
    if (!failures.empty())
        throw std::runtime_error("the writer reported " + Json::FastWriter().write(failures));
    return EXIT_OK;
}

} // namespace kelvo::cli
