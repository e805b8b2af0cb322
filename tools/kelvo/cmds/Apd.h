#pragma once
// What raw-load reports of the APD artifacts of a loaded scan (Apd.cpp).
#include <json/json.h>

namespace Tz {
class Scan2DataBase;
class ScannerParam;
}

namespace kelvo::cli {

// {"storedArtifacts": artifacts in the scan's scanner parameters, "version": their
//  compensation version, "applied": whether the load corrected the scan with them,
//  "determinationAsked": whether the record asks the load to determine them}
Json::Value apdLoadSummary(const Tz::Scan2DataBase& scan);
// Mode 1 (always determine, not blocked) in a scan's copy of the record; std::runtime_error
// without a sensor field.
void askApdDetermination(Tz::ScannerParam& record);

} // namespace kelvo::cli
