#include "synthetic/RecordingGrid.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "calib/angles/Scan2DataCalib.h"
#include "scan/Scan2DataBase.h"

#include "host/scanner/ScannerViews.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numbers>

namespace kelvo::test {

void applyRecordingGrid(RecordingScan& rs, const RecordingGrid& grid, ScanLineGenerator& gen)
{
    const Kr_1_1::SmartPtr<Tz::ScannerHW> hardware = rs.scan->hardware;
    Tz::ScannerHW& hw = *hardware;
    const auto r = static_cast<uint32_t>(grid.rows);
    hw.setVertEncoderSteps(static_cast<int32_t>(grid.pointsPerLine()));
    hw.setTriggerSubsample(1);
    hw.setEncoderIndexOfFirstRow(0, r - 1);
    hw.setEncoderIndexOfFirstRow(1, r);
    const Tz::EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const Tz::ScannerHW>(hardware.get())};
    const Tz::ScanDataRowToThetaConverter& rows = *mappers.getRowToTheta();

    Tz::ScanViewDef view(rs.scan->getScannerParamNonConst());
    view.setNumRows(grid.rows);
    view.setNumCols(grid.columns());
    view.setOffsetOfFirstSavedRow(0);
    // The rows' vertical angles over the recorded halves.
    double top = -std::numeric_limits<double>::infinity(), bottom = std::numeric_limits<double>::infinity();
    for (const Tz::ScanHalf half : {Tz::FIRST_SCAN_HALF, Tz::SECOND_SCAN_HALF}) {
        if ((grid.mode == 1 && half != Tz::FIRST_SCAN_HALF) || (grid.mode == 2 && half == Tz::FIRST_SCAN_HALF))
            continue;
        top = std::max(top, rows.thetaFromRow(0, half));
        bottom = std::min(bottom, rows.thetaFromRow(r - 1, half));
    }
    view.setRowStartAngle(bottom);
    view.setRowEndAngle(top);
    // The writer takes the view's row angles from the first line.
    gen.setRowAngles(top, bottom);
    gen.setHeadTurn(grid.turn);
    // The head turns half a revolution over the lines (or the grid's turn). A first-half
    // recording covers that turn, a second-half one the turn behind the half revolution. An encoder count's angle is the
    // middle of its pulse, so the second halves end up to half a pulse past 2 pi; the view
    // starts half a pulse past pi, which also makes the load take it for a second-half view.
    constexpr double pi = std::numbers::pi;
    const double halfPulse = pi / std::max(hw.getHorEncoderSteps(), 1);
    switch (grid.mode) {
    case 0: view.setColStartAngle(0.0); view.setColEndAngle(2.0 * pi); break;
    case 1: view.setColStartAngle(0.0); view.setColEndAngle(grid.turn); break;
    default:
        view.setColStartAngle(pi + halfPulse);
        view.setColEndAngle(pi + grid.turn + halfPulse);
        break;
    }
    rs.calib = Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(
        new Tz::Scan2DataCalib(rows, 0, hw.getSensorType(), static_cast<size_t>(grid.columns())));
}

RecordingCell recordingCells(const RecordingGrid& grid)
{
    auto cells = std::make_shared<ScanLineGenerator>(grid.rows, grid.columns(), grid.mode);
    return [grid, cells](uint32_t line, uint32_t i, int& row, int& col) {
        const auto r = static_cast<uint32_t>(grid.rows);
        int64_t k = i;
        if (grid.mode == 1)
            k = i < r ? int64_t{i} : -1;
        else if (grid.mode == 2)
            k = i < r ? -1 : int64_t{i} - r;
        if (k < 0)
            return false;
        if (cells->line() != static_cast<int>(line))
            cells->setLine(static_cast<int>(line));
        cells->cellOf(static_cast<int>(k), row, col);
        return true;
    };
}

SyntheticStreamConfig recordingStream(const RecordingGrid& grid, uint32_t signatureRevision,
                                      std::function<uint32_t(uint32_t, uint32_t)> distance,
                                      std::function<uint32_t(uint32_t, uint32_t)> reflectance)
{
    SyntheticStreamConfig c;
    c.pointsPerLine = grid.pointsPerLine();
    c.lines = static_cast<uint32_t>(grid.lines);
    c.form = PointForm::SCN;
    c.stamps = true;
    c.encoderEvery = static_cast<uint32_t>(grid.rows);
    c.signatureRevision = signatureRevision;
    c.distance = std::move(distance);
    c.reflectance = std::move(reflectance);
    c.startHorizontalCount = 0;
    auto encoder = std::make_shared<ScanLineGenerator>(grid.rows, grid.columns(), grid.mode);
    encoder->setHeadTurn(grid.turn);
    c.horizontalCount = [encoder](uint32_t line) {
        encoder->setLine(static_cast<int>(line));
        return static_cast<uint32_t>(encoder->getSecondEncoderReading()) & 0x1FFFFFu;
    };
    return c;
}

} // namespace kelvo::test
