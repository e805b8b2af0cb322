#pragma once
// The inclinometer: IND samples of the two-axis accelerometer collected into a scan's sample
// buffer (InclinationDataProcessor, steered by INC and gated by SSP messages), and the three
// evaluators that fit the samples of one head turn: the tilt so far (single point), a new
// accelerometer calibration, and the tilt of a whole scan.
//
// Every evaluate returns a duplicate of the record's inclinometer field with the results and
// a status in attribute 46 (0 done, 1 no sampling frequency or encoder resolution, 3 too few
// samples, 5 not calibrated, 8 no record, 9 an invalid sample); a failed evaluation keeps the
// old results, so callers test the status first.
#include "bus/BusClass.h"
#include "bus/MessageProcessors.h"

#include "host/base/NodeBuffer.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerParam.h"

#include <cstdint>
#include <vector>

namespace Tz {

// One IND sample. All of accXHighTime, accYHighTime and accPeriod zero: a run separator.
class InclinationData : public Kr_1_1::BaseNode {
public:
    InclinationData() = default;
    InclinationData(const InclinationData&) = default;
    InclinationData& operator=(const InclinationData&) = default;

    bool isSeparator() const noexcept { return accXHighTime == 0 && accYHighTime == 0 && accPeriod == 0; }

    uint32_t accXHighTime = 0;
    uint32_t accYHighTime = 0;
    uint32_t accPeriod = 0;
    int32_t auxWord = 0;
    int32_t encStopPos = 0;
    int32_t inMotion = 0;
    uint32_t accPeriodCount = 0;
};

// INC, exactly 8 bytes: a 24-bit value, the command code, a 32-bit value.
class VBL_INC_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& message) override;

    uint32_t value24 = 0;
    uint8_t command = 0;
    uint32_t value32 = 0;
};

// IND, exactly 20 or at least 24 bytes. words[0..5] as the payload places them (the 20-byte
// form leaves words[5], inMotion, from the last 24-byte message); words[6] the period count.
class VBL_IND_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& message) override;
    InclinationData record() const;

    uint32_t words[7] = {};
    bool longForm = false;
};

// SSP, exactly 1 byte holding 1 to 5: the scan acquisition state.
class VBL_SSP_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& message) override;

    int state = 0;
};

class InclinationDataEvaluatorBase : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    // Local gravity (m/s^2); latitude 100 or not a number: standard gravity 9.80665.
    static double localG(double latitudeDeg, double heightM);

    const Kr_1_1::SmartPtr<const NodeBuffer>& getBuffer() const noexcept { return buffer_; }

protected:
    explicit InclinationDataEvaluatorBase(Kr_1_1::SmartPtr<const NodeBuffer> buffer) : buffer_(std::move(buffer)) {}
    InclinationDataEvaluatorBase(const InclinationDataEvaluatorBase&) = default;
    ~InclinationDataEvaluatorBase() override = default;

    // Sensor temperature (deg C) from the accelerometer's output frequency (Hz).
    static double temperatureOfInclinationSensor(double frequencyHz);

    Kr_1_1::SmartPtr<const NodeBuffer> buffer_;
};

class InclinationDataSinglePointEvaluator : public InclinationDataEvaluatorBase {
public:
    KELVO_BUS_CLASS();

    // 0: the tilt fitted from the run; 1: one axis read from the last sample; other values
    // only the temperature statistics.
    enum InclinationEvaluationMode : int { FIT = 0, SINGLE_AXIS = 1 };

    InclinationDataSinglePointEvaluator(InclinationEvaluationMode mode, Kr_1_1::SmartPtr<const NodeBuffer> buffer);
    InclinationDataSinglePointEvaluator(const InclinationDataSinglePointEvaluator&) = default;

    Kr_1_1::SmartPtr<InclinometerField> evaluate(const Kr_1_1::SmartPtr<const ScannerParam>& param);
    // The status evaluate would give, and the same last phi and theta, without the results'
    // field.
    int evaluateStatus(const ScannerParam* param);

