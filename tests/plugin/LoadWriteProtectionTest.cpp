// The write protections a scan gets from its load once the library's hook is in place: a raw
// fixture folder with the scan's stored description, loaded as the host loads it (load, then
// loadData).
#include "plugin/AttributeWriteProtection.h"

#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"
#include "host/scanner/ScannerParam.h"
#include "host/testkit/LogCapture.h"
#include "scan/LoadExtensions.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Tz::Attr;
using Tz::AttrContainer;

// The hook as the library's attach leaves it, for the test's scope.
struct InstalledHook {
    Tz::ScopedLoadExtensions keep{Tz::loadExtensions()};
    InstalledHook() { Tz::installLoadWriteProtection(); }
};

TEST(LoadWriteProtection, ALoadedRawScanKeepsItsSensorTypeAndTwoValues)
{
    kelvo::test::TempFolder dir;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 20;
    o.pointsPerHalfLine = 40;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), o);
    {
        // The description the host keeps of the scan in its storage.
        auto described = kelvo::test::makeFixtureScan(f);
        ASSERT_EQ(described->save(described->fileInfo, true, false), 0);
    }

    InstalledHook hook;
    SmartPtr<Tz::Scan2DataBase> scan(new Tz::Scan2DataR());
    Tz::FileInfo info;
    info.stringPath = f.folder;
    ASSERT_EQ(scan->load(&info), 0);
    ASSERT_EQ(scan->writeProtections.size(), 3u);
    for (const auto& p : scan->writeProtections)
        EXPECT_TRUE(p);
    ASSERT_EQ(scan->loadData(0), 0);
    EXPECT_TRUE(scan->hasValidData());

    host::testkit::LogCapture log;
    AttrContainer* sensor = scan->scannerParam->getContainer(Tz::ScannerParam::SENSOR_FIELD);
    ASSERT_TRUE(sensor);
    auto& type = *static_cast<Attr<int32_t>*>(sensor->getAttribute(28));
    const int32_t kept = type.getValue();
    const std::string keptText = std::to_string(kept);
    EXPECT_FALSE(type.setValue(kept + 1));
    EXPECT_EQ(type.getValue(), kept);
    EXPECT_TRUE(log.expectOne(3,
                              String("Trying to modify write protected attribute value. Original value: " + keptText +
                                     " New requested value: " + std::to_string(kept + 1)),
                              String("Tz::AttributeWriteProtection::toChangeNotify"), 28));
    auto& value = *static_cast<Attr<double>*>(sensor->getAttribute(18));
    const double keptValue = value.getValue();
    value.setValueDirect(keptValue + 0.5);
    EXPECT_EQ(value.getValue(), keptValue);

    // The record replaced while protected, then the scan destroyed: nothing touches the old
    // record's attributes (AddressSanitizer).
    SmartPtr<Tz::ScannerParam> replacement(static_cast<Tz::ScannerParam*>(scan->scannerParam->duplicate()));
    scan->scannerParam = replacement;
    replacement = nullptr;
    scan = nullptr;
}

TEST(LoadWriteProtection, DetachRemovesOnlyTheLibrarysHook)
{
    Tz::ScopedLoadExtensions keep(Tz::loadExtensions());
    Tz::installLoadWriteProtection();
    ASSERT_TRUE(Tz::loadExtensions().writeProtection);
    Tz::removeLoadWriteProtection();
    EXPECT_FALSE(Tz::loadExtensions().writeProtection);

    Tz::LoadExtensions foreign;
    foreign.writeProtection = [](AttrContainer*, uint32_t, bool) { return SmartPtr<Kr_1_1::BaseNode>(); };
    Tz::setLoadExtensions(foreign);
    Tz::removeLoadWriteProtection();
    EXPECT_TRUE(Tz::loadExtensions().writeProtection);

    // The hook itself: null for a missing attribute, a protection with the right formatter.
    SmartPtr<AttrContainer> c(new AttrContainer);
    c->set<double>(1, 0.1 + 0.2);
    EXPECT_FALSE(Tz::protectLoadedAttribute(c.get(), 2, true));
    EXPECT_FALSE(Tz::protectLoadedAttribute(nullptr, 1, true));
    auto p = Tz::protectLoadedAttribute(c.get(), 1, true);
    ASSERT_TRUE(p);
    EXPECT_FALSE(static_cast<Attr<double>*>(c->getAttribute(1))->setValue(2.0));
}

} // namespace
