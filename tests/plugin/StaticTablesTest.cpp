// The tables and constants that the library builds when it loads.
#include "bus/AutomationData.h"
#include "calib/angles/ScanLineDataInfo.h"
#include "calib/angles/ScanLineDataInfosManager.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "calib/distance/CompensationBase.h"
#include "calib/distance/Scan2DataDistCalibStreamReader.h"
#include "cameracalib/ColorMapping.h"
#include "color/KelvoPicture.h"
#include "color/orvix/OrvixNames.h"
#include "plugin/KelvoStrings.h"
#include "core/LibraryModule.h"
#include "core/ScanStatics.h"
#include "rawscan/loader/Scan2DataScanGroups.h"
#include "scan/Scan2DataBase.h"
#include "targets/ScanConsistencyTestResult.h"

#include "host/base/KeyTable.h"
#include "host/base/TzClass.h"
#include "host/model/AttrTypes.h"
#include "host/platform/Sync.h"
#include "host/scanner/ScannerParam.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Kr_1_1::String;

struct Key {
    uint32_t token;
    const char* key;
};

// The entries of a key-table array up to its closing entry, and that entry's token.
void expectEntries(const Tz::KeyTableEntry* entries, const std::vector<Key>& expected, uint32_t endToken)
{
    // A null key ends the table. The assertion inside the loop stops a table that is too long
    // before expected is read past its end, and the count after the loop catches one that is too
    // short.
    size_t i = 0;
    for (; entries[i].key; ++i) {
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(entries[i].token, expected[i].token);
        EXPECT_STREQ(entries[i].key, expected[i].key);
    }
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(entries[i].token, endToken);
}

TEST(StaticTables, KeyTables)
{
    // Tokens start at 0 in this table, so with two entries the closing one has token 2.
    expectEntries(Tz::AutomationOpChannelCommands::entries, {{0, "AutomationCanMsg"}, {1, "AutomationRecordingStatus"}},
                  2);
    EXPECT_EQ(Tz::AutomationOpChannelCommands::keyTable.key(1), String("AutomationRecordingStatus"));
    EXPECT_EQ(Tz::AutomationOpChannelCommands::keyTable.token(String("AutomationCanMsg")), 0u);

    // Tokens start at 1 here and the closing entry has 9, one more than the last token; the size
    // below counts the eight real entries and leaves the closing one out.
    expectEntries(Tz::CompensationBase::readWriteKeyTable,
                  {{1, "DeltaDistData"},
                   {2, "DistCalibAngle"},
                   {3, "DistCalibLength"},
                   {4, "DistConstCalibAngle1"},
                   {5, "DistConstCalibLength1"},
                   {6, "DistConstCalibAngle2"},
                   {7, "DistConstCalibLength2"},
                   {8, "ReflDeltaDistData"}},
                  9);
    EXPECT_EQ(Tz::CompensationBase::keyTable.key(8), String("ReflDeltaDistData"));
    EXPECT_EQ(Tz::CompensationBase::keyTable.size(), 8u);

    expectEntries(Tz::ScanLineDataInfosManager::blockKeys,
                  {{1, "HorCalibData"}, {2, "RefDistances"}, {3, "Scan2DataCalib"}, {4, "HorEncIndices"},
                   {5, "DataContainer"}},
                  6);
    // Token 5 is the last real entry; the closing token 6 is not part of the size of 5.
    EXPECT_EQ(Tz::ScanLineDataInfosManager::keyTable.key(5), String("DataContainer"));
    EXPECT_EQ(Tz::ScanLineDataInfosManager::keyTable.size(), 5u);

    expectEntries(Tz::KelvoStrings::entries, {{0, "OptimizeAngularCompensation"}, {1, "ImportCalib"}}, 2);
    EXPECT_EQ(Tz::KelvoStrings::key(0), String("OptimizeAngularCompensation"));
    EXPECT_EQ(Tz::KelvoStrings::key(1), String("ImportCalib"));
    // The closing entry's token gives a null string and not the text of a neighbour.
    EXPECT_TRUE(Tz::KelvoStrings::key(2).isNull());
    EXPECT_EQ(Tz::KelvoStrings::token(String("ImportCalib")), 1u);
    // The lookup is case sensitive, so a lower-case spelling of an existing key gives NO_TOKEN.
    EXPECT_EQ(Tz::KelvoStrings::token(String("importcalib")), Tz::KeyTable::NO_TOKEN);
}

// One expected row of an attribute table; a null name stands for the closing row.
struct Def {
    uint32_t index;
    const char* name;
    int32_t type;
    int32_t flags;
};

