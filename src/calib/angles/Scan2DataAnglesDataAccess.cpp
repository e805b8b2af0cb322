/*
 * Finds where the scanner record stores a calibration parameter and hands out a pointer to the
 * stored value itself. Constant tables indexed by the parameter give sub-record, attribute and
 * component; getAttributeAndDataPtr follows them into the record and checks the attribute's type.
 * Reading and writing both go through that pointer, which points into the attribute returned
 * beside it and must not be used after that attribute is gone.
 */
#include "calib/angles/Scan2DataAnglesDataAccess.h"

#include "calib/angles/AnglesLog.h"

#include "host/base/Vec.h"

#include <vector>

namespace Tz {

namespace {

constexpr const char* SOURCE = "Scan2DataAngles";
constexpr const char* FUNCTION = "Tz::Scan2DataAnglesDataAccess::getAttributeAndDataPtr";

using Location = Scan2DataAnglesDataAccess::AttributeLocation;

// Slot 0 of every parameter, in enumeration order.
constexpr Location BASE_LOCATIONS[16] = {
    {4, 24, -1}, {4, 27, -1}, {3, 35, -1}, {2, 159, -1}, {2, 156, -1},
    {6, 87, 2},  {6, 87, 0},  {6, 87, 1},  {6, 86, 0},   {6, 86, 1},
    {6, 86, 2},  {3, 44, 0},  {3, 44, 1},  {2, 162, 0},  {2, 162, 1}, {2, 162, 2},
};
// Slots 1 and 2 of the velocity-dependent parameters.
constexpr Location TABLE_LOCATIONS[5] = {{4, 26, -1}, {4, 29, -1}, {3, 37, -1}, {2, 161, -1}, {2, 158, -1}};
// In each of the five rows the alternative value sits one attribute after the base value and the
// table two after it: 24, 25 and 26 for MirrorAngleOffset.
constexpr Location ALTERNATIVE_LOCATIONS[5] = {{4, 25, -1}, {4, 28, -1}, {3, 36, -1}, {2, 160, -1}, {2, 157, -1}};

} // namespace

Scan2DataAnglesDataAccess::AttributeLocation Scan2DataAnglesDataAccess::getAttributeLocation(DegreesOfFreedom dof,
                                                                                            int slot) noexcept
{
    // The parameter indexes the arrays below directly, so values outside the enumeration must stop
    // here.
    if (dof < 0 || dof >= LastItem)
        return {};
    switch (slot) {
    case BASE_VALUE:
        return BASE_LOCATIONS[dof];
    case VELOCITY_TABLE:
        // This table and the alternative one have only five rows; the check keeps parameters 5 to
        // 15 from reading past them.
        return isVelocityDependent(dof) ? TABLE_LOCATIONS[dof] : Location{};
    case ALTERNATIVE_BASE_VALUE:
        return isVelocityDependent(dof) ? ALTERNATIVE_LOCATIONS[dof] : Location{};
    default:
        return {};
    }
}

Scan2DataAnglesDataAccess::AttributeAndData Scan2DataAnglesDataAccess::getAttributeAndDataPtr(
    const Kr_1_1::SmartPtr<AttrContainer>& record, DegreesOfFreedom dof, int slot)
{
    if (dof == LastItem) {
        angles::log(angles::LOG_ERROR, Kr_1_1::String("Invalid access to data. LastItem does not exist."), SOURCE,
                    __LINE__, FUNCTION);
        return {};
    }
    const Location loc = getAttributeLocation(dof, slot);
    // Not logged, because callers ask for slots 1 and 2 of all sixteen parameters and an empty
    // answer is normal for most.
    if (!loc.valid())
        return {};
    AttrContainer* sub = record ? record->getContainer(static_cast<uint32_t>(loc.field)) : nullptr;
    if (!sub) {
        angles::log(angles::LOG_WARNING,
                    Kr_1_1::String::format(L"Invalid access to data. Sub-record %d of the scanner parameters does "
                                           L"not exist.",
                                           static_cast<int>(loc.field)),
                    SOURCE, __LINE__, FUNCTION);
        return {};
    }
    Kr_1_1::SmartPtr<Attribute> attr(sub->getAttribute(loc.attr));
    // A null attribute means it is missing; an attribute with null data means its type is
    // unexpected. The writer creates the attribute only in the first case.
    if (!attr)
        return {};

    void* data = nullptr;
    // Several parameters share one attribute: CameraOffsetX, Y and Z point to components 0, 1 and
    // 2 of 6:86, so writing one leaves the other two alone.
    if (loc.component >= 0) {
        if (auto* a = sub->getAttr<Kr_1_1::Vec3d<double>>(loc.attr))
            data = &a->valueRef()[static_cast<std::size_t>(loc.component)];
    } else if (slot == VELOCITY_TABLE) {
        // The location has component -1 for tables and plain doubles alike, so the slot decides
        // which type to expect.
        if (auto* a = sub->getAttr<std::vector<Kr_1_1::SVec2d<double>>>(loc.attr))
            data = &a->valueRef();
    } else if (auto* a = sub->getAttr<double>(loc.attr)) {
        data = &a->valueRef();
    }
    return {attr, data};
}

} // namespace Tz
