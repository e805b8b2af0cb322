#pragma once
// Scan lines of a synthetic recording, as a scanner hands them to a raw scan writer, with the
// grid values each point must end up as.
//
// The scene is the room of SceneScan.h (10 x 8 x 3 m, eye at (4, 3, 1.5)); the grid has R rows
// and C columns, cell (row, col) looking at phi = 2 pi (col + 0.5) / C and
// theta = 1.2 - 2.4 (row + 0.5) / R:
//   distance  round(room distance x 10000), in 0.1 mm;
//   grey      (7 row + 13 col) mod 2048.
// Column operation mode 0: C / 2 lines of 2R points; point i < R of line k is (R - 1 - i, k),
// point R + j is (j, k + C / 2). Mode 1: C lines of R points, point i is (R - 1 - i, k).
// Mode 2: C lines of R points, point i is (i, k). The horizontal encoder readings are those of
// an ideal encoder turning half a revolution over the lines (or the head turn given, or equal at
// both ends of a line, which gives the span 0); six fixed reference distances per line.
#include "host/base/BaseNode.h"
#include "host/base/StaticVector.h"
#include "host/scanner/ScanLineDesc.h"
#include "host/scanner/ScannerParam.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Tz {
class Scan2DataBase;
class Scan2DataCalib;
class Scan2DataDistCalib;
} // namespace Tz

namespace kelvo::test {

// What a line holds instead of the room (raw-record --scene apd): grey and distance per
// (line, point index of the generator's order), the line's reference grey and its automation
// time.
struct ScanLineScene {
    std::function<uint16_t(int line, int index)> grey;
    std::function<uint32_t(int line, int index)> distance;  // 0.1 mm; 0: no distance
    std::function<uint16_t(int line)> referenceGrey;
    std::function<uint64_t(int line)> automationTime;  // microseconds, at the line's end
};

class ScanLineGenerator : public Tz::ScanLineDesc {
public:
    // encoderPulses: horizontal encoder pulses per revolution.
    ScanLineGenerator(int rows, int cols, int mode, double encoderPulses = 524288.0);

    int rows() const noexcept { return rows_; }
    int cols() const noexcept { return cols_; }
    int mode() const noexcept { return mode_; }
    // Lines of the whole recording: C / 2 in mode 0, C otherwise.
    int lineCount() const noexcept { return mode_ == 0 ? cols_ / 2 : cols_; }

    // Selects the line the ScanLineDesc answers for; its values are computed here.
    void setLine(int line);
    int line() const noexcept { return line_; }
    // Both encoder readings of a line equal (angle span 0).
    void setEqualEncoderReadings(bool on) noexcept { equalReadings_ = on; }
    // The head's turn over the lines (rad; pi by default): beyond pi the halves overlap.
    void setHeadTurn(double radians) noexcept { turn_ = radians; }
    double headTurn() const noexcept { return turn_; }
    // The vertical angles of the lines' first and last row (1.2 and -1.2 by default), which
    // a writer takes for its view.
    void setRowAngles(double start, double end) noexcept
    {
        rowStartAngle_ = start;
        rowEndAngle_ = end;
    }

    // Grey and distance of the points from a scene instead of the room; null: the room.
    void setScene(std::shared_ptr<const ScanLineScene> scene) { scene_ = std::move(scene); }
    const ScanLineScene* scene() const noexcept { return scene_.get(); }

    // The grid truth.
    static uint32_t distanceAt(int row, int col, int rows, int cols);
    // The same distance in mm, the unit of a raw scan data stream's points (distance factor 1).
    static uint32_t rawDistanceAt(int row, int col, int rows, int cols);
    static uint16_t greyAt(int row, int col) { return static_cast<uint16_t>((7 * row + 13 * col) % 2048); }
    uint32_t distanceAt(int row, int col) const { return distanceAt(row, col, rows_, cols_); }
    // The grid cell (row, col) of point `index` of the current line.
    void cellOf(int index, int& row, int& col) const;
    static const Tz::StaticVector<6, int>& referenceDistances();

    uint32_t getPointDistance(int index) const override { return distances_[static_cast<size_t>(index)]; }
    uint16_t getPointGrey(int index) const override { return greys_[static_cast<size_t>(index)]; }
    double getFirstEncoderReading() const override;
    double getSecondEncoderReading() const override;
    double getLineRowStartAngle() const override { return rowStartAngle_; }
    double getLineRowEndAngle() const override { return rowEndAngle_; }
    int getLinePointCount() const override { return static_cast<int>(distances_.size()); }
    const Tz::StaticVector<6, int>* getLineRefDistances() const override { return &referenceDistances(); }

private:
    int rows_;
    int cols_;
    int mode_;
    double pulses_;
    int line_ = -1;
    bool equalReadings_ = false;
    double turn_ = 3.141592653589793;
    double rowStartAngle_ = 1.2;
    double rowEndAngle_ = -1.2;
    std::vector<uint32_t> distances_;
    std::vector<uint16_t> greys_;
    std::shared_ptr<const ScanLineScene> scene_;
};

// What a recording needs: the scan (rows x cols, its record with the stand-in hardware, the
// distance storage factor 1000) and both calibrations, not yet bound to anything.
struct RecordingScan {
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib;
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> distCalib;
};
// oversample: field 5 attribute 29 of the record.
RecordingScan makeRecordingScan(int rows, int cols, int mode, int oversample = 1);

} // namespace kelvo::test