void expectDefinitions(const Tz::AttrDefinition* defs, const std::vector<Def>& expected)
{
    // Reads as many rows as are expected and does not look for the end itself. The callers
    // therefore list the closing row too, and the table must have at least that many rows.
    for (size_t i = 0; i < expected.size(); ++i) {
        // Adds the row's number to a failure message, as the comparisons below do not tell which
        // row they belong to.
        SCOPED_TRACE(i);
        EXPECT_EQ(defs[i].index, expected[i].index);
        if (expected[i].name)
            EXPECT_EQ(defs[i].name, String(expected[i].name));
        else
            EXPECT_TRUE(defs[i].name.isNull());
        EXPECT_EQ(defs[i].typeCode, expected[i].type);
        EXPECT_EQ(defs[i].flags, expected[i].flags);
    }
}

TEST(StaticTables, AttributeAndFieldDefinitions)
{
    // One attribute and the closing row, whose index is one past the last attribute and whose type
    // is 54, as in the two tables below.
    expectDefinitions(Tz::ColorMapping::attrDefs, {{1, "Status", 10, 1}, {2, nullptr, 54, 1}});
    expectDefinitions(Tz::TzAxisMisalignmentCompensation::attrDefs, {{1, "Version", 0, 1},
                                                                      {2, "MirrorSurface", 9, 1},
                                                                      {3, "BaseMirrorMisalignment", 15, 1},
                                                                      {4, "BaseSensorMisalignment", 15, 1},
                                                                      {5, "MirrorMisalignment", 15, 1},
                                                                      {6, "SensorMisalignment", 15, 1},
                                                                      {7, nullptr, 54, 1}});
    // The attributes carry flags 16, but the closing row has flags 1 like those of the other
    // tables. Names are compared exactly as the table spells them, row 10 included, so a change of
    // spelling has to be made on both sides.
    expectDefinitions(Tz::ScanConsistencyTestResult::attrDefs,
                      {{1, "TrafoOutSH1", 25, 16},
                       {2, "TrafoOutSH2", 25, 16},
                       {3, "TrafoInSH1", 25, 16},
                       {4, "TrafoInSH2", 25, 16},
                       {5, "RelativeRotation", 12, 16},
                       {6, "RelativeTranslation", 12, 16},
                       {7, "NumMatches", 0, 16},
                       {8, "MissingCorrespondences", 27, 16},
                       {9, "UsedTargetsSH1", 27, 16},
                       {10, "UsedTargettsSH2", 27, 16},
                       {11, "NormTension", 9, 16},
                       {12, "CorrespondencesErrorSH1", 29, 16},
                       {13, "CorrespondencesErrorSH2", 29, 16},
                       {14, "MeanTargetError", 9, 16},
                       {15, "ConstructedPlanes", 27, 16},
                       {16, "PlaneNormalsSH1", 27, 16},
                       {17, "PlanePositionsSH1", 27, 16},
                       {18, "PlaneFitNumPointsSH1", 33, 16},
                       {19, "PlaneFitPtDistanceSH1", 26, 16},
                       {20, "PlaneNormalsSH2", 27, 16},
                       {21, "PlanePositionsSH2", 27, 16},
                       {22, "PlaneFitNumPointsSH2", 33, 16},
                       {23, "PlaneFitPtDistanceSH2", 26, 16},
                       {24, "PlanesNormalRelativeAngleErrors", 26, 16},
                       {25, "PlanesNormalRelativePositionErrors", 26, 16},
                       {26, nullptr, 54, 1}});
    // Of the 26 rows listed above the closing one is not counted, which leaves 25.
    EXPECT_EQ(Tz::attrDefinitionCount(Tz::ScanConsistencyTestResult::attrDefs), 25u);

    // Field tables end like attribute tables: one real field with token 0, then a closing entry
    // with token 1 and both strings null, so the count is 1.
    const Tz::FieldDefinition* fields = Tz::ScanConsistencyTestResult::fieldDefs;
    EXPECT_EQ(fields[0].token, 0u);
    EXPECT_EQ(fields[0].name, String("ScannerParam"));
    // Compared with the name in the class record and not with a literal, so the field must follow
    // the class if that is renamed.
    EXPECT_EQ(fields[0].className, Tz::ScannerParam::Class()->getName());
    EXPECT_EQ(fields[1].token, 1u);
    EXPECT_TRUE(fields[1].name.isNull());
    EXPECT_TRUE(fields[1].className.isNull());
    EXPECT_EQ(Tz::fieldDefinitionCount(fields), 1u);
}

