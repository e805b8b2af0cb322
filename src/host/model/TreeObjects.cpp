#include "host/model/TreeObjects.h"

TZ_HOST_CLASS_DEFINE(Tz::PtSetFolder, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Transform, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::DocumentationObject, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Sphere, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ScanFit, Tz::Object, "ViDir")
