// The application settings records and the model's settings slot.
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/scanner/AppSettings.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <thread>

using Kr_1_1::SmartPtr;
using namespace Tz;

TEST(AppSettingsTest, TheRecordHasItsAttributesAndFields)
{
    SmartPtr<AppInterface> app(new AppInterface);
    app->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    EXPECT_EQ(app->getClassType()->getName(), Kr_1_1::String(L"AppInterface"));
    // hardware_concurrency may return 0 when the number is unknown. The loading threads then still
    // come to 1, while the worker threads are 0. With 8 hardware threads the values are 4 and 8.
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(app->getNumLoadingThreads(), std::max(1, hw / 2));
    EXPECT_EQ(app->getNumWorkerThreads(), hw);
    // Looked up by number and type. The number is added to the message, because a failure inside
    // the loop would not tell which one is meant.
    for (uint32_t a : {26u, 42u, 47u, 48u, 51u, 52u, 307u})
        EXPECT_TRUE(app->getAttr<int32_t>(a)) << a;
    for (uint32_t a : {44u, 45u, 46u})
        EXPECT_TRUE(app->getAttr<bool>(a)) << a;
    // The raw data decoding switches are off by default.
    for (uint32_t a : {1010u, 1011u, 1012u, 1013u}) {
        EXPECT_TRUE(app->getAttr<bool>(a)) << a;
        EXPECT_FALSE(attrBoolValue(app->fieldAt(a))) << a;
    }
    EXPECT_TRUE(app->getAttr<std::vector<int32_t>>(43));
    EXPECT_EQ(attrVec2dValue(app->fieldAt(159)), Kr_1_1::SVec2d<double>(0.01, 0.01));
    EXPECT_EQ(attrVec2dValue(app->fieldAt(160)), Kr_1_1::SVec2d<double>(0.05, 0.05));

    SmartPtr<ScanSettings> scan = app->getField<ScanSettings>(2);
    ASSERT_TRUE(scan);
    EXPECT_EQ(app->getFieldName(2), Kr_1_1::String(L"ScanSettings"));
    // Attribute 1 and field 1 share the index: the attribute is reached with attrAt.
    ASSERT_TRUE(scan->getAttr<bool>(1));
    ASSERT_TRUE(scan->getAttr<bool>(2));
    EXPECT_FALSE(attrBoolValue(attrAt(scan, 1)));
    EXPECT_FALSE(attrBoolValue(attrAt(scan, 2)));
    EXPECT_TRUE(scan->getField<BitmapColorAdjustmentSettings>(0));
    EXPECT_TRUE(scan->getField<ApdArtifactCompensationSettings>(1));
    // On a shared index fieldAt gives the field and not the attribute, so using it to read the
    // flag at index 1 would reach a container.
    EXPECT_EQ(fieldAt(scan, 1), scan->getContainer(1));

    SmartPtr<SeamLineBasedAngularCompensationSettings> seam =
        app->getField<SeamLineBasedAngularCompensationSettings>(14);
    ASSERT_TRUE(seam);
    // The bound is inclusive: 29 attributes, numbered without a gap.
    for (uint32_t a = 0; a <= 28; ++a)
        EXPECT_TRUE(seam->getAttribute(a)) << a;
    EXPECT_FALSE(attrBoolValue(seam->fieldAt(18)));  // analysisEnabled
    // The lookup by name must lead to the same index as the direct read above it.
    EXPECT_EQ(seam->getAttrToken(Kr_1_1::String(L"analysisEnabled")), 18u);
}

TEST(AppSettingsTest, TheTestSettingsHoldWorkingSeamLineDefaults)
{
    auto app = host::testkit::makeAppSettings();
    EXPECT_EQ(attrIntValue(app->fieldAt(307)), 0xFF);
    // A plain pointer into the record, to be used only while app keeps this field.
    const Observer* seam = app->fieldAt(14);
    EXPECT_EQ(attrIntValue(fieldAt(seam, 1)), 0);      // axis
    // Doubles are compared exactly here and below, so even a change in the last digit of a default
    // is noticed.
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 2)), 1e-5);
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 3)), 1e-4);
    EXPECT_EQ(attrIntValue(fieldAt(seam, 4)), 10);
    EXPECT_EQ(attrIntValue(fieldAt(seam, 6)), 2);
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 7)), 0.0);
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 8)), std::numbers::pi / 2);
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 9)), 3.0);
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 10)), 1.0);
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 20)), 50.0);
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 21)), 1e-3);
    EXPECT_EQ(attrIntValue(fieldAt(seam, 23)), 1);
    EXPECT_EQ(attrIntValue(fieldAt(seam, 19)), 1);
    EXPECT_EQ(attrDoubleValue(fieldAt(seam, 25)), 0.005);
    EXPECT_FALSE(attrBoolValue(fieldAt(seam, 18)));
    EXPECT_EQ(attrIntValue(fieldAt(seam, 27)), 1);
    // The defaults pass the rules a seam-line analysis checks.
    EXPECT_GT(attrIntValue(fieldAt(seam, 4)), 2 * attrIntValue(fieldAt(seam, 6)));
    // With the values checked above, the previous rule reads 10 > 2 * 2 and this one 1e-4 >= 1e-5.
    // Anyone who changes a default must keep both true.
    EXPECT_GE(attrDoubleValue(fieldAt(seam, 3)), attrDoubleValue(fieldAt(seam, 2)));
    // A duplicate keeps the default filter settings.
    DefaultFilterSettings f;
    f.filterOnLoad = true;
    app->setDefaultFilterSettings(f);
    // duplicate returns a more general pointer, hence the cast. The flag was changed on the source
    // first, so a copy that merely started from defaults would fail.
    SmartPtr<AppInterface> copy(static_cast<AppInterface*>(app->duplicate()));
    EXPECT_TRUE(copy->getDefaultFilterSettings().filterOnLoad);
    EXPECT_EQ(attrIntValue(copy->fieldAt(307)), 0xFF);
}

TEST(AppSettingsTest, TheModelHoldsTheSettingsForTheScope)
{
    // May be null if no settings were in place. Only the pointers are compared at the end, so that
    // case works as well.
    auto before = Models::getApplicationSettings();
    {
        host::testkit::AppSettingsScope scope;
        // Kept in a variable so that the same object can be recognised after the inner scope has
        // replaced and restored it.
        auto held = Models::getApplicationSettings();
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->isKindOf(AppInterface::Class()));
        EXPECT_EQ(attrIntValue(held->fieldAt(307)), 0xFF);
        EXPECT_FALSE(attrBoolValue(attrAt(held->fieldAt(2), 2)));
        {
            // Scopes nest: a null one hides the outer settings, and its end brings back the same
            // object, not an equal copy.
            host::testkit::AppSettingsScope none(nullptr);
            EXPECT_FALSE(Models::getApplicationSettings());
        }
        EXPECT_EQ(Models::getApplicationSettings().get(), held.get());
    }
    // The end of the outer scope must restore what was there before the test.
    EXPECT_EQ(Models::getApplicationSettings().get(), before.get());
}
