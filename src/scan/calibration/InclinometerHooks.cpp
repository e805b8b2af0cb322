/*
 * Puts three functions into the load extension table (a factory for the stream processor, the
 * re-evaluation and the gravity model) and takes each out again only if it is still the one put
 * there. The re-evaluation replays the scan's raw streams: blocks read from the stream data pass
 * through a demarshaller and a distributor to a processor that fills a sample buffer, which an
 * evaluator then turns into the inclinometer field. Each replay builds its own chain of objects,
 * so the only state shared here is the extension table.
 */
#include "scan/calibration/InclinometerHooks.h"

#include "bus/Inclinometer.h"
#include "bus/ScanDataStreamsData.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "scan/LoadExtensions.h"
#include "scan/Scan2DataBase.h"
#include "scan/ScanLocks.h"

#include <memory>

namespace Tz {

namespace {

constexpr uint64_t READ_SIZE = 65536;

std::unique_ptr<VarnelBusLiteMessageProcessor> newProcessor(Kr_1_1::SmartPtr<ScannerParam> record,
                                                            Kr_1_1::SmartPtr<NodeBuffer> buffer)
{
    return std::make_unique<InclinationDataProcessor>(std::move(record), std::move(buffer));
}

Kr_1_1::SmartPtr<AttrContainer> reevaluate(const Kr_1_1::SmartPtr<const ScannerParam>& newRecord,
                                           const Kr_1_1::SmartPtr<Scan2DataBase>& scan)
{
    return reevaluateInclinometerFromRawStreams(newRecord, scan);
}

double gravity(double latitude, double height) { return InclinationDataEvaluatorBase::localG(latitude, height); }

using ProcessorHook = decltype(&newProcessor);
using ReevaluateHook = decltype(&reevaluate);
using GravityHook = decltype(&gravity);

// std::function::target gives a pointer only if the stored callable has exactly the type Hook,
// which is why the aliases above are taken from the functions themselves. An empty slot, a lambda
// or a function of another signature gives null and counts as foreign.
template <class F, class Hook>
bool isOurs(const std::function<F>& installed, Hook own)
{
    const Hook* target = installed.template target<Hook>();
    return target && *target == own;
}

} // namespace

Kr_1_1::SmartPtr<AttrContainer> reevaluateInclinometerFromRawStreams(const Kr_1_1::SmartPtr<const ScannerParam>& newRecord,
                                                                    const Kr_1_1::SmartPtr<Scan2DataBase>& scan)
{
    if (!scan || !newRecord)
        return {};
    const std::shared_ptr<RawScanPaths> paths = scan->getRawScanDataPaths();
    if (!paths)
        return {};
    Kr_1_1::String folder;
    {
        // Only the copy of the path needs the lock; reading and decoding the streams below run
        // without it.
        ScanWriteLockGuard lock(scan.get());
        folder = scan->fileInfo.stringPath;
    }
    Kr_1_1::SmartPtr<NodeBuffer> buffer(new NodeBuffer());
    // The processor may write a status into its record: a copy keeps the caller's unmarked.
    Kr_1_1::SmartPtr<ScannerParam> record(static_cast<ScannerParam*>(newRecord->duplicate()));
    InclinationDataProcessor processor(record, buffer);
    VarnelBusLiteMessageDistributor distributor;
    // The distributor gets a plain pointer, so the processor must outlive it; being declared
    // first, it is destroyed last.
    distributor.processors().push_back(&processor);
    VarnelBusLiteDeMarshaller demarshaller(distributor);
    ScanDataStreamsData data(folder, *paths);
    while (data.readData(READ_SIZE))
        demarshaller.demarshall(data.getBuffer());
    InclinationDataScanMeasurementEvaluator evaluator(Kr_1_1::SmartPtr<const NodeBuffer>(buffer.get()));
    // The evaluation uses the caller's record, not the copy that the processor may have written
    // to.
    return Kr_1_1::SmartPtr<AttrContainer>(evaluator.evaluate(newRecord).get());
}

void installInclinometerHooks()
{
    // The table is read, changed and set back as a whole, so the extensions not named here stay as
    // they were.
    LoadExtensions e = loadExtensions();
    e.inclinationProcessor = &newProcessor;
    e.reevaluateInclinometer = &reevaluate;
    e.localGravity = &gravity;
    setLoadExtensions(std::move(e));
}

void removeInclinometerHooks()
{
    LoadExtensions e = loadExtensions();
    if (isOurs(e.inclinationProcessor, &newProcessor))
        e.inclinationProcessor = nullptr;
    if (isOurs(e.reevaluateInclinometer, &reevaluate))
        e.reevaluateInclinometer = nullptr;
    if (isOurs(e.localGravity, &gravity))
        e.localGravity = nullptr;
    setLoadExtensions(std::move(e));
}

} // namespace Tz
