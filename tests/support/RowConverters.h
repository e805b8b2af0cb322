#pragma once
// Encoder mappers and row-to-theta converters of given encoder data, for the tests of the
// row and angle conversions.
#include "bus/EncoderAngleMapper.h"
#include "bus/ScanDataRowToThetaConverter.h"

#include <cstdint>

namespace kelvo::test {

struct RowSetup {
    uint32_t pulses = 1000;     // N
    uint32_t subsample = 1;     // S
    uint32_t first0 = 300;      // E0
    uint32_t first1 = 301;      // E1
    double triggerOffset = 0.0; // T
    uint32_t oversample = 1;
    Tz::CompressedEncoderCalibParams terms = {};
};

inline Kr_1_1::SmartPtr<Tz::EncoderAngleMapperCalib> makeMapper(const RowSetup& s)
{
    return Kr_1_1::SmartPtr<Tz::EncoderAngleMapperCalib>(new Tz::EncoderAngleMapperCalib(s.pulses, s.terms));
}

inline Kr_1_1::SmartPtr<Tz::ScanDataRowToThetaConverter> makeRowToTheta(const RowSetup& s)
{
    Kr_1_1::SmartPtr<Tz::ScanDataRowToThetaConverter> c(new Tz::ScanDataRowToThetaConverter(makeMapper(s)));
    const uint32_t first[2] = {s.first0, s.first1};
    c->init(first, s.subsample, s.triggerOffset, s.oversample);
    return c;
}

} // namespace kelvo::test
