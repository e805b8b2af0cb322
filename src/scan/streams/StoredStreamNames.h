#pragma once
// Names of the stored streams of a scan inside its project storage.
//
//   scan folder      M1 + "\1"                                  ("Scans\1")
//   stream element   scan folder + "\" + stream name + half     ("Scans\1\Dist0")
//   header element   stream element + ".hdr" (older projects: ".h")
//
// The stream names are model strings: 20 distance, 21 colour, 22 grey, 23 normal, 47 the bus
// messages of a scan loaded from raw data. The half is 0 (first) or 1 (second).
#include "host/base/String.h"

namespace Tz {

struct StoredStreamNames {
    enum Stream : int { DISTANCE = 20, COLOR = 21, GREY = 22, NORMAL = 23, MESSAGES = 47 };

    // "Scans\1".
    static Kr_1_1::String scanFolder();
    // The model string of the stream ("Dist", "Color", "Grey", "Normal", "Messages").
    static Kr_1_1::String streamName(Stream stream);
    // name + half, as an element beside the others in the scan folder ("Dist0").
    static Kr_1_1::String elementName(const Kr_1_1::String& name, int half);
    // scan folder + "\" + name + half.
    static Kr_1_1::String element(Stream stream, int half);
    // element + the default header extension.
    static Kr_1_1::String headerElement(Stream stream, int half);
    // base + "\" + name + half + the default header extension.
    static Kr_1_1::String headerElement(const Kr_1_1::String& base, const Kr_1_1::String& name, int half);
};

// The serial number of the one scanner unit whose distance streams move by 3 rows (all others
// by 4) when the data mode asks for the row shift. Empty by default: then no unit matches.
struct StoredStreamSettings {
    static Kr_1_1::String rowShift3SerialNumber();
    static void setRowShift3SerialNumber(const Kr_1_1::String& serial);
};

} // namespace Tz
