/*
 * Adds the further files that a scan's JSON index lists as child objects below the scan.
 * loadPayload drives the work: findPayloadIndex decides between folder and archive and hands back
 * a stream, checkError parses and validates it, and createPayloadObject builds the object of one
 * listed file. The index name and the listed paths pass the same isPayloadPathInside test before
 * anything is opened or built for them. An error before the file loop ends the load with its code,
 * while a file that cannot be added is logged and the loop goes on.
 */
#include "rawscan/PayloadIndex.h"

#include "core/LibraryModule.h"
#include "core/Strings.h"

#include "host/base/File.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/services/Json.h"
#include "host/storage/ZipExtStream.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace Tz {

namespace {

constexpr uint32_t PAYLOAD_INDEX_NAME = 106;
constexpr int LOG_WARNING = 3;
constexpr int LOG_NOTICE = 4;
constexpr int RESULT_INVALID_PARAM = 45;
constexpr int RESULT_NOT_FOUND = 182;
constexpr int RESULT_STREAM = 18;
constexpr int RESULT_INVALID_INDEX = 248;
constexpr int RESULT_NOT_ADDED = 209;

const char* const SOURCE = "PayloadIndex";
const char* const NOT_FOUND = "QsxPayloadIndex refernced, but not found.";  // the host's text, as it is spelt
const char* const INVALID_NAME = "Invalid parameter: QsxPayloadIndex not a valid path.";

// The callers pass __LINE__ themselves, so the log points at the failing place. Both
// getPayloadIndex overloads log the same function name and the same invalid-name text; only the
// line tells them apart.
void logText(int level, const char* text, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

// A missing or non-string member becomes an empty string. For "path" this makes the entry fail
// isPayloadPathInside, so it ends up logged as not added.
Kr_1_1::String textMember(const Json::Value& file, const char* name)
{
    const Json::Value& v = file[name];
    return v.isString() ? Kr_1_1::String(v.asString()) : Kr_1_1::String();
}

// The created flag separates two failures: false when there was no object, as for a rejected path,
// true when the scan refused a finished one.
void logNotAdded(const Kr_1_1::String& path, const Kr_1_1::String& format, const Kr_1_1::String& context, bool created)
{
    Evlog::Message m = Evlog::Message::map();
    m.set("path", Evlog::Message::text(path.toUtf8()));
    m.set("format", Evlog::Message::text(format.toUtf8()));
    m.set("context", Evlog::Message::text(context.toUtf8()));
    m.set("objectCreated", Evlog::Message::boolean(created));
    Models::logCustomizedMsgOnline(LOG_WARNING, "Tz::loadPayload", "Could not add payload data to project tree.", m);
}

} // namespace

bool isPayloadPathInside(const Kr_1_1::String& path)
{
    const std::wstring& p = path.wstr();
    // The leading separator covers absolute paths and UNC prefixes alike. The colon in second
    // place catches "C:\a" and also the drive-relative "C:a".
    if (p.empty() || p[0] == L'/' || p[0] == L'\\' || (p.size() >= 2 && p[1] == L':'))
        return false;
    if (hasParentComponent(p))
        return false;
    // A path of only "." components names the scan's folder itself, not a file in it.
    bool names = false;
    size_t start = 0;
    // The <= lets a path that ends in a separator run one last, empty component: for "a/" start
    // reaches 2, the size, where substr is still valid and gives "". Empty and "." parts do not
    // count, so "./" stays false and "./a" is accepted.
    while (start <= p.size()) {
        const size_t end = p.find_first_of(L"/\\", start);
        const std::wstring part = p.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty() && part != L".")
            names = true;
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return names;
}

Evlog::Message makeLogMessage(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue: return Evlog::Message();
    case Json::intValue: return Evlog::Message::integer(value.asInt64());
    // The cast keeps the 64 bits, so a value above the signed range shows as negative:
    // 18446744073709551615 is logged as -1.
    case Json::uintValue: return Evlog::Message::integer(static_cast<int64_t>(value.asUInt64()));
    case Json::realValue: return Evlog::Message::real(value.asDouble());
    case Json::stringValue: return Evlog::Message::text(value.asString());
    case Json::booleanValue: return Evlog::Message::boolean(value.asBool());
    case Json::arrayValue: {
        Evlog::Message list = Evlog::Message::list();
        for (const Json::Value& v : value)
            list.append(makeLogMessage(v));
        return list;
    }
    case Json::objectValue: {
        Evlog::Message map = Evlog::Message::map();
        for (const std::string& name : value.getMemberNames())
            map.set(name, makeLogMessage(value[name]));
        return map;
    }
    }
    return Evlog::Message();
}

int checkError(std::istream& stream, Json::Value& index)
{
    JsonResult r = JSONReader::parseStream(stream, index);
    // Validation runs only on a document that parsed, so a parse failure keeps its own description
    // for the log message below.
    if (r)
        r = validateJson(index, Kr_1_1::String(PAYLOAD_INDEX_SCHEMA), theModule());
    if (r)
        return 0;
    Models::logCustomizedMsgOnline(LOG_NOTICE, "checkError", "Invalid payload index.", makeLogMessage(r.description));
    return RESULT_INVALID_INDEX;
}

