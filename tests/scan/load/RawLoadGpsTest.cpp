// GPS data of a raw load: with the scanner's GPS switched on, the collected sentences become
// the status record's text and the scan's object gets its GPS data field.
#include "scan/Scan2DataBase.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include "host/model/PtSetObject.h"
#include "host/scanner/ScannerViews.h"

#include <gtest/gtest.h>

namespace {

const char* const GGA = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

} // namespace

TEST(RawLoadGps, TheObjectGetsItsGpsFieldOnlyWhenGpsWasRecorded)
{
    for (const bool recorded : {true, false}) {
        kelvo::test::TempFolder tmp;
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 20;
        o.pointsPerHalfLine = 40;
        o.gpsTexts = {GGA};
        o.editRecord = [recorded](Tz::ScannerParam& r) {
            r.getContainer(Tz::ScannerParam::PC_FIELD)->set<int32_t>(77, 1);
            r.set<int32_t>(73, recorded ? 1 : 0);
        };
        const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(tmp.str(), o);
        const Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan = kelvo::test::makeFixtureScan(f);
        const Kr_1_1::SmartPtr<Tz::PtSetObject> object(new Tz::PtSetObject);
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        ASSERT_EQ(scan->loadData(0), 0);
        EXPECT_EQ(static_cast<bool>(object->getGPSData()), recorded) << recorded;
        EXPECT_EQ(scan->scannerStatus->getGPSNMEA().isEmpty(), !recorded) << recorded;
        object->setPointSet(nullptr);
    }
}
