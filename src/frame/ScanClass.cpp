/*
 * Builds the scans' class record on first use and adds or removes their entry in the host's
 * point-set factory. Both registration calls fetch the factory afresh and report false without
 * one.
 */
#include "frame/ScanClass.h"

#include "frame/LibraryModule.h"

#include "host/model/Models.h"
#include "host/model/PointSet.h"
#include "host/model/PointSetFactory.h"

namespace Tz::frame {
namespace {

const Kr_1_1::String& factoryKey()
{
    // Shared by registration and removal, so both use the same name.
    static const Kr_1_1::String key("Scan2DataBase");
    return key;
}

PointSet* makeNoPointSet()
{
    return nullptr;
}

class ScanClassRecord : public Kr_1_1::TzClass {
public:
    using Kr_1_1::TzClass::TzClass;
    // Makes no node, so callers must expect null.
    Kr_1_1::BaseNode* create() const override { return nullptr; }
};

} // namespace

const Kr_1_1::TzClass* scanClass()
{
    static const ScanClassRecord record("Scan2DataBase", PointSet::Class(), theModule(), 0);
    return &record;
}

bool registerScanPointSetType()
{
    Kr_1_1::SmartPtr<PointSetFactory> factory = Models::getPointSetFactory();
    if (!factory)
        return false;
    factory->registerType(factoryKey(), &makeNoPointSet, factoryKey());
    return true;
}

bool unregisterScanPointSetType()
{
    Kr_1_1::SmartPtr<PointSetFactory> factory = Models::getPointSetFactory();
    return factory && factory->unregisterType(factoryKey());
}

} // namespace Tz::frame
