/*
 * Registers the two classes with the host's class system and gives each new checkerboard its
 * attributes from one static table.
 */
#include "host/model/Checkerboard.h"

#include "host/model/AttrValues.h"

TZ_HOST_CLASS_DEFINE(Tz::Checkerboard, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Container, Tz::Object, "ViDir")

namespace Tz {
namespace {

// The rows run in ascending index, 7, 9 and 10, and the row typed ATTR_END stays last, one index
// past the normal.
const AttrDefinition kCheckerboardAttributes[] = {
    {Checkerboard::ATTR_POSITION, Kr_1_1::String(L"Position"), ATTR_VEC3D, 0, nullptr},
    {Checkerboard::ATTR_DEVIATION, Kr_1_1::String(L"Deviation"), ATTR_DOUBLE, 0, "0"},
    {Checkerboard::ATTR_NORMAL, Kr_1_1::String(L"Normal"), ATTR_VEC3D, 0, nullptr},
    {Checkerboard::ATTR_NORMAL + 1, Kr_1_1::String(), ATTR_END, 1},
};

} // namespace

Checkerboard::Checkerboard(int createType, Object* parent) : Object(createType, parent)
{
    createAttributes(kCheckerboardAttributes);
}

Container::Container(const Kr_1_1::TzClass* typeClass, bool autoFeatures)
    : typeClass_(typeClass), autoFeatures_(autoFeatures)
{
}

} // namespace Tz
