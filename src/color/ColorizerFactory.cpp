/*
 * Picks the colorizer by testing for an accessory scan first and for the sensor type second, so an
 * accessory scan is served whatever its sensor type.
 */
#include "color/ColorizerFactory.h"

#include "color/PreV6Colorizer.h"
#include "color/V6Colorizer.h"
#include "color/orvix/PointSetColorizer.h"
#include "color/orvix/SourceSpecification.h"
#include "scan/ScanLocks.h"
#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"
#include "host/model/PointSet.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerViews.h"

namespace Tz {

std::unique_ptr<IPointSetColorizer> createColorizer(PointSet* pointSet)
{
    if (!pointSet || !pointSet->getScanDataInterf())
        return nullptr;
    Scan2DataBase* scan =
        pointSet->isKindOf(Scan2DataBase::Class()) ? static_cast<Scan2DataBase*>(pointSet) : nullptr;
    // Stays 0 for a point set that is no library scan or has no hardware; only the accessory test
    // can then still give a colorizer.
    int sensorType = 0;
    if (scan) {
        // The model context is taken before the scan lock, and both are released before the
        // container is read.
        AllocMain hold(true);
        ScanWriteLockGuard lock(scan);
        if (scan->hardware)
            sensorType = scan->hardware->getSensorType();
    }
    PtSetObject* container = pointSet->getContainer();
    if (!container)
        return nullptr;
    if (Orvix::isOrvixScan(*container))
        return std::make_unique<Orvix::PointSetColorizer>(Kr_1_1::SmartPtr<Scan2DataBase>(scan),
                                                          Kr_1_1::SmartPtr<PtSetObject>(container));
    if (sensorType <= 0)
        return nullptr;
    // Type 10 is the first to get the V6 colorizer, 9 the last for the earlier one.
    if (sensorType > 9)
        return std::make_unique<V6Colorizer>(container);
    return std::make_unique<PreV6Colorizer>(container->getPointSet().get());
}

} // namespace Tz