TEST(StaticTables, ConstantsAndLocks)
{
    EXPECT_EQ(Tz::Scan2DataDistCalibStreamReader::exportHeader, String("# Varnel Compensation Data"));
    EXPECT_EQ(Tz::Scan2DataScanGroups::DEFAULT_SCANGROUP_FOLDERNAME, String("ScanGroup"));
    using Scan = Tz::Scan2DataBase;
    EXPECT_EQ(Scan::scanTypesTable, (std::map<Scan::ScanTypes, String>{{Scan::SCAN_TYPE_NONE, String(L"")},
                                                                       {Scan::SCAN_TYPE_STATIONARY_SCANNING,
                                                                        String("STATIONARYSCANNING")}}));
    EXPECT_FALSE(Scan::scanTypesTable.at(Scan::SCAN_TYPE_NONE).isNull());
    // Made at load, so that the scans' factory entry has its name.
    EXPECT_EQ(Scan::getPointSetClassIdentifier(), String("Scan2DataBase"));
    // Exact comparison of doubles is fine here and for the axis, because the values are stored
    // constants and not results of a calculation.
    EXPECT_EQ(Tz::ColorMapping::MIN_PT_DISTANCE, 0.001);
    // The scan axis is the unit vector along y.
    EXPECT_EQ(Tz::scanAxis.x, 0.0);
    EXPECT_EQ(Tz::scanAxis.y, 1.0);
    EXPECT_EQ(Tz::scanAxis.z, 0.0);
    // The tables are shared by the whole process, so this holds as long as nothing that ran
    // earlier has filled them.
    EXPECT_TRUE(Tz::KelvoPicture::weightCacheTables.empty());
    // The empty scan line record: all zero but the dual colour value, no snapshots.
    EXPECT_EQ(Tz::ScanLineDataInfo::nullVal.dualColorReferenceData.floatValue, -1.0f);
    EXPECT_EQ(Tz::ScanLineDataInfo::nullVal.referenceDistance, 0.0);
    EXPECT_FALSE(Tz::ScanLineDataInfo::nullVal.getEncoderSnapShots());
    // Trying does not wait, so a lock held by another thread makes the check fail and does not
    // hang the test. The matching leave frees it for later users.
    EXPECT_TRUE(TryEnterCriticalSection(&Tz::KelvoPicture::weightCacheCreateLock));
    LeaveCriticalSection(&Tz::KelvoPicture::weightCacheCreateLock);

    using namespace Tz::Orvix;
    EXPECT_EQ(DataObjectNames::calibration, String("ORVIX_CALIBRATION"));
    EXPECT_EQ(DataObjectNames::metadata, String("ORVIX_METADATA"));
    EXPECT_EQ(DataObjectNames::picture, String("ORVIX_PICTURE"));
    EXPECT_EQ(ContentTypes::json, String("application/json"));
    EXPECT_EQ(ContentTypes::dng, String("image/x-adobe-dng"));
    // The keys are compared position by position, so both lists must keep the same order. The
    // stored text is not always the member name with a capital: numDngImages is NumDNGImages and
    // scanUuid is ScanUUID.
    EXPECT_EQ((std::vector<std::string>{MetadataKeys::orvixId, MetadataKeys::mountId, MetadataKeys::calibrationId,
                                        MetadataKeys::hostVersion, MetadataKeys::imagingVersion,
                                        MetadataKeys::scannerId, MetadataKeys::scanRecordingTime,
                                        MetadataKeys::numDngImages, MetadataKeys::scanUuid, MetadataKeys::scanName}),
              (std::vector<std::string>{"OrvixId", "MountId", "CalibrationId", "TRAVOVersion", "ImvexVersion",
                                        "ScannerId", "ScanRecordingTime", "NumDNGImages", "ScanUUID", "ScanName"}));
}

TEST(StaticTables, OnlyTheClassesCreatedByNameMakeObjects)
{
    size_t seen = 0;
    // The registry holds the classes of all modules in the process, the host's own included, so
    // classes are picked by the address of their module.
    for (const Kr_1_1::TzClass* c : Kr_1_1::ClassRegistry::instance().classes()) {
        if (&c->getModule() != &theModule())
            continue;
        ++seen;
        // Only the classes the host creates by name make nodes.
        const Kr_1_1::SmartPtr<Kr_1_1::BaseNode> made(c->create());
        // A class that the host is to create by name has to be added here as well; create must
        // return null for the other classes of the module.
        const bool byName = c->getName() == Kr_1_1::String(L"ColorMapping") ||
                            c->getName() == Kr_1_1::String(L"ScanConsistencyTestResult");
        EXPECT_EQ(made != nullptr, byName) << c->getName().toUtf8();
        if (made) {
            // A created node must report the very record it was made from, not that of a base
            // class.
            EXPECT_EQ(made->getClassType(), c);
        }
        EXPECT_EQ(c->getVersion(), 0) << c->getName().toUtf8();
        // Each class of the module has to accept both calls, in this order, including those that
        // cannot make nodes.
        c->initStatics();
        c->clearStatics();
    }
    // A lower bound: it fails if the filter above matched too few classes or none, in which case
    // the loop would have checked nothing, and it still allows new classes to be added.
    EXPECT_GE(seen, 51u);
}

} // namespace
