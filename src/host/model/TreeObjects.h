#pragma once
// Tree classes that carry nothing beyond Object.
#include "host/model/Object.h"

namespace Tz {

// A folder of point-set objects (a scan group is one too).
class PtSetFolder : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

// A node that only places its children (a pictures folder is one).
class Transform : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

// A documentation item below a scan object.
class DocumentationObject : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

// A sphere target; its fit is a SphereFit child.
class Sphere : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

// The fit of a scan below its scan object.
class ScanFit : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

} // namespace Tz
