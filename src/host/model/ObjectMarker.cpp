/*
 * Supplies the class definition that ties ObjectMarker to its base Object.
 */
#include "host/model/ObjectMarker.h"

TZ_HOST_CLASS_DEFINE(Tz::ObjectMarker, Tz::Object, "ViDir")
