/*
 * Turns numbers into the host's fixed texts and derives the header names of streams. A model
 * string is first looked up in a switch and falls back to prefix plus number, while the attribute,
 * object and field texts are built from prefix and number directly.
 */
#include "host/storage/ModelStrings.h"

#include <string>

namespace Tz {

namespace {

// Null means that the number has no name of its own, so key() must test for it. 42 and 51 are
// separate names, not aliases.
const wchar_t* namedModelString(int n)
{
    switch (n) {
    case 0: return L"Root";
    case 1: return L"Scans";
    case 7: return L"Pictures";
    case 17: return L"AngularCalib";
    case 19: return L"DistCalib";
    case 20: return L"Dist";
    case 21: return L"Color";
    case 22: return L"Grey";
    case 23: return L"Normal";
    case 31: return L"RowAngles";
    case 33: return L"DataStream";
    case 37: return L"ScanParam";
    case 42: return L"RefPicture";
    case 47: return L"Messages";
    case 50: return L"ScanLog";
    case 51: return L"ReferencePicture";
    case 52: return L"Signature";
    case 56: return L"RosBridge";
    case 57: return L"HashList";
    case 60: return L"LiveTrajectory";
    case 61: return L"SequenceId";
    case 62: return L"PreviousHashLists";
    default: return nullptr;
    }
}

Kr_1_1::String numbered(const wchar_t* prefix, int n)
{
    return Kr_1_1::String(std::wstring(prefix) + std::to_wstring(n));
}

} // namespace

Kr_1_1::String ModelStrings::key(int n)
{
    // key(1) gives "Scans"; key(2) has no case and gives "ModelString2".
    if (const wchar_t* s = namedModelString(n))
        return Kr_1_1::String(s);
    return numbered(L"ModelString", n);
}

Kr_1_1::String AttrStrings::key(int n)
{
    return numbered(L"AttrString", n);
}

Kr_1_1::String ObjNames::key(int n)
{
    return numbered(L"ObjName", n);
}

Kr_1_1::String AttrNames::key(int n)
{
    return numbered(L"AttrName", n);
}

Kr_1_1::String FieldNames::key(int n)
{
    return numbered(L"FieldName", n);
}

Kr_1_1::String getDefaultStreamHeaderExtension()
{
    return Kr_1_1::String(L".hdr");
}

Kr_1_1::String getOldStreamHeaderName(const Kr_1_1::String& headerName)
{
    static const std::wstring ext = L".hdr";
    const std::wstring& s = headerName.wstr();
    // The match is case-sensitive and at the end only: "a.hdr" becomes "a.h", "a.HDR" stays as it
    // is.
    if (!s.ends_with(ext))
        return headerName;
    return Kr_1_1::String(s.substr(0, s.size() - ext.size()) + L".h");
}

} // namespace Tz
