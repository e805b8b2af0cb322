// The scanner parameter record: construction, the builder's records, independent duplicates,
// the record operations, and the text form (round trip of every type code, corrupt files).
#include "host/model/AttrValues.h"
#include "host/model/AttrVisitors.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/ModelFormat.h"
#include "host/testkit/AttrSamples.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;
using namespace host::scanner;

namespace {

// Every call writes through a fresh context, so texts taken at different times can be compared as
// plain strings. The round trip test relies on this when it writes a reread record again and
// expects the same text.
std::string textOf(const AttrContainer& c)
{
    std::ostringstream os;
    WriteContextBase ctx(0);
    c.writeTo(os, ctx);
    return os.str();
}

// Passes on the status of readFrom: the tests take 0 as success and 22 or 18 as the answers to a
// damaged text. The container is filled in place, so it matters whether the caller hands in a
// blank or an initialised record.
int readInto(AttrContainer& c, std::istream& is)
{
    ReadContextBase ctx;
    return c.readFrom(is, ctx);
}

int readInto(AttrContainer& c, const std::string& text)
{
    std::istringstream is(text);
    return readInto(c, is);
}

// The three steps build on each other: the constructor leaves the record blank, init creates
// fields 0 to 6, and initAttributes adds the record's own attributes. None of the fields'
// attributes has a value yet.
SmartPtr<ScannerParam> initialised()
{
    SmartPtr<ScannerParam> r(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    r->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    r->initAttributes();
    return r;
}

} // namespace

TEST(ScannerRecordTest, ABlankRecordHasNothingAndInitCreatesTheSevenFields)
{
    registerRecordClasses();
    SmartPtr<ScannerParam> blank(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    EXPECT_TRUE(blank->getIndices().empty());
    EXPECT_TRUE(blank->getAttrDefinitions().empty());
    EXPECT_FALSE(blank->isUseOfFields());

    blank->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    EXPECT_TRUE(blank->isUseOfFields());
    EXPECT_EQ(blank->getIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(blank->getField<InclinometerField>(0));
    EXPECT_TRUE(blank->getField<MessagesField>(1));
    // Field 2 answers to its own class and to the base class SensorField, but a request for the
    // sibling class SensorFieldTOF gives a null pointer instead of a wrongly typed one.
    EXPECT_TRUE(blank->getField<SensorFieldPhaseShift>(2));
    EXPECT_TRUE(blank->getField<SensorField>(2));
    EXPECT_FALSE(blank->getField<SensorFieldTOF>(2));
    EXPECT_TRUE(blank->getField<BasisField>(3));
    EXPECT_TRUE(blank->getField<MirrorField>(4));
    EXPECT_TRUE(blank->getField<PcField>(5));
    EXPECT_TRUE(blank->getField<CmosCameraField>(6));
    EXPECT_TRUE(AttrContainer::getField<MirrorField>(blank, 4, false));
    EXPECT_TRUE(blank->getAttrDefinitions().empty());  // the record's own come with initAttributes
    blank->initAttributes();
    EXPECT_TRUE(blank->getAttrDefinition(1101));
    EXPECT_TRUE(blank->getAttr<int32_t>(7));
    // The fields' attributes exist without values.
    EXPECT_FALSE(blank->getContainer(2)->getAttribute(28)->hasValue());
}

TEST(ScannerRecordTest, MessagesFieldListsReadEmptyUntilSetAndSurviveTheTextForm)
{
    SmartPtr<ScannerParam> r = RecordBuilder::v6().build();
    SmartPtr<MessagesField> f = r->getField<MessagesField>(ScannerParam::MESSAGES_FIELD);
    ASSERT_TRUE(f);
    // Attributes 1 to 3 hold integer lists and 4 and 5 hold string lists, so each group needs its
    // own reader. Both readers must give an empty list when no value is set.
    for (uint32_t a : {1u, 2u, 3u})
        EXPECT_TRUE(attrIntVectorValue(f->getAttribute(a)).empty()) << a;
    for (uint32_t a : {4u, 5u})
        EXPECT_TRUE(attrValueRef<std::vector<String>>(f->getAttribute(a)).empty()) << a;
    f->removeAttribute(MessagesField::FIRST_TEXTS);  // a missing list reads as empty as well
    EXPECT_TRUE(attrValueRef<std::vector<String>>(f->getAttribute(MessagesField::FIRST_TEXTS)).empty());

    ASSERT_TRUE(f->set<std::vector<int32_t>>(MessagesField::NUMBERS, {17, 42}));
    ASSERT_TRUE(f->set<std::vector<int32_t>>(MessagesField::SEVERITIES, {0, 2}));
    ASSERT_TRUE(f->set<std::vector<int32_t>>(MessagesField::TEXT_FORMS, {1, 0}));
    // FIRST_TEXTS was removed above, so this call must also bring the attribute back before it can
    // store the list.
    ASSERT_TRUE(f->set<std::vector<String>>(MessagesField::FIRST_TEXTS, {String(L"A"), String(L";X;Y")}));
    // The space inside the first entry and the empty second entry must not change the number of
    // entries: the list has to come back with exactly two.
    ASSERT_TRUE(f->set<std::vector<String>>(MessagesField::SECOND_TEXTS, {String(L"B b"), String(L"")}));
    // The target starts without any fields, so the messages field found after reading can only
    // have come from the text.
    SmartPtr<ScannerParam> back(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    ASSERT_EQ(readInto(*back, textOf(*r)), 0);
    SmartPtr<MessagesField> g = back->getField<MessagesField>(ScannerParam::MESSAGES_FIELD);
    ASSERT_TRUE(g);
    EXPECT_EQ(attrIntVectorValue(g->getAttribute(MessagesField::NUMBERS)), (std::vector<int32_t>{17, 42}));
    EXPECT_EQ(attrIntVectorValue(g->getAttribute(MessagesField::TEXT_FORMS)), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(attrValueRef<std::vector<String>>(g->getAttribute(MessagesField::SECOND_TEXTS)),
              (std::vector<String>{String(L"B b"), String(L"")}));
}

TEST(ScannerRecordTest, TheV6AndLegacyRecordsHoldTheBuilderValues)
{
    auto rec = RecordBuilder::v6().build();
    ConstScannerHW hw(rec);
    EXPECT_EQ(hw.getSensorType(), 10);
    EXPECT_EQ(hw.getCalibVersion(), 5);
    EXPECT_EQ(hw.getSensorRevisionHw(), 2);
    EXPECT_EQ(hw.getSerNo(), String(L"SYN0000001"));
    EXPECT_EQ(hw.getVertEncoderSteps(), 40000);
    EXPECT_EQ(hw.getHorEncoderSteps(), 524288);
    EXPECT_EQ(hw.getTriggerSubsample(), 1);
    EXPECT_EQ(hw.getTriggerMode(), 1);
    EXPECT_EQ(hw.getOversample(), 1);
    EXPECT_EQ(hw.getTriggerOffset(), 0.0);
    // Doubles are compared exactly here. That works without a tolerance because 122070.3125 and
    // 153.5 have the binary fractions 5/16 and 1/2.
    EXPECT_EQ(hw.getMeasurementRate(), 122070.3125);
    EXPECT_EQ(hw.getMeasurementRateBase(), 122070.3125);
    EXPECT_EQ(hw.getDistFactor(), 1.0);
    EXPECT_EQ(hw.getAddtlAmplFactor(), 1.0);
    EXPECT_EQ(hw.getRange(), 153.5);
    EXPECT_EQ(hw.getLimitedRangeTRAVO(), 153.5);
    EXPECT_EQ(hw.getCmosCameraType(), 2);
    // These two are read by number from camera field 6 instead of through the view. The save and
    // restore test further down depends on 3264 being the builder's value for attribute 11.
    EXPECT_EQ(attrIntValue(fieldAt(rec->fieldAt(6), 11)), 3264);
    EXPECT_EQ(attrIntValue(fieldAt(rec->fieldAt(6), 12)), 2448);
    EXPECT_EQ(hw.getDistanceEvaluationType(), 2);
    ConstScanViewDef view(rec);
    EXPECT_EQ(view.getNumRows(), 0);
    EXPECT_EQ(view.getNumCols(), 0);
    EXPECT_EQ(view.getRowStartAngle(), -std::numbers::pi / 2);
    EXPECT_EQ(view.getRowEndAngle(), std::numbers::pi / 2);
    EXPECT_EQ(view.getColStartAngle(), 0.0);
    EXPECT_EQ(view.getColEndAngle(), 2 * std::numbers::pi);
    EXPECT_EQ(view.getOffsetOfFirstSavedRow(), 0xFFFFFFFFu);
    EXPECT_EQ(rec->getColorMode(), 0x01);
    EXPECT_EQ(rec->getApplyDefaultFilter(), 1);

    auto legacy = RecordBuilder::legacy().build();
    // The legacy record has a SensorFieldTOF in slot 2, where init alone would create a
    // SensorFieldPhaseShift. isTOF must agree with that class.
    EXPECT_TRUE(legacy->isTOF());
    EXPECT_TRUE(legacy->getField<SensorFieldTOF>(2));
    EXPECT_EQ(ConstScannerHW(legacy).getSensorType(), 6);
    EXPECT_EQ(ConstScannerHW(legacy).getDistanceEvaluationType(), 0);
    EXPECT_EQ(ConstScannerHW(legacy).getSerNo(), String(L"SYN0000001"));
}

TEST(ScannerRecordTest, TheBuilderSetsByDefinitionTypeAndBuildsIndependentRecords)
{
    auto b = RecordBuilder::v6();
    // The arguments are field index, attribute number and value, and index -1 means the record
    // itself. The value is converted to the type of the attribute's definition, so the int 200 is
    // read back below as the double 200.0.
    b.set(2, 1010, 200);  // an int into a double attribute
    b.set(-1, 1110, 5);   // into a uint32 one
    b.set(10, 1, 1);  // a missing standard field is made
    // Text does not fit the numeric attribute 28, so set throws. The builder stays usable
    // afterwards, as both records below are built from it.
    EXPECT_THROW(b.set(2, 28, "text"), std::invalid_argument);
    auto one = b.build();
    auto two = b.build();
    EXPECT_EQ(ConstScannerHW(one).getRange(), 200.0);
    EXPECT_EQ(ConstScanViewDef(one).getOffsetOfFirstSavedRow(), 5u);
    EXPECT_TRUE(one->getField<SeamLineCorrectionField>(10));
    // Writing through the view changes the record behind it. If the two builds shared their
    // attributes, record two would now read 12 instead of 10.
    ScannerHW(one).setSensorType(12);
    EXPECT_EQ(ConstScannerHW(two).getSensorType(), 10);

    auto noCamera = RecordBuilder::v6().remove(6).build();
    // A removed field reads as null, and the view then answers 0 for the camera type instead of
    // failing.
    EXPECT_EQ(noCamera->fieldAt(6), nullptr);
    EXPECT_EQ(ConstScannerHW(noCamera).getCmosCameraType(), 0);

    // Each triple has the same order as the arguments of set. The triples are laid over the v6
    // values, which is why the encoder steps, not mentioned here, still read 40000.
    auto shortForm = makeScannerParam({{2, 28, 10}, {5, 29, 3}, {-1, 1101, 100}});
    EXPECT_EQ(ConstScannerHW(shortForm).getOversample(), 3);
    EXPECT_EQ(ConstScanViewDef(shortForm).getNumRows(), 100);
    EXPECT_EQ(ConstScannerHW(shortForm).getVertEncoderSteps(), 40000);
}

TEST(ScannerRecordTest, DuplicatesAreIndependentAndKeepTheClassesOfTheFields)
{
    auto rec = RecordBuilder::legacy().name(String(L"Scan 001")).build();
    const Uuid id = rec->getUuid();
    // duplicate returns a pointer to a base class and static_cast makes no check at run time, so
    // the isKindOf test on the next line is what confirms the class.
    SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(rec->duplicate(Kr_1_1::CREATE_DEFAULT)));
    EXPECT_TRUE(copy->isKindOf(ScannerParam::Class()));
    EXPECT_TRUE(copy->getField<SensorFieldTOF>(2));
    // A duplicate keeps the id of its source, so equal ids do not mean that two pointers lead to
    // the same record.
    EXPECT_EQ(copy->getUuid(), id);
    EXPECT_EQ(copy->getName(), String(L"Scan 001"));
    EXPECT_EQ(AttrContComparerMarkDiffs::countDifferences(*copy, *rec), 0);
    // One hardware value and one scan view value are changed in the copy. The source must keep 0
    // for both, and the comparer must then count exactly 2 differences.
    ScannerHW(copy).setMirrorVelocity(3000);
    ScanViewDef(copy).setNumRows(5);
    EXPECT_EQ(ConstScannerHW(rec).getMirrorVelocity(), 0.0);
    EXPECT_EQ(ConstScanViewDef(rec).getNumRows(), 0);
    EXPECT_EQ(AttrContComparerMarkDiffs::countDifferences(*copy, *rec), 2);
}

TEST(ScannerRecordTest, RecordOperations)
{
    auto rec = RecordBuilder::v6().build();
    // Oversampling in use is switched off; the oversampling never drops below 1.
    rec->setOversampleInUse(true);
    ScannerHW(rec).setOversample(0);
    rec->unUseOversample();
    EXPECT_FALSE(rec->isOversampleInUse());
    EXPECT_EQ(ConstScannerHW(rec).getOversample(), 1);
    // A value of 1 or more is left alone: 3 stays 3, while the 0 above was raised to 1. The flag
    // is already off here, so this also covers a repeated call.
    ScannerHW(rec).setOversample(3);
    rec->unUseOversample();
    EXPECT_EQ(ConstScannerHW(rec).getOversample(), 3);
    rec->setLocalStorage(true);
    EXPECT_TRUE(rec->isLocalStorage());

    // setStruct copies the hardware values only.
    auto other = RecordBuilder::v6().sensorType(12).mirrorVelocity(2500).size(10, 20).build();
    // The other record differs in both groups of values: sensor type 12 and velocity 2500 must
    // arrive, while its 10 rows must not.
    rec->setStruct(ConstScannerHW(other));
    EXPECT_EQ(ConstScannerHW(rec).getSensorType(), 12);
    EXPECT_EQ(ConstScannerHW(rec).getMirrorVelocity(), 2500.0);
    EXPECT_EQ(ConstScanViewDef(rec).getNumRows(), 0);

    // The pending calibration values read the first run's angles (a Vec4d) as a double: the
    // first component, degree of freedom 0.
    auto seam = makeScannerParam({{10, 1, 1}});
    seam->getContainer(10)->set<Kr_1_1::Vec4d<double>>(12, {0.125, 1, 2, 3});
    EXPECT_EQ(attrDoubleValue(attrAt(fieldAt(seam, 10), 12)), 0.125);

    // A record without fields keeps distance offset and factor in its own attributes.
    auto flat = RecordBuilder::blank().build();
    // No init call is made, so the record gets its own attributes but no fields. The view must
    // therefore fall back to attributes 46 and 47 of the record, and the sensor type reads 0.
    flat->initAttributes();
    ScannerHW(flat).setDistOffset(0.25);
    ScannerHW(flat).setDistFactor(0.5);
    EXPECT_EQ(attrDoubleValue(flat->fieldAt(46)), 0.25);
    EXPECT_EQ(attrDoubleValue(flat->fieldAt(47)), 0.5);
    EXPECT_EQ(ConstScannerHW(flat).getSensorType(), 0);
}

TEST(ScannerRecordTest, TheCameraFieldSavesAndRestoresItsValues)
{
    auto rec = RecordBuilder::v6().build();
    SmartPtr<CmosCameraField> cam = rec->getField<CmosCameraField>(6);
    cam->set<Kr_1_1::Vec3d<double>>(6, {0.001, 0.002, 0.003});
    // The package must be a snapshot. If it followed the field, setData would put back 1, 2, 3 and
    // 100 instead of the earlier values.
    const CmosCameraFieldDataPackage saved = cam->getData();
    cam->set<Kr_1_1::Vec3d<double>>(6, {1, 2, 3});
    cam->set<int32_t>(11, 100);
    cam->setData(saved);
    EXPECT_EQ(attrVec3dValue(cam->fieldAt(6)), Kr_1_1::Vec3d<double>(0.001, 0.002, 0.003));
    EXPECT_EQ(attrIntValue(cam->fieldAt(11)), 3264);
}

TEST(ScannerRecordTest, TheTextFormRoundTripsEveryTypeCodeBitExactly)
{
    // The unary plus turns each lambda into a plain function pointer. Without it the two lambdas
    // would have different types and could not share one initializer list.
    for (auto make : {+[] { return RecordBuilder::v6(); }, +[] { return RecordBuilder::legacy(); }}) {
        auto b = make();
        b.name(String("Scan \"001\""));
        auto rec = b.build();
        // The returned id is not needed here. The call comes before textOf so that the text and
        // the later id comparison see the record in the same state.
        rec->getUuid();
        // Every type code in the record and in a field, with awkward values.
        uint32_t seed = 1;
        // The offsets 5000 and 6000 give the samples their own number ranges, one in the record
        // and one in field 6, and every sample gets a new seed.
        for (int32_t code : ALL_ATTR_TYPE_CODES) {
            rec->setField(5000 + code, host::testkit::makeSampleAttribute(code, 0, seed++));
            rec->getContainer(6)->setField(6000 + code, host::testkit::makeSampleAttribute(code, 0, seed++));
        }
        const std::string text = textOf(*rec);
        // With start position 0, rfind can match only at the very beginning, so this is a prefix
        // test.
        EXPECT_EQ(text.rfind("ScannerParam {\n", 0), 0u);
        // Into a blank record and into an initialised one.
        for (SmartPtr<ScannerParam> back : {RecordBuilder::blank().build(), initialised()}) {
            ASSERT_EQ(readInto(*back, text), 0) << text.substr(0, 400);
            EXPECT_EQ(back->isTOF(), rec->isTOF());
            // Only attributes with values are written, so an initialised record may hold more
            // (without values); the written ones agree exactly.
            EXPECT_EQ(textOf(*back), text);
            EXPECT_EQ(back->getUuid(), rec->getUuid());
        }
        // Equal texts would not reveal a value that the writer itself loses, because both texts
        // would lack it alike. Comparing each attribute with its original closes that gap.
        SmartPtr<ScannerParam> blank = RecordBuilder::blank().build();
        readInto(*blank, text);
        for (int32_t code : ALL_ATTR_TYPE_CODES) {
            SCOPED_TRACE(code);
            ASSERT_TRUE(blank->getAttribute(5000 + code));
            EXPECT_TRUE(blank->getAttribute(5000 + code)->isEqualValue(*rec->getAttribute(5000 + code)));
            EXPECT_TRUE(blank->getContainer(6)->getAttribute(6000 + code)->isEqualValue(
                *rec->getContainer(6)->getAttribute(6000 + code)));
        }
    }
}

// Damages one good text in fifty ways, ten for each of the five cases, and expects every reading
// to end with an error status, neither 0 nor an exception.
TEST(ScannerRecordTest, FiftyCorruptionsOfARecordFileGive22Or18)
{
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("kelvo_rec_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto good = dir / "Scanner.tzrec";
    const std::string text = textOf(*RecordBuilder::v6().name(String(L"Scan 001")).build());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(good, std::ios::binary) << text;
    {
        // The undamaged file must read with 0 first; otherwise the errors expected below would
        // prove nothing about the damage.
        std::ifstream in(good, std::ios::binary);
        EXPECT_EQ(readInto(*initialised(), in), 0);
    }
    const std::vector<std::string> junk = {"Attr", "Field", "x1", "{", "9e", "\"", "-", "Attr 5 99 1"};
    // The fixed seed makes the damage repeatable with the same standard library. Another library
    // may spread the numbers differently and so hit other places.
    std::mt19937 rng(20240601);
    // Gives an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    // A token starts at a character that is no blank or newline and follows one, or opens the
    // text: "Attr 5" gives 0 and 5. Quotes are not considered, so a name with a space counts as
    // two tokens.
    auto tokenStarts = [&](const std::string& s) {
        std::vector<size_t> out;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] != ' ' && s[i] != '\n' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\n'))
                out.push_back(i);
        return out;
    };
    for (int n = 0; n < 50; ++n) {
        std::string bad = text;
        const auto starts = tokenStarts(bad);
        std::string what;
        switch (n % 5) {
        case 0: {  // cut before the last "}"
            // The cut lies before the last brace, so that brace is lost every time. A cut at 0
            // leaves an empty file.
            const size_t cut = pick(bad.rfind('}'));
            bad.resize(cut);
            what = "cut at " + std::to_string(cut);
            break;
        }
        case 1: {  // a keyword replaced by junk
            std::vector<size_t> keys;
            for (size_t s : starts)
                if (bad.compare(s, 4, "Attr") == 0 || bad.compare(s, 5, "Field") == 0 || bad.compare(s, 4, "Name") == 0)
                    keys.push_back(s);
            const size_t at = keys[pick(keys.size())];
            // Only the first letter changes, for example "Attr" to "Qttr", so the length and all
            // other tokens stay as they were.
            bad.replace(at, 1, "Q");
            what = "keyword at " + std::to_string(at);
            break;
        }
        case 2: {  // a type code replaced by an unknown one
            std::vector<size_t> attrs;
            for (size_t s : starts)
                if (bad.compare(s, 5, "Attr ") == 0)
                    attrs.push_back(s);
            const size_t at = attrs[pick(attrs.size())];
            // The search starts at the attribute number, behind "Attr ". In "Attr 5 99 1" the next
            // blank is at 6, so the code starts at 7 and ends before 9, which selects "99".
            const size_t codeStart = bad.find(' ', at + 5) + 1;
            const size_t codeEnd = bad.find(' ', codeStart);
            bad.replace(codeStart, codeEnd - codeStart, n % 2 ? "31" : "54");
            what = "type code at " + std::to_string(codeStart);
            break;
        }
        case 3: {  // a junk line in the middle
            // The index runs from 1 to size - 2, leaving out the first and last token: with 10
            // tokens, pick(8) gives 0 to 7 and so index 1 to 8. The junk goes to the start of the
            // line after the chosen token.
            const size_t line = bad.find('\n', starts[1 + pick(starts.size() - 2)]) + 1;
            bad.insert(line, junk[pick(junk.size())] + "\n");
            what = "junk line at " + std::to_string(line);
            break;
        }
        case 4: {  // a closing brace removed, or a value token broken
            // n is 4, 9, 14 and so on in this case, so odd and even alternate and each variant
            // gets five files.
            if (n % 2) {
                std::vector<size_t> braces;
                for (size_t i = 0; i < bad.size(); ++i)
                    if (bad[i] == '}')
                        braces.push_back(i);
                const size_t at = braces[pick(braces.size())];
                bad.erase(at, 1);
                what = "brace removed at " + std::to_string(at);
            } else {
                std::vector<size_t> attrs;
                for (size_t s : starts)
                    if (bad.compare(s, 5, "Attr ") == 0)
                        attrs.push_back(s);
                const size_t at = attrs[pick(attrs.size())];
                const size_t eol = bad.find('\n', at);
                // Inserted in front of the newline, the stray token follows the value on the same
                // line.
                bad.insert(eol, " %");
                what = "value broken at " + std::to_string(at);
            }
            break;
        }
        }
        const auto file = dir / ("bad" + std::to_string(n) + ".tzrec");
        std::ofstream(file, std::ios::binary) << bad;
        std::ifstream in(file, std::ios::binary);
        // A new record for each file keeps the remains of a failed reading out of the next one.
        const int rc = readInto(*initialised(), in);
        EXPECT_TRUE(rc == 22 || rc == 18) << what << " gave " << rc;
    }
    std::filesystem::remove_all(dir);
}