    void setMode(InclinationEvaluationMode mode) noexcept { mode_ = mode; }
    InclinationEvaluationMode getMode() const noexcept { return mode_; }
    void setOverHeadScan(bool on) noexcept { overHeadScan_ = on; }
    double getLastPhi() const noexcept { return lastPhi_; }
    double getLastTheta() const noexcept { return lastTheta_; }

private:
    // The status; the results go into `result` when there is one.
    int evaluateInto(const ScannerParam& param, const InclinometerField& field, InclinometerField* result);

    double lastPhi_ = 0.0;
    double lastTheta_ = 0.0;
    bool overHeadScan_ = false;
    InclinationEvaluationMode mode_;
};

class InclinationDataCalibrationEvaluator : public InclinationDataEvaluatorBase {
public:
    KELVO_BUS_CLASS();

    explicit InclinationDataCalibrationEvaluator(Kr_1_1::SmartPtr<const NodeBuffer> buffer)
        : InclinationDataEvaluatorBase(std::move(buffer))
    {
    }
    InclinationDataCalibrationEvaluator(const InclinationDataCalibrationEvaluator&) = default;

    // New scales, offsets, Y phase and phase corrections for a 15-degree tilt.
    Kr_1_1::SmartPtr<InclinometerField> evaluate(const Kr_1_1::SmartPtr<const ScannerParam>& param);
    // status when every raw sample of the last run is in range, 9 when one is not (each is
    // logged), 3 when the run has none.
    int testRawInclinData(int status) const;
};

class InclinationDataScanMeasurementEvaluator : public InclinationDataEvaluatorBase {
public:
    KELVO_BUS_CLASS();

    explicit InclinationDataScanMeasurementEvaluator(Kr_1_1::SmartPtr<const NodeBuffer> buffer)
        : InclinationDataEvaluatorBase(std::move(buffer))
    {
    }
    InclinationDataScanMeasurementEvaluator(const InclinationDataScanMeasurementEvaluator&) = default;

    // Scanner mounted upside down: pi - theta.
    void setOverHeadScan(bool on) noexcept { overHeadScan_ = on; }
    Kr_1_1::SmartPtr<InclinometerField> evaluate(const Kr_1_1::SmartPtr<const ScannerParam>& param);

private:
    bool overHeadScan_ = false;
};

// The IND, INC and SSP messages of a stream into a sample buffer.
class InclinationDataProcessor : public VarnelBusLiteMessageProcessor {
public:
    InclinationDataProcessor(Kr_1_1::SmartPtr<ScannerParam> param, Kr_1_1::SmartPtr<NodeBuffer> buffer);
    InclinationDataProcessor(const InclinationDataProcessor& other);
    InclinationDataProcessor& operator=(const InclinationDataProcessor&) = delete;
    ~InclinationDataProcessor() override;

    // False only for an IND message that gave a nonzero code (getError).
    bool process(const VarnelBusLiteMessage& message) override;
    int getError() const noexcept { return lastError_; }
    Kr_1_1::SmartPtr<InclinationDataSinglePointEvaluator> getEvaluator() const { return evaluator_; }
    int getAcquisitionState() const noexcept { return acquisitionState_; }
    bool isEvaluatingSinglePoint() const noexcept { return evaluateSinglePoint_; }

private:
    int decodePayload(const VarnelBusLiteMessage& message);

    Kr_1_1::SmartPtr<NodeBuffer> buffer_;
    Kr_1_1::SmartPtr<InclinationDataSinglePointEvaluator> evaluator_;
    Kr_1_1::SmartPtr<ScannerParam> param_;
    VBL_INC_MessageProcessor inc_;
    VBL_IND_MessageProcessor ind_;
    VBL_SSP_MessageProcessor ssp_;
    bool evaluateSinglePoint_ = false;
    bool singlePointMode_ = false;
    int lastError_ = 0;
    int acquisitionState_ = 0;
    bool ignoreAcquisitionState_ = false;
};

// Extension point of the newer scanners' run compensation; run does nothing.
class InclinationRunCompensationV6Base : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();
    virtual int run() { return 0; }
};

} // namespace Tz
