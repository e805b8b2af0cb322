#pragma once
// The inclinometer's part of the scan load and of the new-calibration handling: the processor
// that fills a raw scan's sample buffer while its streams decode, the re-evaluation of the
// inclinometer from the raw streams with a new record, and the local gravity model. Installed
// when the library attaches; removed at detach only while they are still the ones put there.
#include "host/base/BaseNode.h"

namespace Tz {

class AttrContainer;
class Scan2DataBase;
class ScannerParam;

void installInclinometerHooks();
void removeInclinometerHooks();

// The inclinometer field evaluated (scan measurement) from the samples of the scan's raw
// streams, decoded afresh with newRecord; null when the scan has no raw streams.
Kr_1_1::SmartPtr<AttrContainer> reevaluateInclinometerFromRawStreams(const Kr_1_1::SmartPtr<const ScannerParam>& newRecord,
                                                                    const Kr_1_1::SmartPtr<Scan2DataBase>& scan);

} // namespace Tz
