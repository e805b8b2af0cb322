#pragma once
// The raw loading contract of a scan, as a test harness: a stream reader over a raw folder
// with the calibrations of a scanner record, fed block by block under a mutex that stands for
// the scan's write lock, and a line worker that takes up to 10 finished sections at a time,
// hands each to the angular calibration as a loading scan does, reads its points and records
// every section with its calibrated values and Cartesian points.
//
//   kelvo::test::RawScanSpec spec;                  // N 4000, S 2, 400 columns
//   auto rec = kelvo::test::makeRawScanRecord(spec);
//   kelvo::test::RawDecodeHarness h(rec);
//   h.run(folder.str(), paths);                     // the worker on its own thread
//   h.sections[k].points[i].distance ...
#include "bus/EncoderAngleMappers.h"
#include "bus/JumpCorrection.h"
#include "bus/reader/ScanDataStreamReader.h"
#include "bus/reader/ScanLineDistSection.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/RawScanPaths.h"

#include "host/base/String.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerHWBase.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

namespace kelvo::test {

// A raw scan's record: encoder data, view and calibration version. The first rows of both
// halves and the first saved row are computed as the scanner stores them.
struct RawScanSpec {
    uint32_t pulses = 4000;          // N, mirror encoder pulses per revolution
    uint32_t subsample = 2;          // S; a line has L = N / S points
    double triggerOffset = 0.0;
    int horizontalPulses = 524288;
    double rowStartAngle = 0.5 * std::numbers::pi;
    double rowEndAngle = -0.5 * std::numbers::pi;
    double colStartAngle = 0.0;
    double colEndAngle = 2.0 * std::numbers::pi;
    int columns = 400;               // both halves
    int calibVersion = 5;            // angular and distance calibration
    int oversample = 1;              // the noise compression
    double range = 153.5;
    int sensorType = 10;
};

Kr_1_1::SmartPtr<Tz::ScannerParam> makeRawScanRecord(const RawScanSpec& spec);

struct RawDecodeOptions {
    uint64_t blockSize = 65536;      // 0: the whole data at once
    bool threaded = true;            // the worker on its own thread; else after every block
    Kr_1_1::SVec2d<int> subsampling{1, 0};
    std::optional<uint32_t> noiseCompression;  // unset: the record's oversample
    uint32_t sensorVersion = 700;
    Tz::JumpsCorrectionParameters jumps;
    double calibrationParameter = 0.0;
    int32_t maxReflectance = 2047;
    std::optional<Tz::ScannerHWBase::DistanceEvaluationType> evaluationType;  // unset: the record's
    uint32_t cameraSensorKind = 1;
    // Added before init, as the scan's own processors are.
    std::vector<Tz::VarnelBusLiteMessageProcessor*> processors;
    Tz::ScanlineCallback* callback = nullptr;
};

struct RecordedPoint {
    Tz::ScanPtHwStage1 raw;
    bool valid = false;              // getCalibratedDistanceAndRefl
    double distance = 0.0;
    int reflectance = 0;
    int rawReflectance = 0;
    Kr_1_1::Vec3d<float> xyz;        // getScanPt
};

struct RecordedSection {
    Kr_1_1::SmartPtr<Tz::ScanLineDistSection> section;
    std::vector<RecordedPoint> points;
};

class RawDecodeHarness {
public:
    // Builds the calibrations from the record: the encoder mappers, the angular calibration of
    // a loading raw scan with its caches, and the distance calibration, prepared.
    explicit RawDecodeHarness(Kr_1_1::SmartPtr<Tz::ScannerParam> record);
    RawDecodeHarness(const RawDecodeHarness&) = delete;
    RawDecodeHarness& operator=(const RawDecodeHarness&) = delete;
    ~RawDecodeHarness();

    // Decodes the numbered streams of the folder; the number of blocks read.
    uint64_t run(const Kr_1_1::String& folder, const Tz::RawScanPaths& paths, const RawDecodeOptions& options = {});
    // The same over bytes in memory.
    uint64_t run(const std::vector<uint8_t>& bytes, const RawDecodeOptions& options = {});

    // The reader of the last run.
    Tz::ScanDataStreamReader& reader() { return *reader_; }

    Kr_1_1::SmartPtr<Tz::ScannerParam> record;
    Kr_1_1::SmartPtr<Tz::ScannerHW> hardware;
    Kr_1_1::SmartPtr<const Tz::ScanViewDef> view;
    std::unique_ptr<Tz::EncoderAngleMappers> mappers;
    Tz::Scan2DataCalib::ScanInfo scanInfo;
    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib;
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> distCalib;
    uint32_t firstRow = 0;           // the reader's row range
    uint32_t lastRow = 0;

    // In the order the worker took them.
    std::vector<RecordedSection> sections;

private:
    template <class Feed>
    uint64_t runWith(const RawDecodeOptions& options, Feed&& feed);
    void initReader(const RawDecodeOptions& options);
    // One pass: up to 10 sections; false when none was left.
    bool workerPass(bool threaded, bool& done);
    void handToCalibration(const Tz::ScanLineDistSection& s);
    void recordSection(const Kr_1_1::SmartPtr<Tz::ScanLineDistSection>& s);

    Kr_1_1::SmartPtr<Tz::ScanDataStreamReader> reader_;
    std::mutex writeLock_;
};

} // namespace kelvo::test
