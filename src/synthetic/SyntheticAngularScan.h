#pragma once
// A raw scan of known geometry for the angular calibration: its scanner record, converters,
// row table and scan description, and the line workers' calls that fill a calibration.
//
//   kelvo::test::SyntheticAngularScanSetup setup;     // N 10000, S 4, 600 rows, 2 x 300 columns
//   setup.lineIncrement = 0.2;                       // in column steps
//   kelvo::test::SyntheticAngularScan scan(setup);
//   Tz::Scan2DataCalib calib(&scan.info);
//   scan.replay(calib);                             // every column, as the line worker would
//   calib.setupCache(scan.info.viewDef, &scan.info, scan.info.loadSubsample);
//
// Layout: the head turns half a revolution (or setup.turn). Column k of the first half (flags 1)
// starts at head angle k t (t = turn / columns per half) and looks that way; column k of the second half
// (flags 3) starts half a column later and looks the other way, so its horizontal angle is the
// head angle + pi. A line's horizontal increment is -lineIncrement t in the first half and
// +lineIncrement t in the second. Rows cover the view's row angles; the first saved row is the
// one the converter gives for them, so the calibration accepts the record.
#include "synthetic/AngularRecords.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/RowAngleConverterStorage.h"
#include "bus/ScanAreaEvaluation.h"
#include "calib/angles/Scan2DataCalib.h"
#include "core/ScanPolar.h"

#include "host/platform/WinTypes.h"
#include "host/scanner/ScannerViews.h"
#include "host/testkit/RecordBuilder.h"

#include <cstdint>
#include <memory>
#include <numbers>

namespace kelvo::test {

struct SyntheticAngularScanSetup {
    uint32_t pulses = 10000;          // N, mirror encoder pulses per revolution
    uint32_t subsample = 4;           // S
    double triggerOffset = 0.0;       // T (rad); the model's parameter 0
    uint32_t rowsPerHalf = 600;
    uint32_t columnsPerHalf = 300;
    double rowStartAngle = 0.75;      // the upper row angle (rad)
    double lineIncrement = 0.0;       // the lines' horizontal increment, in column steps
    uint32_t measureEvery = 100;      // rows between horizontal encoder measures
    uint32_t snapshotEvery = 10;      // columns with measures (0: none)
    int horizontalPulses = 524288;
    int calibVersion = 5;
    AngularRecordValues model{};      // the angular model (parameter 0 is set to triggerOffset)
    uint64_t firstTime = 1000000;     // start of column 0 (microseconds)
    uint64_t lineTime = 5000;         // time from one column to the next; a line lasts 0.9 of it
    double turn = std::numbers::pi;   // the head's turn over the columns of one half (rad)
};

class SyntheticAngularScan {
public:
    static constexpr double PI = std::numbers::pi;

