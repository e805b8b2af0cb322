#pragma once
// The sixteen angular calibration parameters (degrees of freedom) and where the scanner
// parameter record keeps them.
//
// Parameters 0 to 4 depend on the mirror velocity: besides the base value (slot 0) the record
// holds a table of (rpm, additive value) pairs (slot 1) and an alternative base value (slot 2).
// The others have a base value only.
#include "host/base/BaseNode.h"
#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Tz {

class Scan2DataAnglesDataAccess {
public:
    // Angles in radians, offsets in the unit of the raw distance.
    enum DegreesOfFreedom : int32_t {
        MirrorAngleOffset = 0,     // 4:24   the mirror normal turns with alpha - value
        MirrorTilt = 1,            // 4:27   mirror normal against 45 degrees to its axis
        MirrorAxisTilt = 2,        // 3:35   mirror unit about the head's x axis
        LaserVerticalAngle = 3,    // 2:159  beam about the beam frame's x axis
        LaserHorizontalAngle = 4,  // 2:156  beam about the beam frame's y axis
        CameraHorizontalAngle = 5, // 6:87 z
        CameraVerticalAngle = 6,   // 6:87 x
        CameraRollAngle = 7,       // 6:87 y
        CameraOffsetX = 8,         // 6:86 x
        CameraOffsetY = 9,         // 6:86 y
        CameraOffsetZ = 10,        // 6:86 z
        AxisOffsetX = 11,          // 3:44 x
        AxisOffsetY = 12,          // 3:44 y
        LaserOffsetX = 13,         // 2:162 x
        LaserOffsetY = 14,         // 2:162 y, the distance offset along the beam
        LaserOffsetZ = 15,         // 2:162 z
        LastItem = 16,
    };

    static constexpr std::size_t NUM_DEGREES_OF_FREEDOM = 16;

    // Every loop over the parameters runs in this order.
    static constexpr std::array<DegreesOfFreedom, 16> degreesOfFreedom = {
        MirrorAngleOffset, MirrorTilt, MirrorAxisTilt, LaserVerticalAngle, LaserHorizontalAngle,
        CameraHorizontalAngle, CameraVerticalAngle, CameraRollAngle, CameraOffsetX, CameraOffsetY,
        CameraOffsetZ, AxisOffsetX, AxisOffsetY, LaserOffsetX, LaserOffsetY, LaserOffsetZ};
    static constexpr std::array<DegreesOfFreedom, 5> velDepDegreesOfFreedom = {
        MirrorAngleOffset, MirrorTilt, MirrorAxisTilt, LaserVerticalAngle, LaserHorizontalAngle};

    // Value slots of a parameter in the record.
    enum ValueSlot : int {
        BASE_VALUE = 0,
        VELOCITY_TABLE = 1,
        ALTERNATIVE_BASE_VALUE = 2,
    };

    // Where a slot of a parameter lives: field, attribute and, for a three-double attribute,
    // the component (-1 for an attribute of its own).
    struct AttributeLocation {
        int32_t field = -1;
        uint32_t attr = 0;
        int component = -1;
        constexpr bool valid() const noexcept { return field >= 0; }
    };
    // Invalid for LastItem, an unknown slot, or slots 1 and 2 of parameters 5 to 15.
    static AttributeLocation getAttributeLocation(DegreesOfFreedom dof, int slot) noexcept;

    static bool isVelocityDependent(DegreesOfFreedom dof) noexcept { return dof >= 0 && dof <= LaserHorizontalAngle; }

    // The attribute of a slot and a pointer to its stored value: the double (slots 0 and 2), the
    // vector of (rpm, value) pairs (slot 1) or the named component of a three-double attribute.
    // (null, null) for LastItem (logged), an unknown slot, slots 1 and 2 of parameters 5 to 15, a
    // missing record or sub-record (logged) and a missing attribute. An attribute of an
    // unexpected type comes with a null data pointer.
    using AttributeAndData = std::pair<Kr_1_1::SmartPtr<Attribute>, void*>;
    static AttributeAndData getAttributeAndDataPtr(const Kr_1_1::SmartPtr<AttrContainer>& record,
                                                   DegreesOfFreedom dof, int slot);

    // The scanner tilt compensations (CyclicInterpolation.h).
    class PanTiltXCompensation;
    class PanTiltYCompensation;

protected:
    Scan2DataAnglesDataAccess() = default;
};

} // namespace Tz
