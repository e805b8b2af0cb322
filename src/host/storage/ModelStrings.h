#pragma once
// The host's fixed text tables: the model strings that name storage folders and elements,
// the numbered attribute and object texts, and the stream header names.
#include "host/base/String.h"

namespace Tz {

// Element and folder names of a project: one component each, no blanks. Numbers without
// a name of their own give "ModelString<n>".
struct ModelStrings {
    static Kr_1_1::String key(int n);
};

// "AttrString<n>", "ObjName<n>", "AttrName<n>", "FieldName<n>". The host reacts to these by number.
struct AttrStrings {
    static Kr_1_1::String key(int n);
};
struct ObjNames {
    static Kr_1_1::String key(int n);
};
struct AttrNames {
    static Kr_1_1::String key(int n);
};
// "FieldName<n>": names of the fields the host keeps on objects (0: the GPS data).
struct FieldNames {
    static Kr_1_1::String key(int n);
};

// ".hdr": a stream's header element is the stream's name followed by this.
Kr_1_1::String getDefaultStreamHeaderExtension();
// The header name older projects used: a trailing ".hdr" becomes ".h". Other names are
// returned unchanged.
Kr_1_1::String getOldStreamHeaderName(const Kr_1_1::String& headerName);

} // namespace Tz
