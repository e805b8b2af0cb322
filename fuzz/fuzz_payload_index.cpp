// The payload index: checkError on the bytes, then the path check of every listed file.
//
// Checked: checkError gives 0 or 248, and 0 exactly for a document that the schema accepts
// (a hand-written reading of it: an object with a string "_version" and an array "files" of
// objects with string "path", "format" and "context"); a path that passes the check names a
// file inside the scan folder, and its payload object is made below the folder.
#include "FuzzTarget.h"

#include "rawscan/PayloadIndex.h"

#include "host/base/File.h"
#include "host/model/Models.h"
#include "host/services/Json.h"

#include <sstream>

namespace {

bool isString(const Json::Value& o, const char* name) { return o.isObject() && o.isMember(name) && o[name].isString(); }

bool schemaAccepts(const Json::Value& v)
{
    if (!v.isObject() || !isString(v, "_version") || !v.isMember("files") || !v["files"].isArray())
        return false;
    for (const Json::Value& f : v["files"])
        if (!isString(f, "path") || !isString(f, "format") || !isString(f, "context"))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    Json::Value index;
    const int r = Tz::checkError(in, index);
    KELVO_FUZZ_CHECK(r == 0 || r == 248);
    // Whether the bytes parse at all, independently of the schema.
    Json::Value parsed;
    std::istringstream again(bytes);
    const bool parses = Tz::JSONReader::parseStream(again, parsed).code == 0;
    KELVO_FUZZ_CHECK((r == 0) == (parses && schemaAccepts(parsed)));
    if (r != 0) {
        host::clearLog();
        return 0;
    }
    const Kr_1_1::String folder(L"/scans/scan one");
    const auto dir = Kr_1_1::Directory::fromString(folder);
    for (const Json::Value& f : index["files"]) {
        const Kr_1_1::String path(f["path"].asString());
        if (!Tz::isPayloadPathInside(path))
            continue;
        const auto file = Kr_1_1::File::fromString(*dir, path);
        if (file)
            KELVO_FUZZ_CHECK(file->getPath().wstr().rfind(folder.wstr() + L"/", 0) == 0);
        const auto object = Tz::createPayloadObject(folder, path, Kr_1_1::String(L"f"), Kr_1_1::String(L"c"), false);
        KELVO_FUZZ_CHECK(object && object->getFileInfo().stringPath.wstr().rfind(folder.wstr() + L"\\", 0) == 0);
    }
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    for (const auto& input : seeds.inputs())
        seeds.add(input.filename().string(), kelvo::fuzz::SeedWriter::read(input));
    seeds.add("nested", R"({"_version": "1", "files": [{"path": "a/b/../c", "format": "x", "context": "y",
        "extra": {"deep": [1, 2.5, true, null, "é"]}}]})");
}
