/*
 * Stores a point set's statistics settings as attributes. The constructor creates them from one
 * table, and the typed getters and setters then reach them by number.
 */
#include "host/model/ScanProperties.h"

#include "host/model/AttrValues.h"

namespace Tz {
namespace {

// Defaults are written as text: until a setter runs, the precision reads 0.1 and the three flags
// read false. The last row, numbered 103 + 1 = 104, has type ATTR_END and no name; new attributes
// belong before it, with the end number kept one past the highest.
const AttrDefinition kDefinitions[] = {
    {ScanProperties::ATTR_DIST_STAT_PRECISION, Kr_1_1::String(L"DistStatPrecision"), ATTR_DOUBLE, 0, "0.1"},
    {ScanProperties::ATTR_REFL_STAT_VALID, Kr_1_1::String(L"ReflStatValid"), ATTR_BOOL, 0, "0"},
    {ScanProperties::ATTR_DIST_STAT_VALID, Kr_1_1::String(L"DistStatValid"), ATTR_BOOL, 0, "0"},
    {ScanProperties::ATTR_REFL_BRIGHTENED_STAT_VALID, Kr_1_1::String(L"ReflBrightenedStatValid"), ATTR_BOOL, 0, "0"},
    {ScanProperties::ATTR_REFL_BRIGHTENED_STAT_VALID + 1, Kr_1_1::String(), ATTR_END, 1},
};

} // namespace

ScanProperties::ScanProperties() { createAttributes(kDefinitions); }

double ScanProperties::getDistStatPrecision() const { return attrDoubleValue(getAttribute(ATTR_DIST_STAT_PRECISION)); }
// Writes the width alone; DistStatValid is a separate attribute, changed through setDistStatValid.
void ScanProperties::setDistStatPrecision(double binWidth) { set<double>(ATTR_DIST_STAT_PRECISION, binWidth); }
bool ScanProperties::checkReflStatValid() const { return attrBoolValue(getAttribute(ATTR_REFL_STAT_VALID)); }
void ScanProperties::setReflStatValid(bool valid) { set<bool>(ATTR_REFL_STAT_VALID, valid); }
bool ScanProperties::checkDistStatValid() const { return attrBoolValue(getAttribute(ATTR_DIST_STAT_VALID)); }
void ScanProperties::setDistStatValid(bool valid) { set<bool>(ATTR_DIST_STAT_VALID, valid); }
bool ScanProperties::checkReflBrightenedStatValid() const
{
    return attrBoolValue(getAttribute(ATTR_REFL_BRIGHTENED_STAT_VALID));
}
void ScanProperties::setReflBrightenedStatValid(bool valid) { set<bool>(ATTR_REFL_BRIGHTENED_STAT_VALID, valid); }

} // namespace Tz

TZ_HOST_CLASS_DEFINE(Tz::ScanProperties, Tz::AttrContainer, "ViDir")
