// The payload index: finding it in a folder or an archive, validating it against the schema
// resource, and the objects made of its files.
#include "rawscan/PayloadIndex.h"

#include "core/LibraryModule.h"
#include "support/RawFolderBuilder.h"
#include "support/TempFolder.h"

#include "host/platform/Faults.h"
#include "host/services/Json.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace Tz;
using host::testkit::LogCapture;
using kelvo::test::RawFolderBuilder;
using kelvo::test::TempFolder;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;

namespace {

const std::filesystem::path DATA = std::filesystem::path(KELVO_SOURCE_DIR) / "tests/rawscan/data";

// Reads the bytes unchanged, without newline conversion. A file that cannot be opened gives an
// empty string, which the table below would take for a row without an index, so a misspelt name
// shows up as a wrong result code.
std::string fixture(const std::string& name)
{
    std::ifstream in(DATA / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scanner record whose one added entry names the index. With an empty name the load answers 0
// and adds nothing, even when an index file is there.
SmartPtr<ScannerParam> withIndex(const char* name)
{
    return host::scanner::RecordBuilder::v6().set(-1, 106, name).build();
}

// The files below the scan object.
std::vector<SmartPtr<GenericBinaryObjectV2>> payloads(const PtSetObject& scan)
{
    // Looks at direct children alone and keeps their order, so the first element is the first file
    // that was added.
    std::vector<SmartPtr<GenericBinaryObjectV2>> out;
    for (const auto& c : scan.getChildList())
        if (auto* p = dynamic_cast<GenericBinaryObjectV2*>(c.get()))
            out.emplace_back(p);
    return out;
}

// `zip` of the folder's content into file, at level 0 (stored) to 9.
void zipFolder(const std::filesystem::path& folder, const std::filesystem::path& file, int level)
{
    // Changing into the folder first makes the entry names relative to it, which is how the index
    // lists them. The target has to lie outside the folder, or the archive would be packed into
    // itself. The zip program must be installed.
    const std::string cmd = "cd '" + folder.string() + "' && zip -q -r -X -" + std::to_string(level) + " '" +
                            file.string() + "' .";
    // ASSERT leaves this function but not the calling test, which then goes on without an archive.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

} // namespace

TEST(PayloadIndex, LoadsFromFoldersArchivesAndFiles)
{
    struct Row {
        const char* name;
        // A row without an index differs from one with a broken index: the first answers 182 in a
        // folder or 18 in an archive, the second 248.
        std::string index;  // the Index entry; empty: none
        const char* indexName = "Index";
        enum Form { FOLDER, ARCHIVE, EMPTY_FILE, MISSING } form = FOLDER;
        int code = 0;
        size_t objects = 0;
        // Null asserts that the load logs nothing at all, not just that no text is expected.
        const char* log = nullptr;
    };
    // The index name is checked before anything is opened, so a name with ".." or an absolute one
    // answers 45 although an index was written. In the 20 MiB row the padding is 20 << 20 =
    // 20971520 spaces, whitespace that JSON permits, so it is the size that gets it refused. 209
    // is a partial result: the files that could be added are there.
    const Row rows[] = {
        {"no index name", fixture("valid_two_files.json"), "", Row::FOLDER, 0, 0},
        {"two files", fixture("valid_two_files.json"), "Index", Row::FOLDER, 0, 2},
        {"no files", fixture("valid_no_files.json"), "Index", Row::FOLDER, 0, 0},
        {"extra keys", fixture("valid_extra_keys.json"), "Index", Row::FOLDER, 0, 1},
        {"no _version", fixture("invalid_no_version.json"), "Index", Row::FOLDER, 248, 0, "Invalid payload index."},
        {"_version 1", fixture("invalid_version_number.json"), "Index", Row::FOLDER, 248, 0, "Invalid payload index."},
        {"no context", fixture("invalid_no_context.json"), "Index", Row::FOLDER, 248, 0, "Invalid payload index."},
        {"not JSON", "{\"files\": [", "Index", Row::FOLDER, 248, 0, "Invalid payload index."},
        {"20 MiB", "{\"_version\": \"1\", \"files\": []" + std::string(20u << 20, ' ') + "}", "Index", Row::FOLDER, 248,
         0, "Invalid payload index."},
        {"index missing", "", "Index", Row::FOLDER, 182, 0, "QsxPayloadIndex refernced, but not found."},
        {"no scan at the path", fixture("valid_two_files.json"), "Index", Row::MISSING, 182, 0,
         "QsxPayloadIndex refernced, but not found."},
        {"index name with ..", fixture("valid_two_files.json"), "..\\Index", Row::FOLDER, 45, 0,
         "Invalid parameter: QsxPayloadIndex not a valid path."},
        {"absolute index name", fixture("valid_two_files.json"), "/etc/Index", Row::ARCHIVE, 45, 0,
         "Invalid parameter: QsxPayloadIndex not a valid path."},
        {"archive", fixture("valid_two_files.json"), "Index", Row::ARCHIVE, 0, 2},
        {"archive without index", "", "Index", Row::ARCHIVE, 18, 0, "Could not read QsxPayloadIndex from archive."},
        {"zero-size file", fixture("valid_two_files.json"), "Index", Row::EMPTY_FILE, 0, 2},
        {"paths outside the scan", fixture("valid_paths_outside.json"), "Index", Row::FOLDER, 209, 1,
         "Could not add payload data to project tree."},
    };
    for (const Row& r : rows) {
        // Each row builds its scan in a folder of its own, so an index or archive of an earlier
        // row cannot be found by a later one.
        TempFolder tmp;
        RawFolderBuilder b(tmp.path() / "scan");
        b.entry(L"Pictures\\Cam 1.jpg", "jpeg").entry(L"Reports\\report.txt", "text");
        if (!r.index.empty())
            b.writeIndex(r.index);
        String scanPath = b.str();
        if (r.form == Row::ARCHIVE) {
            zipFolder(b.path(), tmp.path() / "scan.zip", 6);
            scanPath = String((tmp.path() / "scan.zip").string());
        } else if (r.form == Row::EMPTY_FILE) {
            // Leaves a file of zero bytes. A scan path naming such a file makes the load look for
            // the index in the folder around it, so the row gives the same two objects as the
            // plain folder.
            std::ofstream(b.path() / "scan.qsx").flush();
            scanPath = String((b.path() / "scan.qsx").string());
        } else if (r.form == Row::MISSING) {
            scanPath = String((tmp.path() / "gone").string());
        }
        PtSetObject scan;
        LogCapture log;
        // The code and the number of objects are checked separately because they are independent:
        // 209 comes with one object added.
        EXPECT_EQ(loadPayload(scanPath, *withIndex(r.indexName), scan), r.code) << r.name;
        EXPECT_EQ(payloads(scan).size(), r.objects) << r.name;
        if (r.log) {
            const auto rec = log.find(String(r.log));
            ASSERT_TRUE(rec) << r.name;
            // An invalid index is logged with a structured message describing the violation, hence
            // the further checks for this code.
            if (r.code == 248) {
                EXPECT_EQ(rec->level, 4) << r.name;
                ASSERT_NE(rec->message, nullptr) << r.name;
                EXPECT_EQ(rec->message->kind(), Evlog::Message::Kind::Map) << r.name;
            }
        } else {
            EXPECT_TRUE(log.records().empty()) << r.name;
        }
    }
}

TEST(PayloadIndex, ObjectsNameTheirFiles)
{
    TempFolder tmp;
    RawFolderBuilder b(tmp.path() / "scan");
    b.entry(L"Pictures\\Cam1\\img.jpg", "jpeg").writeIndex(fixture("valid_extra_keys.json"));
    // Folder: the full path, '\' and the listed text.
    {
        // Loading adds to the children already there, so each load in this test gets a scan object
        // of its own.
        PtSetObject scan;
        ASSERT_EQ(loadPayload(b.str(), *withIndex("Index"), scan), 0);
        const auto p = payloads(scan);
        ASSERT_EQ(p.size(), 1u);
        // The listed text is appended as it stands; the separators of the folder's own path are
        // not converted.
        EXPECT_EQ(p[0]->getFileInfo().stringPath, b.str() + String(L"\\Pictures\\Cam1\\img.jpg"));
        EXPECT_FALSE(p[0]->isInArchive());
        EXPECT_EQ(p[0]->getFormat(), String(L"jpg"));
        EXPECT_EQ(p[0]->getContext(), String(L"Camera"));
    }
    // Archive: the archive and the entry with '\'.
    b.writeIndex(R"({"_version": "1", "files": [{"path": "Pictures/Cam1/img.jpg", "format": "jpg", "context": "C"}]})");
    // Packed after the index has been rewritten, since the archive holds a copy and later changes
    // to the folder do not reach it.
    zipFolder(b.path(), tmp.path() / "s.zip", 0);
    PtSetObject scan;
    const String zip((tmp.path() / "s.zip").string());
    ASSERT_EQ(loadPayload(zip, *withIndex("Index"), scan), 0);
    const auto p = payloads(scan);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]->getFileInfo().stringPath, zip);
    // The index lists "Pictures/Cam1/img.jpg"; for an archive entry each '/' becomes '\', while
    // the path of the archive itself is kept apart in stringPath.
    EXPECT_EQ(p[0]->getFileInfo().streamName, String(L"Pictures\\Cam1\\img.jpg"));
    EXPECT_TRUE(p[0]->isInArchive());
    // A UTF-8 path round-trips.
    const std::string utf8 = "Bilder/Straße é 東京.txt";
    b.writeIndex(fixture("valid_unicode_path.json"));
    PtSetObject other;
    // The listed file is not created in this test and the load still answers 0: a file need not
    // exist for its object to be made.
    ASSERT_EQ(loadPayload(b.str(), *withIndex("Index"), other), 0);
    ASSERT_EQ(payloads(other).size(), 1u);
    EXPECT_EQ(payloads(other)[0]->getPath().toUtf8(), utf8);
}

TEST(PayloadIndex, RefusedAndOutsideFilesAreLoggedAndTheRestAdded)
{
    TempFolder tmp;
    RawFolderBuilder b(tmp.path());
    b.writeIndex(fixture("valid_two_files.json"));
    PtSetObject scan;
    LogCapture log;
    {
        // With {0, 1} the first add fails and the second succeeds, which is why the report is the
        // one that remains. The scope ends before the next load, which must run without the fault.
        host::testkit::FaultScope fault("object.addChild", {0, 1});
        EXPECT_EQ(loadPayload(b.str(), *withIndex("Index"), scan), 209);
    }
    ASSERT_EQ(payloads(scan).size(), 1u);
    EXPECT_EQ(payloads(scan)[0]->getPath(), String(L"Reports/report.txt"));
    const auto rec = log.find(String(L"Could not add payload data to project tree."));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->level, 3);
    EXPECT_EQ(rec->function, String(L"Tz::loadPayload"));
    ASSERT_NE(rec->message, nullptr);
    // objectCreated is true because the object had been made and only adding it failed. For a path
    // outside the scan it is false, which is how the two causes are told apart in the log.
    EXPECT_EQ(rec->message->toCompactJson(),
              R"({"context":"Camera","format":"jpg","objectCreated":true,"path":"Pictures/Cam 1.jpg"})");

