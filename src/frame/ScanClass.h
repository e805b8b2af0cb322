#pragma once
// The scans' runtime class and their entry in the host's point-set factory, as the frame
// registers them. Until the scan container is part of the library, the record is one of the
// frame's own with the scan class's name, base and version, and the factory entry makes no
// point set.
#include "host/base/TzClass.h"

namespace Tz::frame {

// "Scan2DataBase", derived from the host's point set.
const Kr_1_1::TzClass* scanClass();

// The factory entry "Scan2DataBase"; false when the host has no point-set factory.
bool registerScanPointSetType();
// Its removal; false when there is no factory or no such entry.
bool unregisterScanPointSetType();

} // namespace Tz::frame