    explicit SyntheticAngularScan(const SyntheticAngularScanSetup& s) : setup(s)
    {
        AngularRecordValues values = s.model;
        values.base[Tz::Scan2DataAnglesDataAccess::MirrorAngleOffset] = s.triggerOffset;
        const double rowStep = 2.0 * PI * s.subsample / s.pulses;
        const double rowEnd = s.rowStartAngle - (s.rowsPerHalf - 1) * rowStep;
        auto builder = host::scanner::RecordBuilder::v6()
                           .calibVersion(s.calibVersion)
                           .encoderSteps(static_cast<int>(s.pulses), s.horizontalPulses)
                           .triggerSubsample(static_cast<int>(s.subsample))
                           .oversample(1)
                           .size(static_cast<int>(s.rowsPerHalf), static_cast<int>(2 * s.columnsPerHalf))
                           .rowAngles(s.rowStartAngle, rowEnd)
                           .colAngles(0.0, 2.0 * PI);
        record = makeAngularRecord(values, builder);

        // The first rows of both halves, as the scanner stores them.
        Kr_1_1::SmartPtr<Tz::ScannerHW> hw(new Tz::ScannerHW(record));
        {
            const Tz::EncoderAngleMappers plain(Kr_1_1::SmartPtr<const Tz::ScannerHW>(hw.get()));
            const auto c = plain.getRowToTheta();
            Tz::ScanAreaEvaluation::computeIndecesOfFirstRows(c->getEncoderAngleMapper(), c->getSubsampling(),
                                                              hw->getTriggerOffset(), firstRows, true);
        }
        hw->setEncoderIndexOfFirstRow(0, firstRows[0]);
        hw->setEncoderIndexOfFirstRow(1, firstRows[1]);
        mappers = std::make_unique<Tz::EncoderAngleMappers>(Kr_1_1::SmartPtr<const Tz::ScannerHW>(hw.get()));
        converter = mappers->getRowToTheta();
        horConverter = mappers->getHorAngleCoverter();
        uint32_t last = 0;
        converter->computeIncludingRowRange(s.rowStartAngle, rowEnd, firstSavedRow, last);
        Tz::ScanViewDef(record).setOffsetOfFirstSavedRow(firstSavedRow);

        rowTable = new Tz::RowAngleConverterStorage();
        rowTable->fillFrom(*converter, firstSavedRow, s.rowsPerHalf, false);

        info.hasRawStreams = true;
        info.isLoading = true;
        info.sizeCols = static_cast<int>(2 * s.columnsPerHalf);
        info.sizeRows = static_cast<int>(s.rowsPerHalf);
        info.oSizeRows = 0;
        info.hasSubsampledData = false;
        info.loadSubsample = Kr_1_1::SVec2d<int>(1, 0);
        info.record = Kr_1_1::SmartPtr<const Tz::ScannerParam>(record.get());
        info.viewDef = Kr_1_1::SmartPtr<const Tz::ScanViewDef>(new Tz::ScanViewDef(record));
        info.polarPrototype = std::make_shared<Tz::ScanElevationPolar3d<double>>();
    }

    int columns() const { return static_cast<int>(2 * setup.columnsPerHalf); }
    int rows() const { return static_cast<int>(setup.rowsPerHalf); }
    double columnStep() const { return setup.turn / setup.columnsPerHalf; }
    bool isSecondHalf(int column) const { return column >= static_cast<int>(setup.columnsPerHalf); }
    bool hasSnapshots(int column) const { return setup.snapshotEvery != 0 && column % setup.snapshotEvery == 0; }

