#pragma once
// The encoder mappers and converters of one scanner hardware record: the mirror and horizontal
// encoder mappers, the horizontal angle converter over the horizontal one and the row-to-theta
// converter over the mirror one. Built over a copy of the record, so later changes of the
// record do not reach it; copies share the five objects.
#include "bus/EncoderAngleMapper.h"
#include "bus/HorizontalAngleConverter.h"
#include "bus/ScanDataRowToThetaConverter.h"

#include "host/scanner/ScannerViews.h"

namespace Tz {

class EncoderAngleMappers {
public:
    // A null pointer, or a hardware record over no parameter record, builds over a blank
    // record: N = 10 for both encoders, subsample 1, first rows 0.
    explicit EncoderAngleMappers(Kr_1_1::SmartPtr<const ScannerHW> hardware);
    EncoderAngleMappers(const EncoderAngleMappers&) = default;
    // Leaves the source without mappers and converters.
    EncoderAngleMappers(EncoderAngleMappers&&) noexcept = default;
    EncoderAngleMappers& operator=(const EncoderAngleMappers&) = default;
    EncoderAngleMappers& operator=(EncoderAngleMappers&&) noexcept = default;
    ~EncoderAngleMappers();

    Kr_1_1::SmartPtr<const EncoderAngleMapperCalib> getMirrorEncoderCalib() const { return mirror_; }
    Kr_1_1::SmartPtr<const EncoderAngleMapperCalib> getHorEncoderCalib() const { return horizontal_; }
    Kr_1_1::SmartPtr<const HorizontalAngleConverter> getHorAngleCoverter() const { return horConverter_; }
    Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> getRowToTheta() const { return rowToTheta_; }

    // Take the calibration into the existing mapper object, so that the converters over it and
    // every copy of the bundle see it at once. A null mapper changes nothing.
    void setMirrorEncoderCalib(Kr_1_1::SmartPtr<const EncoderAngleMapperCalib> calib);
    void setHorEncoderCalib(Kr_1_1::SmartPtr<const EncoderAngleMapperCalib> calib);

private:
    void init();
    void updateRowToThetaConverter();

    Kr_1_1::SmartPtr<ScannerHW> hardware_;
    Kr_1_1::SmartPtr<EncoderAngleMapperCalib> mirror_;
    Kr_1_1::SmartPtr<ScanDataRowToThetaConverter> rowToTheta_;
    Kr_1_1::SmartPtr<EncoderAngleMapperCalib> horizontal_;
    Kr_1_1::SmartPtr<HorizontalAngleConverter> horConverter_;
};

} // namespace Tz