int getPayloadIndex(const Kr_1_1::Directory& folder, const Kr_1_1::String& indexName, std::unique_ptr<std::istream>& stream)
{
    // The name is tested first, and fromString is reached only when it passes. A rejected name and
    // one that yields no File both leave the optional empty and so share one message and code.
    const std::optional<Kr_1_1::File> file =
        isPayloadPathInside(indexName) ? Kr_1_1::File::fromString(folder, indexName) : std::nullopt;
    if (!file) {
        logText(LOG_NOTICE, INVALID_NAME, __LINE__, "getPayloadIndex");
        return RESULT_INVALID_PARAM;
    }
    if (!file->exists()) {
        logText(LOG_NOTICE, NOT_FOUND, __LINE__, "getPayloadIndex");
        return RESULT_NOT_FOUND;
    }
    stream = std::make_unique<std::ifstream>(file->nativePath(), std::ios::in | std::ios::binary);
    return 0;
}

int getPayloadIndex(const Kr_1_1::File& archive, const Kr_1_1::String& indexName, std::unique_ptr<std::istream>& stream)
{
    if (!isPayloadPathInside(indexName)) {
        logText(LOG_NOTICE, INVALID_NAME, __LINE__, "getPayloadIndex");
        return RESULT_INVALID_PARAM;
    }
    auto entry = std::make_unique<ZipExtIStream>(archive.getPath(), indexName);
    if (!entry->isOpen()) {
        logText(LOG_NOTICE, "Could not read QsxPayloadIndex from archive.", __LINE__, "getPayloadIndex");
        return RESULT_STREAM;
    }
    // Handed over only once the entry is open; on the failures above the caller's pointer stays as
    // it was.
    stream = std::move(entry);
    return 0;
}

int findPayloadIndex(const Kr_1_1::String& scanPath, const Kr_1_1::String& indexName,
                     std::unique_ptr<std::istream>& stream, bool& isArchive)
{
    // Set before the first return, so that only an index opened from an archive leaves it true.
    isArchive = false;
    if (const auto dir = Kr_1_1::Directory::fromString(scanPath); dir && dir->isValid())
        return getPayloadIndex(*dir, indexName, stream);
    const std::optional<Kr_1_1::File> file = Kr_1_1::File::fromString(scanPath);
    if (!file || !file->exists()) {
        logText(LOG_NOTICE, NOT_FOUND, __LINE__, "findPayloadIndex");
        return RESULT_NOT_FOUND;
    }
    // The size decides the case: a file with content is read as the archive itself, an empty one
    // only points to the folder that holds the index.
    if (file->size() != 0) {
        const int r = getPayloadIndex(*file, indexName, stream);
        isArchive = r == 0;
        return r;
    }
    const std::optional<Kr_1_1::Directory> dir = file->getDirectory();
    if (!dir) {
        logText(LOG_NOTICE, NOT_FOUND, __LINE__, "findPayloadIndex");
        return RESULT_NOT_FOUND;
    }
    return getPayloadIndex(*dir, indexName, stream);
}

Kr_1_1::SmartPtr<GenericBinaryObjectV2> createPayloadObject(const Kr_1_1::String& scanPath, const Kr_1_1::String& path,
                                                           const Kr_1_1::String& format,
                                                           const Kr_1_1::String& context, bool isArchive)
{
    FileInfo info;
    const std::optional<Kr_1_1::File> scan = Kr_1_1::File::fromString(scanPath);
    const Kr_1_1::String full = scan ? scan->getPath() : scanPath;
    if (isArchive) {
        // An archive entry is addressed in two parts, the archive file here and the entry as
        // stream name. A listed "pics/a.jpg" becomes the stream name "pics\a.jpg", while
        // createFrom still gets the path as it was listed.
        info.stringPath = full;
        std::wstring name = path.wstr();
        std::replace(name.begin(), name.end(), L'/', L'\\');
        info.setStreamName(Kr_1_1::String(name));
    } else {
        info.stringPath = full + Kr_1_1::String(L"\\") + path;
    }
    return GenericBinaryObjectV2::createFrom(info, format, context, path, Kr_1_1::String(L""), false, isArchive);
}

IOMessages::IOResult loadPayload(const Kr_1_1::String& scanPath, const ScannerParam& param, PtSetObject& scan)
{
    const Kr_1_1::String name = attrStringValue(param.fieldAt(PAYLOAD_INDEX_NAME));
    if (name.isEmpty())
        return 0;
    std::unique_ptr<std::istream> stream;
    bool isArchive = false;
    // A zero result means that stream has been set, which the dereference below relies on.
    if (const int r = findPayloadIndex(scanPath, name, stream, isArchive))
        return r;
    Json::Value index;
    if (const int r = checkError(*stream, index))
        return r;
    // Once set to 209 it is not reset by later files: if the second of three is refused, the first
    // and third are still added and 209 is returned.
    int result = 0;
    for (const Json::Value& file : index["files"]) {
        const Kr_1_1::String path = textMember(file, "path");
        const Kr_1_1::String format = textMember(file, "format");
        const Kr_1_1::String context = textMember(file, "context");
        Kr_1_1::SmartPtr<GenericBinaryObjectV2> object;
        // For a rejected path the object stays null, so the test below reports it without calling
        // addChild.
        if (isPayloadPathInside(path))
            object = createPayloadObject(scanPath, path, format, context, isArchive);
        if (!object || !scan.addChild(Kr_1_1::SmartPtr<Object>(object.get()), Object::ADD_CHILD_48)) {
            logNotAdded(path, format, context, object != nullptr);
            result = RESULT_NOT_ADDED;
        }
    }
    return result;
}

} // namespace Tz
