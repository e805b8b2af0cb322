/*
 * Checks that a protected attribute keeps its value on both ways it can change: a change announced
 * by setValue is refused beforehand, and one made without announcement is put back afterwards. The
 * protection observes the attribute and asks a formatter for the text of the announced value;
 * without that text it does not refuse, and the change runs into the revert instead. The function
 * name in the log entry tells the two ways apart. Protection ends with the protecting object,
 * which may outlive its attribute. The later tests cover the attributes protected on a loaded scan
 * record and the formatters alone.
 */
#include "plugin/AttributeWriteProtection.h"

#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"
#include "host/model/ObserverInfo.h"
#include "host/scanner/ScannerParam.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Tz::AttrContainer;
using Tz::AttributeWriteProtection;
using Tz::Attr;

// Compared with the function name stored in the log entry, so renaming either notification method
// means changing these two texts as well.
const String REFUSAL_FUNCTION("Tz::AttributeWriteProtection::toChangeNotify");
const String REVERT_FUNCTION("Tz::AttributeWriteProtection::changedNotify");

// Both values are passed as the text the log shows, not as numbers: attemptText("3", "4") is the
// entry for a protected 3 that someone tried to set to 4.
String attemptText(const char* kept, const char* requested)
{
    return String(std::string("Trying to modify write protected attribute value. Original value: ") + kept +
                  " New requested value: " + requested);
}

// A container with int attribute 1 = 3 and double attribute 2 = 0.1 + 0.2.
struct Record {
    // The double is 0.1 + 0.2 because that sum is not the double nearest to 0.3. It needs 17
    // significant digits, so a value kept with fewer digits would come back changed.
    SmartPtr<AttrContainer> c{new AttrContainer};
    Record()
    {
        c->set<int32_t>(1, 3);
        c->set<double>(2, 0.1 + 0.2);
    }
    // The cast is unchecked, so the type here must match the one used in set for the same
    // attribute number.
    Attr<int32_t>& sensor() const { return *static_cast<Attr<int32_t>*>(c->getAttribute(1)); }
    Attr<double>& value() const { return *static_cast<Attr<double>*>(c->getAttribute(2)); }
};

TEST(AttributeWriteProtection, RefusesAnnouncedChangesAndRevertsOthers)
{
    host::testkit::LogCapture log;
    Record r;
    SmartPtr<AttributeWriteProtection> p(new AttributeWriteProtection(&r.sensor(), Tz::formatNewIntValue));
    EXPECT_EQ(p->getKeptValue(), String("3"));

    // setValue announces the new value before storing it, which gives the protection the chance to
    // say no; the attribute never holds 4.
    EXPECT_FALSE(r.sensor().setValue(4));
    EXPECT_EQ(r.sensor().getValue(), 3);
    EXPECT_TRUE(log.expectOne(3, attemptText("3", "4"), REFUSAL_FUNCTION, 28));
    const auto refusal = log.find(attemptText("3", "4"));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->source, String("AttributeWriteProtection"));
    // A refused change must not leave its announcement behind, or a later notification could read
    // the stale 4 as the requested value.
    EXPECT_EQ(r.sensor().getNumNotifyInfos(), 0u);

    // Made anyway: logged with the value it got, then put back without a second entry.
    log.clear();
    // Stores the value without announcing it, so the protection learns of it only afterwards.
    // Putting 3 back is itself a change, and the count of one entry shows that it is not logged as
    // another attempt.
    r.sensor().setValueDirect(4);
    EXPECT_EQ(r.sensor().getValue(), 3);
    EXPECT_TRUE(log.expectOne(3, attemptText("3", "4"), REVERT_FUNCTION, 46));
    EXPECT_EQ(log.count(3), 1u);

    // Gone with the protection.
    p = nullptr;
    log.clear();
    EXPECT_TRUE(r.sensor().setValue(4));
    EXPECT_EQ(r.sensor().getValue(), 4);
    EXPECT_EQ(log.count(3), 0u);
}

TEST(AttributeWriteProtection, AFormatterWithoutAnswerLetsTheChangeHappenAndRevertsIt)
{
    host::testkit::LogCapture log;
    Record r;
    // This formatter never has an answer. The announced change to 7 is therefore let through and
    // then undone, which the entry shows by naming the revert function.
    SmartPtr<AttributeWriteProtection> p(
        new AttributeWriteProtection(&r.sensor(), [](Tz::Observer*) { return std::optional<String>(); }));
    r.sensor().setValue(7);
    EXPECT_EQ(r.sensor().getValue(), 3);
    EXPECT_TRUE(log.expectOne(3, attemptText("3", "7"), REVERT_FUNCTION, 46));
}