    // The head angle at the start of a column's line.
    double headAngle(int column) const
    {
        const int k = isSecondHalf(column) ? column - static_cast<int>(setup.columnsPerHalf) : column;
        return k * columnStep() + (isSecondHalf(column) ? 0.5 * columnStep() : 0.0);
    }
    // The record's horizontal angles (start, increment).
    Kr_1_1::SVec2d<double> horAngle(int column) const
    {
        const double inc = setup.lineIncrement * columnStep();
        return isSecondHalf(column) ? Kr_1_1::SVec2d<double>(headAngle(column) + PI, inc)
                                    : Kr_1_1::SVec2d<double>(headAngle(column), -inc);
    }
    // The horizontal encoder values of the line's start and its change, as the converter maps
    // the head angles.
    Kr_1_1::SVec2d<double> horAngleIndex(int column) const
    {
        const Kr_1_1::SVec2d<double> a = horAngle(column);
        const double start = isSecondHalf(column) ? a.x - PI : a.x;
        const double x = horConverter->encoderIndexFromAngle(start);
        return {x, horConverter->encoderIndexFromAngle(start + a.y) - x};
    }
    // The mirror encoder index of a row, computed from the first rows without the converter.
    double mirrorIndex(int row, bool second) const
    {
        const int64_t s = setup.subsample;
        const int64_t line = second ? firstRows[1] / s + (firstSavedRow + row) : firstRows[0] / s - (firstSavedRow + row);
        return static_cast<double>(line * s);
    }
    // The encoder angles (phi e, theta e) of a cell without snapshots.
    Kr_1_1::SVec2d<double> encoderAngles(int row, int column) const
    {
        const bool second = isSecondHalf(column);
        const Kr_1_1::SVec2d<double> a = horAngle(column);
        const double phi = a.x + row * a.y / rows() - (second && setup.calibVersion > 4 ? PI : 0.0);
        const double theta = mirrorIndex(row, second) / setup.pulses * 2.0 * PI - 0.5 * PI;
        return {phi, theta};
    }
    Tz::ScanLineDataInfosManager::EncoderMeasures measures(int column) const
    {
        Tz::ScanLineDataInfosManager::EncoderMeasures m;
        if (!hasSnapshots(column) || setup.measureEvery == 0)
            return m;
        const Kr_1_1::SVec2d<double> a = horAngle(column);
        const double start = isSecondHalf(column) ? a.x - PI : a.x;
        for (uint32_t j = 0; j < setup.rowsPerHalf; j += setup.measureEvery) {
            const double head = start + a.y * j / (setup.rowsPerHalf - 1);
            m.emplace_back(static_cast<uint32_t>(horConverter->encoderIndexFromAngle(head)),
                           static_cast<uint32_t>(mirrorIndex(static_cast<int>(j), isSecondHalf(column))));
        }
        return m;
    }
    Tz::DualColorReferenceData dualColor(int column) const
    {
        Tz::DualColorReferenceData d;
        for (size_t i = 0; i < d.values.size(); ++i)
            d.values[i] = static_cast<uint16_t>(100 * i + column);
        d.floatValue = 0.5f + static_cast<float>(column);
        return d;
    }
    double referenceDistance(int column) const { return 1.25 + 0.001 * column; }
    uint16_t referenceReflectance(int column) const { return static_cast<uint16_t>(1000 + column); }
    ULARGE_INTEGER timeFrom(int column) const
    {
        ULARGE_INTEGER t{};
        t.QuadPart = setup.firstTime + setup.lineTime * static_cast<uint64_t>(column);
        return t;
    }
    ULARGE_INTEGER timeTo(int column) const
    {
        ULARGE_INTEGER t{};
        t.QuadPart = timeFrom(column).QuadPart + setup.lineTime * 9 / 10;
        return t;
    }

    // The line worker's calls for columns [first, end).
    void replay(Tz::Scan2DataCalib& calib, int first = 0, int end = -1) const
    {
        if (end < 0)
            end = columns();
        for (int k = first; k < end; ++k) {
            const uint8_t flags = isSecondHalf(k) ? 3 : 1;
            calib.setHorAngleAndIndex(k, horAngle(k), horAngleIndex(k), flags);
            calib.setDualColorReferenceData(static_cast<size_t>(k), dualColor(k));
            const double distance = referenceDistance(k);
            const uint16_t reflectance = referenceReflectance(k);
            calib.setReferenceData(static_cast<size_t>(k), distance, reflectance);
            const auto m = measures(k);
            if (!m.empty())
                calib.setEncoderMeasures(k, m, horConverter.get());
            calib.setAutomationTime(k, timeFrom(k), timeTo(k));
        }
    }

    SyntheticAngularScanSetup setup;
    Kr_1_1::SmartPtr<Tz::ScannerParam> record;
    uint32_t firstRows[2] = {0, 0};  // E0, E1
    uint32_t firstSavedRow = 0;
    std::unique_ptr<Tz::EncoderAngleMappers> mappers;
    Kr_1_1::SmartPtr<const Tz::ScanDataRowToThetaConverter> converter;
    Kr_1_1::SmartPtr<const Tz::HorizontalAngleConverter> horConverter;
    Kr_1_1::SmartPtr<Tz::RowAngleConverterStorage> rowTable;
    Tz::Scan2DataCalib::ScanInfo info;
};

} // namespace kelvo::test
