/*
 * Builds the mirror and horizontal mappers from the step counts in a private copy of the hardware
 * record, then places the converters over them. Both mappers start without calibration terms; the
 * setters later write calibrations into the existing mapper objects. The row converter gets its
 * trigger settings and first rows from the same record.
 */
#include "bus/EncoderAngleMappers.h"

#include "bus/BusLog.h"

namespace Tz {

namespace {

// A negative count is no count: it gets the mappers' rule for 0.
uint32_t pulses(int value, const char* what)
{
    if (value >= 0)
        return static_cast<uint32_t>(value);
    bus::log(bus::LOG_ERROR, Kr_1_1::String::format("%s encoder steps %d taken as 0", what, value),
             __FILE__, __LINE__, __func__);
    return 0;
}

} // namespace

EncoderAngleMappers::EncoderAngleMappers(Kr_1_1::SmartPtr<const ScannerHW> hardware)
{
    Kr_1_1::SmartPtr<ScannerParam> record;
    if (hardware && !hardware->isNull())
        record = static_cast<ScannerParam*>(hardware->getRecord()->duplicate());
    else
        record = new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr);
    hardware_ = new ScannerHW(record);
    init();
}

EncoderAngleMappers::~EncoderAngleMappers()
{
    // The converters are let go before the mappers they were built over, and the record last.
    horConverter_ = nullptr;
    horizontal_ = nullptr;
    rowToTheta_ = nullptr;
    mirror_ = nullptr;
    hardware_ = nullptr;
}

void EncoderAngleMappers::init()
{
    mirror_ = new EncoderAngleMapperCalib(pulses(hardware_->getVertEncoderSteps(), "vertical"), {});
    horizontal_ = new EncoderAngleMapperCalib(pulses(hardware_->getHorEncoderSteps(), "horizontal"), {});
    // The converters are handed the mapper pointers, so both mappers have to exist by now.
    horConverter_ = new HorizontalAngleConverter(horizontal_);
    rowToTheta_ = new ScanDataRowToThetaConverter(mirror_);
    updateRowToThetaConverter();
}

void EncoderAngleMappers::updateRowToThetaConverter()
{
    const ConstScannerHW& hw = *hardware_;
    const int subsample = hw.getTriggerSubsample();
    const int oversample = hw.getOversample();
    const uint32_t firstRows[2] = {hw.getEncoderIndexOfFirstRow(FIRST_SCAN_HALF),
                                   hw.getEncoderIndexOfFirstRow(SECOND_SCAN_HALF)};
    // A subsample or oversample of 0 or less is passed on as 1.
    rowToTheta_->init(firstRows, subsample > 0 ? static_cast<uint32_t>(subsample) : 1, hw.getTriggerOffset(),
                      oversample > 0 ? static_cast<uint32_t>(oversample) : 1);
}

void EncoderAngleMappers::setMirrorEncoderCalib(Kr_1_1::SmartPtr<const EncoderAngleMapperCalib> calib)
{
    // The pointer is null in a moved-from bundle. copyFrom also takes the calibration's own pulse
    // count, which then replaces the one from the hardware record.
    if (mirror_)
        mirror_->copyFrom(calib.get());
}

void EncoderAngleMappers::setHorEncoderCalib(Kr_1_1::SmartPtr<const EncoderAngleMapperCalib> calib)
{
    if (horizontal_)
        horizontal_->copyFrom(calib.get());
}

} // namespace Tz
