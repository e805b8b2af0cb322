/*
 * Builds the element paths of stored scan streams by appending to a folder name: stream name, half
 * digit, then header extension, the longer forms being made from the shorter ones. It also keeps
 * one process-wide serial number, which is read and replaced under a mutex.
 */
#include "scan/streams/StoredStreamNames.h"

#include "host/storage/ModelStrings.h"

#include <mutex>

namespace Tz {

namespace {

struct SerialSetting {
    std::mutex mutex;
    Kr_1_1::String serial{L""};
};

SerialSetting& serialSetting()
{
    // Constructed on the first call, which C++ makes thread-safe, so no set-up step has to run
    // before the setting is used.
    static SerialSetting s;
    return s;
}

} // namespace

Kr_1_1::String StoredStreamNames::scanFolder()
{
    Kr_1_1::String folder = ModelStrings::key(1);
    folder += L"\\1";
    return folder;
}

Kr_1_1::String StoredStreamNames::streamName(Stream stream) { return ModelStrings::key(static_cast<int>(stream)); }

Kr_1_1::String StoredStreamNames::elementName(const Kr_1_1::String& name, int half)
{
    // A null name counts as empty: null with half 1 gives "1".
    Kr_1_1::String e(name.isNull() ? Kr_1_1::String(L"") : name);
    e += half;
    return e;
}

Kr_1_1::String StoredStreamNames::element(Stream stream, int half)
{
    Kr_1_1::String e = scanFolder();
    e += L"\\";
    e += elementName(streamName(stream), half);
    return e;
}

Kr_1_1::String StoredStreamNames::headerElement(Stream stream, int half)
{
    Kr_1_1::String e = element(stream, half);
    e += getDefaultStreamHeaderExtension();
    return e;
}

Kr_1_1::String StoredStreamNames::headerElement(const Kr_1_1::String& base, const Kr_1_1::String& name, int half)
{
    Kr_1_1::String e(base.isNull() ? Kr_1_1::String(L"") : base);
    e += L"\\";
    e += elementName(name, half);
    e += getDefaultStreamHeaderExtension();
    return e;
}

Kr_1_1::String StoredStreamSettings::rowShift3SerialNumber()
{
    SerialSetting& s = serialSetting();
    std::lock_guard lock(s.mutex);
    // The caller's copy is made before the guard releases the mutex.
    return s.serial;
}

void StoredStreamSettings::setRowShift3SerialNumber(const Kr_1_1::String& serial)
{
    SerialSetting& s = serialSetting();
    std::lock_guard lock(s.mutex);
    s.serial = serial.isNull() ? Kr_1_1::String(L"") : serial;
}

} // namespace Tz
