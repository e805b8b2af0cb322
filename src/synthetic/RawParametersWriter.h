#pragma once
// Writes the Parameters entries of a format-2 raw scan: a scanner parameter record split into
// its four records (host::scanner::splitRawScanRecords), each in its text form.
#include "host/base/String.h"
#include "host/scanner/ScannerParam.h"

#include <cstdint>
#include <string>

namespace kelvo::test {

// The four records as texts: Scan0, Scan1, ScannerHardware, ScannerInfo.
struct RawParameterTexts {
    std::string start, end, hardware, info;
};
RawParameterTexts rawParameterTexts(const Tz::ScannerParam& record, int32_t linesPerHalf);

// Writes Parameters\Scan0, Scan1, ScannerHardware and ScannerInfo into the folder storage;
// false when an entry cannot be written.
bool writeRawParameters(const Kr_1_1::String& folder, const Tz::ScannerParam& record, int32_t linesPerHalf);

} // namespace kelvo::test
