#pragma once
// One scan half of one hardware scan line as it leaves raw data decoding: its points evaluated
// into raw distance and reflectance, each with its position on the mirror encoder scale, the
// horizontal angle over that position, the line's error flags, encoder measures, reference
// data and times, and the shared calibration bundle that turns a point into calibrated
// distance, reflectance and a Cartesian point.
//
// The stream reader fills, merges (noise compression) and subsamples a section on its thread;
// then one line worker at a time reads it. The const queries may run on several threads at once.
#include "bus/reader/ScanDataCalibration.h"
#include "bus/ScanHalf.h"
#include "bus/ScanLineHw.h"
#include "bus/ScanPtHw.h"
#include "bus/ScanPtPhaseToDistV5.h"
#include "bus/VarnelBusLiteMessageProcessors.h"

#include "host/base/BaseNode.h"
#include "host/base/LinearInterpolatedFunction.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/platform/WinTypes.h"

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace Tz {

class ScanDataStreamReader;

class ScanLineDistSection : public Kr_1_1::BaseNode {
public:
    using ErrorFlags = std::map<int32_t, VBL_INF_MessageProcessor::INFFlags>;
    using EncoderMeasures = std::list<std::pair<uint32_t, uint32_t>>;
    using SectionList = std::list<Kr_1_1::SmartPtr<ScanLineDistSection>>;
    using ScanPoint = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

    // The reflectance of a saturated point (the 11-bit maximum).
    static constexpr uint16_t SATURATED_REFLECTANCE = 2047;

    // keepErrorPoints from the application settings (false without).
    ScanLineDistSection();
    // Shares the calibration.
    ScanLineDistSection(const ScanLineDistSection&) = default;
    ScanLineDistSection& operator=(const ScanLineDistSection&) = default;
    ~ScanLineDistSection() override = default;

    // --- The line worker's reads -------------------------------------------------------------
    uint64_t size() const noexcept { return points.size(); }
    // The calibrated point of point i and its distance and reflectances, in a record of the
    // calling thread, valid until its next call on that thread. An index beyond the points or a
    // section without calibration gives the zero point and distance 0.
    const ScanPoint& getScanPt(uint64_t i, double& distance, int& reflectance, int& rawReflectance) const;
    // The same with the beam row of point i given (the calibration's getBeamRow(getEncV(i)));
    // only for a calibration with an angular calibration.
    const ScanPoint& getScanPt(uint64_t i, const Scan2DataAnglesTrafo::BeamRow& row, double& distance,
                               int& reflectance, int& rawReflectance) const;
    // False, with distance 0 and the raw reflectance, for an error point (unless error points
    // are kept), a saturated one, an index beyond the points or without calibration; false with
    // distance 0 for a raw distance of 0.
    bool getCalibratedDistanceAndRefl(uint64_t i, double& distance, int& reflectance, int& rawReflectance,
                                      double theta) const;
    // Converts back to raw: the raw distance limited below by 0; the reflectance is the override
    // unless that is -1. The error byte stays. Nothing for an index beyond the points.
    void setCalibratedDistanceAndRefl(uint64_t i, double distance, int reflectance, int reflectanceOverride);
    // The flags stored for exactly this index, or null.
    const VBL_INF_MessageProcessor::INFFlags* getErrorFlag(int i) const;
    int getRow(uint64_t i) const noexcept { return static_cast<int>(static_cast<uint32_t>(i)); }
    bool getFilteredOut(uint64_t i) const { return points[i].status != 0; }
    int getReflection(uint64_t i) const { return points[i].reflectance; }

    // --- Members -----------------------------------------------------------------------------
    const ULARGE_INTEGER& getAutomationTimeFrom() const noexcept { return automationTimeFrom; }
    const ULARGE_INTEGER& getAutomationTimeTo() const noexcept { return automationTimeTo; }
    const DualColorReferenceData& getDualColorReferenceData() const noexcept { return dualColorReferenceData; }
    const Kr_1_1::SVec2d<double>& getHorAngles() const noexcept { return horAngles; }
    const Kr_1_1::SVec2d<double>& getHorEncoderIndex() const noexcept { return horEncoderIndex; }
    uint16_t getMeanRefRefl() const noexcept { return meanRefRefl; }
    uint64_t getProposedColumn() const noexcept { return proposedColumn; }
    const ScanPtHwStage0& getReferenceData() const noexcept { return referenceData; }
    ScanHalf getScanHalf() const noexcept { return scanHalf; }
    const EncoderMeasures& getEncoderMeasures() const noexcept { return encoderMeasures; }
    const ErrorFlags& getErrorFlags() const noexcept { return errorFlags; }
    const std::vector<ScanPtHwStage1>& getPoints() const noexcept { return points; }
    const Kr_1_1::SmartPtr<ScanDataCalibration>& getCalibration() const noexcept { return calibration; }
    int32_t getFirstHwIndex() const noexcept { return firstHwIndex; }
    int32_t getHwIndexStep() const noexcept { return hwIndexStep; }
    bool isEncVLinear() const noexcept { return encVLinear; }
    double getEncVStart() const noexcept { return encVStart; }
    double getEncVStep() const noexcept { return encVStep; }
    const std::vector<double>& getEncVTable() const noexcept { return encVTable; }
    const LinearInterpolatedFunctionCyclic& getHorAngleFunction() const noexcept { return horAngleFunction; }
    bool getKeepErrorPoints() const noexcept { return keepErrorPoints; }

    // Set by the reader after construction and filling.
    void setCalibration(Kr_1_1::SmartPtr<ScanDataCalibration> c) { calibration = std::move(c); }
    void setMeanRefRefl(uint16_t v) noexcept { meanRefRefl = v; }
    void setHorAngles(const Kr_1_1::SVec2d<double>& v) noexcept { horAngles = v; }
    void setHorEncoderIndex(const Kr_1_1::SVec2d<double>& v) noexcept { horEncoderIndex = v; }
    void setProposedColumn(uint64_t column) noexcept { proposedColumn = column; }
    void setKeepErrorPoints(bool keep) noexcept { keepErrorPoints = keep; }

protected:
    // Averages points first..last of every section of the list: distances as real distances
    // over the good points, reflectances as detector output signal over the good points (over
    // the bad ones when none is good). A section shorter than the range counts as missing its
    // points beyond its end. True when any point was good.
    bool compressScanPoints(const SectionList& sections, uint32_t first, uint32_t last, int& reflectance,
                            double& distance) const;
    // Merges the factor - 1 following sections (appended this one to `others`): one point per
    // block of factor x factor points. Nothing unless 2 <= factor <= 4 and others holds exactly
    // factor - 1 sections.
    void makeNoiseCompression(SectionList& others, uint32_t factor);
    // Keeps the points that the subsampling keeps; their positions go into the table.
    void makeSubsampling(const Kr_1_1::SVec2d<int>& subsampling);
    double getEncV(uint64_t i) const noexcept { return encVLinear ? encVStart + static_cast<double>(i) * encVStep : encVTable[i]; }
    double getEncHAngle(uint64_t i) const;

private:
    friend class ScanDataStreamReader;
    // Both getScanPt forms: place(distance, reflectance, h, v, record) places the point.
    template <class Place>
    const ScanPoint& calibratedScanPt(uint64_t i, double& distance, int& reflectance, int& rawReflectance,
                                      const Place& place) const;
    // Lets the tests drive the reader's steps on hand-made sections.
    friend struct ScanLineDistSectionAccess;

    // Fills a fresh section from the hardware points range[0] to range[1] of the line (swapped
    // when reversed and clamped to the line, in the caller's array). False, and nothing filled,
    // for a line without points.
    bool fillFrom(const ScanLineHw<ScanPtHwStage0>& line, uint64_t (&range)[2], ScanHalf half,
                  uint64_t vertPulsesPerRev, uint64_t horPulsesPerRev,
                  const ScanPtPhaseToDistanceEvaluationInterf* evaluator);
    void setFilteredOut(uint64_t i, bool filtered) { points[i].status = filtered ? 1 : 0; }
    void setReflection(uint64_t i, uint32_t value) { points[i].reflectance = static_cast<uint16_t>(value); }
    // The real pair back to raw through this section's distance calibration.
    void toRaw(double& distance, int& reflectance) const;

    int32_t firstHwIndex = 0;
    int32_t hwIndexStep = 1;
    bool encVLinear = true;
    std::vector<double> encVTable;
    uint16_t meanRefRefl = 0;
    ULARGE_INTEGER automationTimeFrom{};
    ULARGE_INTEGER automationTimeTo{};
    double encVStart = 0.0;
    double encVStep = 0.0;
    LinearInterpolatedFunctionCyclic horAngleFunction;
    DualColorReferenceData dualColorReferenceData;
    ScanPtHwStage0 referenceData;
    std::vector<ScanPtHwStage1> points;
    ErrorFlags errorFlags;
    ScanHalf scanHalf = FIRST_SCAN_HALF;
    Kr_1_1::SVec2d<double> horAngles{0.0, 0.0};
    Kr_1_1::SVec2d<double> horEncoderIndex{0.0, 0.0};
    EncoderMeasures encoderMeasures;
    uint64_t proposedColumn = 0;
    Kr_1_1::SmartPtr<ScanDataCalibration> calibration;
    bool keepErrorPoints = false;
};

} // namespace Tz