    // Paths outside the scan are never made into objects.
    b.writeIndex(fixture("valid_paths_outside.json"));
    PtSetObject other;
    log.clear();
    EXPECT_EQ(loadPayload(b.str(), *withIndex("Index"), other), 209);
    ASSERT_EQ(payloads(other).size(), 1u);
    int refused = 0;
    // Counts just the records that say no object was made. Records without a message or without
    // that key are passed over.
    for (const auto& r : log.records())
        if (r.message && r.message->find("objectCreated") && !r.message->find("objectCreated")->asBool())
            ++refused;
    EXPECT_EQ(refused, 3);
    // A path is refused if it is empty, starts at a root, drive or server, or climbs above the
    // scan at some point: "a/../../b" goes down one level and up two.
    for (const char* bad : {"../../etc/passwd", "/abs", "C:\\x", "a/../../b", "\\\\server\\share", ""})
        EXPECT_FALSE(isPayloadPathInside(String(bad))) << bad;
    // Dots count as a step up when they are a whole path component; in "b..c" and "..a" they are
    // part of a name.
    for (const char* good : {"a", "Pictures/Cam 1.jpg", "a\\b..c", "..a/b"})
        EXPECT_TRUE(isPayloadPathInside(String(good))) << good;
}

// Two independent judgements are compared over the same documents: the script's, made with the
// library's own schema file, and checkError's. The script writes the documents into the output
// folder and prints a name and a verdict for each.
TEST(PayloadIndex, CheckErrorAgreesWithTheReferenceValidator)
{
    TempFolder out;
    const std::string cmd = "python3 '" + (std::filesystem::path(KELVO_SOURCE_DIR) / "tests/rawscan/payload_schema_check.py").string() +
                            "' '" + (std::filesystem::path(KELVO_SOURCE_DIR) / "src/resources/QsxPayloadIndexJsonSchema.json").string() +
                            "' '" + DATA.string() + "' '" + out.path().string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The widths in the format are one less than the arrays, 63 for 64 and 15 for 16, leaving room
    // for the terminating zero. Names must not contain spaces, as %s stops at the first.
    char name[64], verdict[16];
    int seen = 0;
    while (std::fscanf(p, "%63s %15s", name, verdict) == 2) {
        std::ifstream in(out.path() / name, std::ios::binary);
        Json::Value v;
        EXPECT_EQ(checkError(in, v) == 0, std::string(verdict) == "valid") << name;
        ++seen;
    }
    // The exit status is available only once the process has ended, so this follows the loop that
    // reads all its output.
    ASSERT_EQ(::pclose(p), 0) << "the reference validator disagrees with a fixture, or is missing";
    // Without the count, a script that printed nothing would pass, because the loop above would
    // simply not run.
    EXPECT_EQ(seen, 20);
    // The fixtures themselves.
    for (const auto& e : std::filesystem::directory_iterator(DATA)) {
        std::ifstream in(e.path(), std::ios::binary);
        Json::Value v;
        // The file name is the expectation: a fixture added to this folder must begin with
        // "valid_" exactly if it conforms to the schema.
        EXPECT_EQ(checkError(in, v) == 0, e.path().filename().string().starts_with("valid_")) << e.path();
    }
    // The first violation, described.
    std::istringstream noContext(fixture("invalid_no_context.json"));
    Json::Value v;
    LogCapture log;
    EXPECT_EQ(checkError(noContext, v), 248);
    const auto rec = log.find(String(L"Invalid payload index."));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->function, String(L"checkError"));
    EXPECT_EQ(rec->message->find("keyword")->asString(), "required");
    // A JSON Pointer to the offending object: the first element of the files array, counted from
    // 0.
    EXPECT_EQ(rec->message->find("instancePath")->asString(), "/files/0");
    // A duplicate key.
    std::istringstream duplicate(R"({"_version": "1", "_version": "2", "files": []})");
    // Repeating a key within an object is refused with the same code as a violation of the schema.
    EXPECT_EQ(checkError(duplicate, v), 248);
    // The schema is the library's resource.
    EXPECT_NE(theModule().findResource(String(L"METADATA"), String(L"QsxPayloadIndexJsonSchema")), nullptr);
}

