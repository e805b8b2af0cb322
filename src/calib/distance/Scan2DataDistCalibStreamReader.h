#pragma once
// The reader of compensation data files. For now its runtime class and the first line a
// compensation data file starts with.
#include "core/LibraryClass.h"

#include "host/base/String.h"
#include "host/storage/FileInfo.h"

namespace Tz {

class Scan2DataDistCalibStreamReader : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();

    // "# Varnel Compensation Data"; built when the library loads.
    static const Kr_1_1::String exportHeader;

    // Creates the empty distance calibration element "Scans\1\DistCalib" in the storage of
    // the file info, naming it the info's stream name first: 0, 27 without an info, 17 (with
    // a level-1 log entry) when the element cannot be opened.
    static int writeEmptyData(FileInfo* info);
};

} // namespace Tz