TEST(AttributeWriteProtection, KeepsADoubleBitForBit)
{
    Record r;
    const double kept = r.value().getValue();
    SmartPtr<AttributeWriteProtection> p(new AttributeWriteProtection(&r.value(), Tz::formatNewDoubleValue));
    EXPECT_FALSE(r.value().setValue(0.5));
    // The refusal above never changes the attribute, so this direct store is what exercises the
    // restore. The result is compared byte by byte, since a rounded value could still look the
    // same when printed.
    r.value().setValueDirect(0.5);
    const double back = r.value().getValue();
    EXPECT_EQ(std::memcmp(&back, &kept, sizeof kept), 0) << back;
}

TEST(AttributeWriteProtection, OutlivingItsAttributeIsHarmless)
{
    // The record is replaced while protected (its attributes go), then the protection goes.
    auto r = std::make_unique<Record>();
    SmartPtr<AttributeWriteProtection> p(new AttributeWriteProtection(&r->sensor(), Tz::formatNewIntValue));
    // Destroys the attributes while the protection still exists. Releasing p afterwards must not
    // reach for the attribute it once observed, and the attributes of an unrelated record stay
    // writable in between.
    r.reset();
    Record other;
    EXPECT_TRUE(other.sensor().setValue(9));
    p = nullptr;
}

TEST(AttributeWriteProtection, ALoadedScanRecordKeepsSensorTypeAndTwoValues)
{
    host::testkit::LogCapture log;
    SmartPtr<Tz::ScannerParam> record = host::scanner::RecordBuilder::v6().build();
    // Attribute 45 of the record and attribute 18 of the sensor container are set before
    // protecting, because an attribute that is missing at that moment gets a null entry instead of
    // a protection.
    record->set<double>(45, 1.25);
    auto sensor = record->getField<AttrContainer>(Tz::ScannerParam::SENSOR_FIELD, true);
    ASSERT_TRUE(sensor);
    sensor->set<double>(18, 2.5);
    auto protections = Tz::protectLoadedScanRecord(record.get());
    // The protections act only while this vector holds them, so it has to stay alive through the
    // attempts below.
    ASSERT_EQ(protections.size(), 3u);
    for (const auto& p : protections)
        EXPECT_TRUE(p);

    auto& type = *static_cast<Attr<int32_t>*>(sensor->getAttribute(28));
    EXPECT_FALSE(type.setValue(3));
    EXPECT_EQ(type.getValue(), 10);
    EXPECT_TRUE(log.expectOne(3, attemptText("10", "3"), REFUSAL_FUNCTION, 28));
    EXPECT_FALSE(static_cast<Attr<double>*>(sensor->getAttribute(18))->setValue(1.0));
    EXPECT_FALSE(static_cast<Attr<double>*>(record->getAttribute(45))->setValue(1.0));
    EXPECT_EQ(record->getAttrValue<double>(45), 1.25);

    // Missing attributes keep their place as null entries.
    SmartPtr<Tz::ScannerParam> blank(new Tz::ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    auto none = Tz::protectLoadedScanRecord(blank.get());
    ASSERT_EQ(none.size(), 3u);
    for (const auto& p : none)
        EXPECT_FALSE(p);
    // A null record also gives three entries, so a caller can rely on the size without testing the
    // record first.
    EXPECT_EQ(Tz::protectLoadedScanRecord(nullptr).size(), 3u);
}

TEST(AttributeWriteProtection, FormattersReadTheAnnouncedValue)
{
    Record r;
    // Without an announcement on the attribute there is nothing to format, and the answer is
    // empty.
    EXPECT_FALSE(Tz::formatNewIntValue(&r.sensor()));
    r.sensor().addNotifyInfo(new Tz::NewValueInfo<int32_t>(12));
    EXPECT_EQ(Tz::formatNewIntValue(&r.sensor()), String("12"));
    // The attribute carries an int announcement at this point. The double formatter has to give no
    // answer rather than misread a value of another type.
    EXPECT_FALSE(Tz::formatNewDoubleValue(&r.sensor()));
    r.value().addNotifyInfo(new Tz::NewValueInfo<double>(0.1 + 0.2));
    EXPECT_EQ(Tz::formatNewDoubleValue(&r.value()), String("0.30000000000000004"));
    EXPECT_FALSE(Tz::formatNewIntValue(nullptr));
    // The announcements were attached by hand and not by setValue, so the test also has to remove
    // them by hand.
    r.sensor().clearNotifyInfos();
    r.value().clearNotifyInfos();
}

} // namespace
