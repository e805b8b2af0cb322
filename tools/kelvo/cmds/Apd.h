#pragma once
// What raw-load reports of the APD artifacts of a loaded scan (Apd.cpp).
#include <json/json.h>

namespace Tz {
class Scan2DataBase;
}

namespace kelvo::cli {

// {"storedArtifacts": artifacts in the scan's scanner parameters, "version": their
//  compensation version, "applied": whether the load corrected the scan with them}
Json::Value apdLoadSummary(const Tz::Scan2DataBase& scan);

} // namespace kelvo::cli
