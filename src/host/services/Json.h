#pragma once
// The host's JSON reader and its JSON Schema validator (a subset of draft 2019-09).
#include "host/base/Module.h"
#include "host/base/String.h"

#include <json/value.h>

#include <cstdint>
#include <istream>

namespace Tz {

// code 0 or 248; on 248 the description says what went wrong ("message", and for a schema
// violation "keyword", "instancePath" and "schemaPath").
struct JsonResult {
    int code = 0;
    Json::Value description;
    explicit operator bool() const noexcept { return code == 0; }
};

class JSONReader {
public:
    // Every document read from outside is bounded: a stream holding more than this many bytes
    // is refused before parsing.
    static constexpr uint64_t MAX_DOCUMENT_BYTES = 16u << 20;

    // Strict JSON (one root value, no comments, no trailing text) without duplicate member
    // names, nested at most 1000 levels. Fault point "json.parse".
    static JsonResult parseStream(std::istream& is, Json::Value& value);
};

// Validates value against the JSON schema that module holds as resource (type "METADATA",
// the name compared ignoring case). Supported: the annotations $schema, $id, $comment, title
// and description; type, required, properties, patternProperties (ECMAScript regex, searched
// anywhere in the name), additionalProperties, items (one schema), enum and const (JSON
// equality: 1 equals 1.0, no number equals a boolean); true and false as schemas. Any other
// keyword, a missing resource or one that does not parse is a schema error (248). The first
// violation is reported.
JsonResult validateJson(const Json::Value& value, const Kr_1_1::String& resourceName, const Kr_1_1::Module& module);
// The same against a schema given as a value.
JsonResult validateJsonWithSchema(const Json::Value& value, const Json::Value& schema);

// The resource type of JSON schemas.
inline const wchar_t* const JSON_SCHEMA_RESOURCE_TYPE = L"METADATA";

} // namespace Tz
