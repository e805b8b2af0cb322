#pragma once
// The stored-stream load of a scan: the functor that loads the second half on a functor
// thread, and the distributor that replays the stored bus messages.
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "scan/Scan2DataBase.h"

#include <atomic>

namespace Tz {

// Loads one half (loadDataPrevCorvo2) on a functor thread with its own statistics. State 0
// new, 1 running, 2 finished; the result is 1 until it ran.
class LoadDataPrevCorvo2Functor : public Scan2DataBase::GenericFunctorReturn {
public:
    LoadDataPrevCorvo2Functor(Kr_1_1::SmartPtr<Scan2DataBase> scan, int half,
                              const Scan2DataBase::ScanStatistics& callerStats,
                              const Scan2DataBase::ScanStatisticsEvaluation& eval);
    void run() override;

    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    int half;
    std::atomic<int> state{0};
    // What the half found of its normal streams (-1 nothing, 0 none, 1 opened).
    int normalsState = -1;
    DWORD ownerThreadId;
};

// The distributor of the stored message replay; it frees its list, not the processors.
class StreamReaderToVblProcessors : public VarnelBusLiteMessageDistributor {
public:
    StreamReaderToVblProcessors() = default;
};

} // namespace Tz
