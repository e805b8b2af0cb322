#pragma once
// The command line of the seam-line subcommands: the synthetic scene's size, numbers and the
// seam-line settings by their attribute names.
#include "host/model/AttrContainer.h"

#include <string>
#include <utility>

namespace kelvo::cli {

// CxR: an even column count of at least 64, at least 32 rows, at most 2^26 cells.
std::pair<int, int> parseSeamSize(const std::string& text);
// A whole-text number; UsageError naming `what` otherwise.
double parseNumber(const std::string& text, const std::string& what);
// NAME=VALUE,... by the settings' attribute names, typed as the attribute is; UsageError for an
// unknown name or a value of the wrong kind.
void applySeamSettings(Tz::AttrContainer& settings, const std::string& list);

} // namespace kelvo::cli
