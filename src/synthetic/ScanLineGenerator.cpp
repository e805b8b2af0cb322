/*
 * Serves a synthetic recording line by line from a grid whose distances and greys follow from row
 * and column. setLine comes first: it fixes the current line and fills the distance and grey
 * buffers that the point getters read, so a scene must be set before it. The encoder readings are
 * worked out on each call from the line, so a new head turn shows at once. makeRecordingScan
 * stands apart and builds the scan and calibrations that such lines are written into.
 */
#include "synthetic/ScanLineGenerator.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "scan/stores/Scan2DataR.h"
#include "synthetic/SceneScan.h"

#include "host/testkit/RecordBuilder.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kelvo::test {

ScanLineGenerator::ScanLineGenerator(int rows, int cols, int mode, double encoderPulses)
    : rows_(rows), cols_(cols), mode_(mode), pulses_(encoderPulses)
{
    // Mode 0 needs an even column count because a line fills columns k and k + C / 2. With 5
    // columns there would be 2 lines reaching columns 0 to 3, and column 4 would stay empty.
    if (rows <= 0 || cols <= 0 || mode < 0 || mode > 2 || (mode == 0 && cols % 2 != 0))
        throw std::invalid_argument("ScanLineGenerator: rows, columns or mode");
}

namespace {

double roomDistance(int row, int col, int rows, int cols)
{
    const double phi = 2.0 * std::numbers::pi * (col + 0.5) / cols;
    // The half steps aim at cell centres: 4 rows look at 0.9, 0.3, -0.3 and -0.9, so row 0 is the
    // highest and the limits of 1.2 are not reached.
    const double theta = 1.2 - 2.4 * (row + 0.5) / rows;
    return Tz::testsupport::sceneDistance(phi, theta);
}

} // namespace

uint32_t ScanLineGenerator::distanceAt(int row, int col, int rows, int cols)
{
    return static_cast<uint32_t>(std::lround(roomDistance(row, col, rows, cols) * 10000.0));
}

uint32_t ScanLineGenerator::rawDistanceAt(int row, int col, int rows, int cols)
{
    // Rounded from the room distance itself, not from distanceAt, so ten times this value can
    // differ from distanceAt by up to 5.
    return static_cast<uint32_t>(std::lround(roomDistance(row, col, rows, cols) * 1000.0));
}

const Tz::StaticVector<6, int>& ScanLineGenerator::referenceDistances()
{
    // Static because getLineRefDistances hands out its address. The values run 10007, 20007 up to
    // 60007.
    static const Tz::StaticVector<6, int> v = [] {
        Tz::StaticVector<6, int> r;
        for (size_t i = 0; i < 6; ++i)
            r[i] = 10000 * static_cast<int>(i + 1) + 7;
        return r;
    }();
    return v;
}

void ScanLineGenerator::cellOf(int index, int& row, int& col) const
{
    switch (mode_) {
    case 0:
        if (index < rows_) {
            row = rows_ - 1 - index;
            col = line_;
        } else {
            row = index - rows_;
            col = line_ + cols_ / 2;
        }
        return;
    case 1:
        row = rows_ - 1 - index;
        col = line_;
        return;
    default:
        row = index;
        col = line_;
        return;
    }
}

void ScanLineGenerator::setLine(int line)
{
    line_ = line;
    const int n = mode_ == 0 ? 2 * rows_ : rows_;
    distances_.resize(static_cast<size_t>(n));
    greys_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // A scene is asked by line and point index, not by grid cell, and must carry both
        // functions, since calling an empty std::function throws.
        if (scene_) {
            distances_[static_cast<size_t>(i)] = scene_->distance(line, i);
            greys_[static_cast<size_t>(i)] = scene_->grey(line, i);
            continue;
        }
        int row = 0, col = 0;
        cellOf(i, row, col);
        distances_[static_cast<size_t>(i)] = distanceAt(row, col);
        greys_[static_cast<size_t>(i)] = greyAt(row, col);
    }
}

double ScanLineGenerator::getFirstEncoderReading() const
{
    return line_ * (pulses_ * turn_ / (2.0 * std::numbers::pi)) / lineCount();
}

double ScanLineGenerator::getSecondEncoderReading() const
{
    return equalReadings_ ? getFirstEncoderReading()
                          : (line_ + 1) * (pulses_ * turn_ / (2.0 * std::numbers::pi)) / lineCount();
}

RecordingScan makeRecordingScan(int rows, int cols, int mode, int oversample)
{
    (void)mode;
    auto record = host::scanner::RecordBuilder::v6()
                      .size(rows, cols)
                      .rowAngles(-1.2, 1.2)
                      .colAngles(0.0, 2.0 * std::numbers::pi)
                      .set(5, 29, oversample)
                      .build();
    RecordingScan out;
    out.scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataR(Kr_1_1::String(L"")));
    // Checked before the hardware and view definition are read from the scan, as the row
    // calibration below is built from both.
    if (out.scan->setScannerParam(record) != 0)
        throw std::runtime_error("makeRecordingScan: the record was refused");
    const Tz::EncoderAngleMappers mappers(Kr_1_1::SmartPtr<const Tz::ScannerHW>(out.scan->hardware.get()));
    out.calib = Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(
        new Tz::Scan2DataCalib(*mappers.getRowToTheta(), out.scan->getViewDef()->getOffsetOfFirstSavedRow(),
                               out.scan->hardware->getSensorType(), static_cast<size_t>(cols)));
    out.distCalib = Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib>(new Tz::Scan2DataDistCalib());
    return out;
}

} // namespace kelvo::test