TEST(PayloadIndex, LogMessagesOfEachJsonType)
{
    Json::Value doc;
    std::istringstream in(R"({"n": null, "i": -3, "u": 18446744073709551615, "r": 0.25, "s": "é", "b": false,
                              "a": [1, "x"], "o": {"k": true}})");
    ASSERT_EQ(JSONReader::parseStream(in, doc).code, 0);
    const Evlog::Message m = makeLogMessage(doc);
    EXPECT_TRUE(m.find("n")->isNull());
    EXPECT_EQ(m.find("i")->asInt(), -3);
    // 18446744073709551615 is 2^64 - 1. Integers in a message are signed 64-bit, so the same bits
    // read back as -1 and the value is not clamped.
    EXPECT_EQ(m.find("u")->asInt(), -1);
    EXPECT_EQ(m.find("r")->asDouble(), 0.25);
    EXPECT_EQ(m.find("s")->asString(), "é");
    // The kind is checked because the value false alone would not show that a Bool was stored.
    EXPECT_EQ(m.find("b")->kind(), Evlog::Message::Kind::Bool);
    // Elements of different types are kept side by side, and the nested object below shows that
    // the conversion goes down into containers.
    EXPECT_EQ(m.find("a")->items().size(), 2u);
    EXPECT_TRUE(m.find("o")->find("k")->asBool());
}
