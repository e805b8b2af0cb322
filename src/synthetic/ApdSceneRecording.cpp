/*
 * Records an ApdScene as a raw scan folder by feeding one set of pixel callbacks to two producers.
 * ScanLineGenerator supplies the decoded lines and SyntheticStream the raw messages, and both read
 * grey values, distances, reference levels and times from the same scene, so the two records
 * agree. The geometry is settled first, because the hardware parameters, view, calibration and
 * stream all depend on it. The writer is then opened, the stream's sink drives it line by line,
 * and it is completed and closed at the end.
 */
#include "synthetic/ApdSceneRecording.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/VarnelBusLiteMessage.h"
#include "calib/angles/Scan2DataCalib.h"
#include "rawscan/writer/Scan2DataWriteInterf.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/ScanLineGenerator.h"
#include "synthetic/synthetic_stream.h"

#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kelvo::test {

namespace {

// The scene's pixels as the line's positions show them.
struct ScenePixels {
    // Held by reference: the scene must outlive every callback that holds these pixels.
    const ApdScene& scene;
    int rows;   // N
    int guard;  // g
    Tz::ColRowConverter converter;

    // The image row of generator point i (the 2N points of the rows, in the generator's order).
    int imageRowOfPoint(int i) const { return 2 * rows - 1 - i; }
    uint16_t grey(int y, int x) const
    {
        return static_cast<uint16_t>(std::clamp<int>(scene.observed.at<int16_t>(y, x), 0, 2047));
    }
    // Metres; 0 for a pixel without distance (the sky, a target).
    double distance(int y, int x) const
    {
        const Tz::ColRowConverter::ScanHalfCoordinate c = converter.toScanHalfCoordinate({x, y});
        return scene.scan->getDistance(c.row, c.col);
    }
};

} // namespace

ApdSceneRecording recordApdScene(const std::filesystem::path& folder, int n, int lines, uint64_t seed)
{
    // Checked here as well, so that presetOptions is not given sizes outside the range.
    if (n < 48 || n > 20000 || lines < 96 || lines > 40000)
        throw std::invalid_argument("recordApdScene: 48 to 20000 rows per half and 96 to 40000 lines");
    return recordApdScene(folder, ApdScene::presetOptions(n, lines, seed));
}

