#pragma once
// The deferred run of a scan's new-calibration handling: queued on a functor thread of its
// own when the model context was held by an enclosing operation. It keeps the scan and the
// record alive until it ran.
#include "scan/Scan2DataBase.h"

#include "host/services/Functor.h"

namespace Tz {

class HandleNewCalibFunctor : public GenericFunctor {
public:
    HandleNewCalibFunctor(Kr_1_1::SmartPtr<Scan2DataBase> scan, Kr_1_1::SmartPtr<ScannerParam> record);

    // Waits a little for the context to come free (the enclosing operation normally ends
    // soon), then handles the record; a run that finds the context still held defers again.
    // A non-zero result goes to the model log (level 3).
    void run() override;

    // How long run() waits for the context before it tries (seconds).
    static constexpr double WAIT_FOR_CONTEXT_SECONDS = 0.1;

private:
    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    Kr_1_1::SmartPtr<ScannerParam> record_;
};

} // namespace Tz
