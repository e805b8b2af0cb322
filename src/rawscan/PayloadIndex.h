#pragma once
// The payload index of a scan: a JSON file in the scan folder or the scan archive that lists
// further files of the scan (pictures, reports, ...), each added as an object below the scan
// object.
#include "host/base/File.h"
#include "host/base/String.h"
#include "host/model/IOResult.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/ScannerParam.h"
#include "host/services/EvlogMessage.h"

#include <json/value.h>

#include <istream>
#include <memory>

namespace Tz {

// The schema resource the index is validated against (theModule(), type METADATA).
inline constexpr const wchar_t* PAYLOAD_INDEX_SCHEMA = L"QsxPayloadIndexJsonSchema";

// Reads the index that R 106 of the scanner parameters names (nothing for an empty name) and
// adds one object per listed file below the scan object (mode 48). 0; 45 for an index name
// that is no relative path inside the scan (absolute, a drive or UNC prefix, a ".."
// component); 182 when neither the scan nor the index exists; 18 when an archive has no such
// entry; 248 for an index that does not parse, is larger than 16 MiB or breaks the schema;
// 209 (a warning) when one or more files were not added: a path outside the scan (as for the
// name) or an object the scan refused. Only 209 lets the other files go on.
IOMessages::IOResult loadPayload(const Kr_1_1::String& scanPath, const ScannerParam& param, PtSetObject& scan);

// Opens the index: from the folder when the scan path is one, from the archive when it is a
// file of some size, else from the folder of the (empty) file. 182 when nothing is at the path.
int findPayloadIndex(const Kr_1_1::String& scanPath, const Kr_1_1::String& indexName,
                     std::unique_ptr<std::istream>& stream, bool& isArchive);
// From a folder: 45 for an unusable name, 182 when the file is missing, else 0 with the file's
// stream (a file that does not open shows as a parse failure later).
int getPayloadIndex(const Kr_1_1::Directory& folder, const Kr_1_1::String& indexName,
                    std::unique_ptr<std::istream>& stream);
// From an archive: 45 for an unusable name, 18 when the entry cannot be read.
int getPayloadIndex(const Kr_1_1::File& archive, const Kr_1_1::String& indexName, std::unique_ptr<std::istream>& stream);

// Parses and validates; 0, or 248 with "Invalid payload index." at log level 4 and the
// problem's description as the message.
int checkError(std::istream& stream, Json::Value& index);

// null -> empty, integers -> 64-bit (an unsigned one by its bit pattern), reals, strings,
// booleans, arrays -> lists, objects -> maps.
Evlog::Message makeLogMessage(const Json::Value& value);

// The object of one listed file. Archive: the archive's full path, the entry ('/' -> '\') as
// stream name. Folder: the scan folder's full path, '\' and the listed path.
Kr_1_1::SmartPtr<GenericBinaryObjectV2> createPayloadObject(const Kr_1_1::String& scanPath, const Kr_1_1::String& path,
                                                           const Kr_1_1::String& format,
                                                           const Kr_1_1::String& context, bool isArchive);

// Whether a listed path or index name stays inside the scan: not empty, not absolute, no
// drive or UNC prefix, no ".." component ('/' and '\' both separate).
bool isPayloadPathInside(const Kr_1_1::String& path);

} // namespace Tz