ApdSceneRecording recordApdScene(const std::filesystem::path& folder, const ApdSceneOptions& options)
{
    const int n = options.rowsPerHalf, lines = options.lines;
    if (n < 48 || n > 20000 || lines < 96 || lines > 40000)
        throw std::invalid_argument("recordApdScene: 48 to 20000 rows per half and 96 to 40000 lines");
    ApdSceneRecording out;
    out.scene = std::make_unique<ApdScene>(options);
    const ApdScene& scene = *out.scene;

    // M positions per revolution with N - 1 row steps over 150 degrees, M - 2N even.
    int m = static_cast<int>(std::lround(2.4 * (n - 1)));
    // An odd remainder could not be split evenly between the two line ends. For n = 48, 2.4 * 47
    // rounds to 113, which leaves 17, so m becomes 114 and g is 9; for n = 200, m = 478 and g = 39
    // need no change.
    if ((m - 2 * n) % 2 != 0)
        ++m;
    const int g = (m - 2 * n) / 2;
    out.measuringPositions = m;
    out.referencePositions = g;
    const double tpp = 0.004 / n;  // the scene's: 0.002 s per N / 2 rows
    // For n = 200 this is 478 positions of 20 microseconds each, 9560 per line.
    const auto lineMicroseconds = static_cast<uint64_t>(std::llround(m * tpp * 1e6));

    const int columns = 2 * lines;
    RecordingScan rs = makeRecordingScan(n, columns, 0);
    ScanLineGenerator gen(n, columns, 0);
    Tz::ScannerHW& hw = *rs.scan->hardware;
    hw.setVertEncoderSteps(m);
    hw.setTriggerSubsample(1);
    // The halves start at neighbouring positions in the middle of the line, 238 and 239 for n =
    // 200, where the sky strip lies.
    hw.setEncoderIndexOfFirstRow(0, static_cast<uint32_t>(g + n - 1));
    hw.setEncoderIndexOfFirstRow(1, static_cast<uint32_t>(g + n));
    // Row 0 of the first half at the zenith: the trigger offset moves every row's angle.
    hw.setTriggerOffset(0.0);
    // The angle of row 0 is first measured with a trigger offset of zero; its excess over pi / 2
    // then becomes the offset. The mappers used from here on are created after that, so that they
    // follow the final setting.
    double top = 0.0;
    {
        const Tz::EncoderAngleMappers probe{Kr_1_1::SmartPtr<const Tz::ScannerHW>(rs.scan->hardware.get())};
        top = probe.getRowToTheta()->thetaFromRow(0, Tz::FIRST_SCAN_HALF);
    }
    hw.setTriggerOffset(top - std::numbers::pi / 2.0);
    const Tz::EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const Tz::ScannerHW>(rs.scan->hardware.get())};
    const Tz::ScanDataRowToThetaConverter& rowToTheta = *mappers.getRowToTheta();
    const double rowTop = rowToTheta.thetaFromRow(0, Tz::FIRST_SCAN_HALF);
    const double rowBottom = rowToTheta.thetaFromRow(static_cast<uint32_t>(n - 1), Tz::FIRST_SCAN_HALF);

    Tz::ScanViewDef view(rs.scan->getScannerParamNonConst());
    view.setNumRows(n);
    view.setNumCols(columns);
    view.setOffsetOfFirstSavedRow(0);
    view.setRowStartAngle(rowTop);
    view.setRowEndAngle(rowBottom);
    view.setColStartAngle(0.0);
    view.setColEndAngle(2.0 * std::numbers::pi);
    // The generator gets the same angles as the view, or its lines would disagree with the
    // recorded parameters.
    gen.setRowAngles(rowTop, rowBottom);
    rs.calib = Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(
        new Tz::Scan2DataCalib(rowToTheta, 0, hw.getSensorType(), static_cast<size_t>(columns)));

    // The callbacks share ownership of the pixels, while the scene behind them belongs to out and
    // stays in place until the function returns.
    const auto pixels = std::make_shared<ScenePixels>(ScenePixels{scene, n, g, scene.converter()});
    auto lineScene = std::make_shared<ScanLineScene>();
    lineScene->grey = [pixels](int line, int i) { return pixels->grey(pixels->imageRowOfPoint(i), line); };
    // The generator takes tenths of a millimetre and the stream below takes millimetres: 3.25 m is
    // 32500 here and 3250 there.
    lineScene->distance = [pixels](int line, int i) {
        return static_cast<uint32_t>(std::llround(pixels->distance(pixels->imageRowOfPoint(i), line) * 10000.0));
    };
    lineScene->referenceGrey = [&scene](int line) { return scene.referenceReflectance(line); };
    // The first line starts at 0, where the stream reader starts it.
    lineScene->automationTime = [lineMicroseconds](int line) { return (line + 1) * lineMicroseconds; };
    gen.setScene(lineScene);

    // The raw stream: position s of a line; the reference target outside the rows.
    SyntheticStreamConfig c;
    c.pointsPerLine = static_cast<uint32_t>(m);
    c.lines = static_cast<uint32_t>(lines);
    c.form = PointForm::SCN;
    c.stamps = true;
    c.encoderEvery = static_cast<uint32_t>(n);
    c.signatureRevision = 0;
    // The cast to signed comes first, so positions before the rows turn negative instead of
    // wrapping. For n = 200, position 39 is point 0 and image row 399, position 438 is point 399
    // and image row 0, and positions 0 to 38 and 439 to 477 see the reference target.
    const auto positionToRow = [g](uint32_t s) { return static_cast<int>(s) - g; };  // generator point
    c.distance = [pixels, positionToRow, n](uint32_t line, uint32_t s) -> uint32_t {
        const int i = positionToRow(s);
        if (i < 0 || i >= 2 * n)
            return 1000u;  // the reference target, 1 m
        return static_cast<uint32_t>(std::llround(pixels->distance(pixels->imageRowOfPoint(i), int(line)) * 1000.0)) &
               0x7FFFFFu;
    };
    c.reflectance = [lineScene, positionToRow, n](uint32_t line, uint32_t s) -> uint32_t {
        const int i = positionToRow(s);
        // Outside the rows the line's own reference level is sent, so sun excess and target dip
        // reach the raw stream too.
        const uint32_t grey = i < 0 || i >= 2 * n ? lineScene->referenceGrey(int(line)) : lineScene->grey(int(line), i);
        // The grey value sits one bit up in a 12-bit field: 2047 becomes 4094. The limit keeps a
        // higher reference level from spilling out of the field.
        return (std::min<uint32_t>(grey, 2047u) << 1) & 0xFFFu;
    };
    c.automationTime = [lineScene](uint32_t line) { return lineScene->automationTime(static_cast<int>(line)); };
    c.startHorizontalCount = 0;
    // A generator of its own, since setLine changes its state and gen must stay on the line being
    // appended.
    auto encoder = std::make_shared<ScanLineGenerator>(n, columns, 0);
    c.horizontalCount = [encoder](uint32_t line) {
        encoder->setLine(static_cast<int>(line));
        return static_cast<uint32_t>(encoder->getSecondEncoderReading()) & 0x1FFFFFu;
    };

    Kr_1_1::SmartPtr<Tz::Scan2DataWriteInterf> writer(new Tz::Scan2DataWriteInterf());
    writer->setDistCalib(rs.distCalib.get());
    writer->setScanData(rs.scan.get());
    writer->setCalib(rs.calib.get());
    writer->setColOperationMode(Tz::ScanLineCodeInfo::BOTH_HALVES);
    // Keeps the first non-zero code of each step: if append fails on many lines, the list holds
    // one entry for it, not one per line.
    const auto check = [&out](const char* step, int code) {
        if (code != 0 && std::none_of(out.failures.begin(), out.failures.end(), [&](const auto& f) { return f.first == step; }))
            out.failures.emplace_back(step, code);
    };
    // A failed open ends the recording with an exception; failures of later steps are collected
    // and the recording goes on.
    if (const int r = writer->open(Kr_1_1::String(folder.string()), false))
        throw std::runtime_error("recordApdScene: the writer's open gave " + std::to_string(r));
    check("startAppend", writer->startAppend(-1, -1));
    int64_t appended = -1;
    c.sink = [&](const Tz::VarnelBusLiteMessage& msg, int64_t line) {
        if (line > appended) {
            appended = line;
            gen.setLine(static_cast<int>(line));
            check("append", writer->append(gen));
        }
        check("frames", writer->appendScanDataStream(msg));
    };
    {
        // Nothing is called on the stream, so its whole run, with all calls of the sink, happens
        // within this scope. The scan must not be reported as completed before it ends.
        const SyntheticStream stream(std::move(c));
    }
    check("informScanCompleted", writer->informScanCompleted(false));
    out.scanDataStreams = writer->getScanDataStreamsOpened();
    check("close", writer->close());
    return out;
}

} // namespace kelvo::test
