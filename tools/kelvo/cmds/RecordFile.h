#pragma once
// The scanner parameter record a subcommand works on: a record file in the record's text
// form, or the synthetic V6 scanner's record.
#include "host/scanner/ScannerParam.h"

#include <optional>
#include <string>

namespace kelvo::cli {

// The file's record, holding just what the file holds; without a file the V6 record of the
// record builder. InputError when the file cannot be read or is no record.
Kr_1_1::SmartPtr<Tz::ScannerParam> loadRecord(const std::optional<std::string>& file);

} // namespace kelvo::cli
