#pragma once
// Encoder index <-> encoder angle alpha (radians) of one rotary encoder with N pulses per
// revolution. An index stands for the middle of its pulse interval; the calibrated mapper adds
// a periodic deviation to the homogeneous angle.
#include "bus/BusClass.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Tz {

class EncoderAngleMapperInterface : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    EncoderAngleMapperInterface() = default;
    EncoderAngleMapperInterface(const EncoderAngleMapperInterface&) = default;
    EncoderAngleMapperInterface& operator=(const EncoderAngleMapperInterface&) = default;
    ~EncoderAngleMapperInterface() override = default;

    virtual double alphaFromEncoderIndex(uint32_t index) const = 0;
    virtual uint32_t encoderIndexFromAlpha(double alpha) const = 0;
    virtual uint32_t getEncoderPulsesPerRevolution() const = 0;
};

// Every pulse covers 2 pi / N. N is never 0: 0 is taken as 10.
class EncoderAngleMapperHomogen final : public EncoderAngleMapperInterface {
public:
    KELVO_BUS_CLASS();

    explicit EncoderAngleMapperHomogen(uint32_t pulsesPerRevolution) { init(pulsesPerRevolution); }
    EncoderAngleMapperHomogen(const EncoderAngleMapperHomogen& other) : EncoderAngleMapperInterface(other)
    {
        copyFrom(other);
    }
    EncoderAngleMapperHomogen& operator=(const EncoderAngleMapperHomogen& other)
    {
        copyFrom(other);
        return *this;
    }

    // (index folded once into the revolution + 0.5) x step; the index is read as signed.
    double alphaFromEncoderIndex(uint32_t index) const override
    {
        return (static_cast<double>(unwrappedEncoderIndex(static_cast<int32_t>(index))) + 0.5) * step_;
    }
    // The pulse interval [k step, (k + 1) step) holding alpha, folded once.
    uint32_t encoderIndexFromAlpha(double alpha) const override;
    uint32_t getEncoderPulsesPerRevolution() const override { return n_; }
    double getAngleStep() const noexcept { return step_; }
    // 1.0 / N, kept for the calibrated mapper's deviation.
    double getInverseCount() const noexcept { return inverse_; }

protected:
    void init(uint32_t pulsesPerRevolution);
    void copyFrom(const EncoderAngleMapperHomogen& other) { init(other.getEncoderPulsesPerRevolution()); }

private:
    // One period only: i + N below 0, i - N from N on.
    int64_t unwrappedEncoderIndex(int64_t i) const noexcept
    {
        const int64_t n = n_;
        return i < 0 ? i + n : i < n ? i : i - n;
    }

    uint32_t n_ = 10;
    double step_ = 0.0;
    double inverse_ = 0.1;
};

// Deviation terms a cos(2 pi frac(f i / N) + phi): amplitude a (rad), frequency f (periods per
// revolution), phase phi (rad), in list order. Empty: no deviation.
struct CompressedEncoderCalibParams {
    struct Term {
        double amplitude = 0.0;
        double frequency = 0.0;
        double phase = 0.0;
        friend bool operator==(const Term&, const Term&) = default;
    };

    CompressedEncoderCalibParams() = default;
    CompressedEncoderCalibParams(std::vector<Term> t) : terms(std::move(t)) {}

    bool empty() const noexcept { return terms.empty(); }
    size_t size() const noexcept { return terms.size(); }
    friend bool operator==(const CompressedEncoderCalibParams&, const CompressedEncoderCalibParams&) = default;

    std::vector<Term> terms;
};

class EncoderAngleMapperCalib final : public EncoderAngleMapperInterface {
public:
    KELVO_BUS_CLASS();

    EncoderAngleMapperCalib(uint32_t pulsesPerRevolution, CompressedEncoderCalibParams params);
    // Shares the homogeneous mapper; copies the terms.
    EncoderAngleMapperCalib(const EncoderAngleMapperCalib& other);
    EncoderAngleMapperCalib& operator=(const EncoderAngleMapperCalib& other);

    // Takes the other's N (in a homogeneous mapper of its own) and terms; null changes nothing.
    void copyFrom(const EncoderAngleMapperCalib* other);
    void setCalibParams(const CompressedEncoderCalibParams& params);
    const CompressedEncoderCalibParams& getCalibParams() const noexcept { return params_; }
    // Sum of |a|: the largest deviation.
    double getAmplitudeSum() const noexcept { return amplitudeSum_; }

    // The homogeneous angle of the index plus the deviation of the index as given (unfolded).
    double alphaFromEncoderIndex(uint32_t index) const override
    {
        return homogen_->alphaFromEncoderIndex(index) + getDeviationForEncIndex(index);
    }
    // Searches outward from the homogeneous index as far as the largest deviation reaches, and
    // folds the result fully into [0, N).
    uint32_t encoderIndexFromAlpha(double alpha) const override;
    uint32_t getEncoderPulsesPerRevolution() const override { return homogen_->getEncoderPulsesPerRevolution(); }

    // Test hook: the candidates the last encoderIndexFromAlpha on this thread examined.
    static uint32_t lastCandidateCount() noexcept;

private:
    double getDeviationForEncIndex(uint32_t index) const;

    Kr_1_1::SmartPtr<EncoderAngleMapperHomogen> homogen_;
    CompressedEncoderCalibParams params_;
    double amplitudeSum_ = 0.0;
};

} // namespace Tz
