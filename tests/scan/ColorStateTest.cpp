// The scan's colour state: the colour-mode bits that follow applied and removed colour.
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using testsupport::TestStore;

TEST(ColorState, ColorizedImageSwitchesTheColourBits)
{
    struct Case {
        bool validData;
        int mode;
        bool on;
        int expected;
    };
    const Case cases[] = {
        {false, 0x01, true, 0x03},  // no points yet: only "colour streams available"
        {true, 0x01, true, 0x07},
        {true, 0x07, false, 0x01},
        {false, 0x07, false, 0x05},  // without valid data the loaded bit stays as it was
        {true, 0x31, true, 0x37},    // the load bits are kept
    };
    for (const Case& c : cases) {
        Kr_1_1::SmartPtr<TestStore> s = c.validData
                                            ? TestStore::make(RecordBuilder::v6().size(4, 6).build())
                                            : Kr_1_1::SmartPtr<TestStore>(new TestStore());
        ASSERT_EQ(s->hasValidData(), c.validData);
        s->setColorMode(c.mode);
        s->setColorizedImage(!c.on);
        s->setColorMode(c.mode);
        s->setColorizedImage(c.on);
        EXPECT_EQ(s->getColorMode(), c.expected) << c.validData << " " << c.mode << " " << c.on;
        EXPECT_EQ(s->isColorizedImage(), c.on);
        // The scanner parameters keep the mode with the scan.
        if (s->scannerParam) {
            EXPECT_EQ(s->scannerParam->getColorMode(), c.expected);
        }
    }
}

} // namespace
} // namespace Tz
