// Element work of a save inside project storages: presence, copies and removals of single
// elements and of stream pairs (data elements base + "0" / "1" with their headers).
#include "scan/Scan2DataBase.h"

#include "host/model/PointSet.h"
#include "host/storage/StgFile.h"

#include <vector>

namespace Tz {

namespace {

Kr_1_1::String half(const Kr_1_1::String& base, const wchar_t* digit) { return base + Kr_1_1::String(digit); }

Kr_1_1::String header(const Kr_1_1::String& base, const wchar_t* digit)
{
    return base + Kr_1_1::String(digit) + PointSet::getDefaultStreamHeaderExtension();
}

// The six elements of a pair: data, headers, old headers.
std::vector<Kr_1_1::String> pairElements(const Kr_1_1::String& base)
{
    std::vector<Kr_1_1::String> all;
    for (const wchar_t* d : {L"0", L"1"})
        all.push_back(half(base, d));
    for (const wchar_t* d : {L"0", L"1"})
        all.push_back(header(base, d));
    // The old name is derived from the complete default header name, digit and extension included,
    // not from the base.
    for (const wchar_t* d : {L"0", L"1"})
        all.push_back(PointSet::getOldStreamHeaderName(header(base, d)));
    return all;
}

} // namespace

bool Scan2DataBase::streamAvailable(const Kr_1_1::String& file, const Kr_1_1::String& name)
{
    return StgFile::hasStreamDirect(file, name);
}

bool Scan2DataBase::streamCopy(const Kr_1_1::String& source, const Kr_1_1::String& target,
                               const Kr_1_1::String& name, unsigned mode)
{
    // The target's element goes before the copy, so if the copy then fails the target can end up
    // without one. Only the copy's result reaches the caller.
    if (StgFile::hasStreamDirect(target, name))
        StgFile::removeElementDirect(target, name);
    return StgFile::copyStreamsDirect(source, target, std::vector<Kr_1_1::String>{name}, mode) == 0;
}

bool Scan2DataBase::streamCopySafe(const Kr_1_1::String& source, const Kr_1_1::String& target,
                                   const Kr_1_1::String& name, unsigned mode)
{
    // An element missing in the source or already present in the target counts as success. Unlike
    // streamCopy this keeps the target's element, and true does not prove that the target has one.
    if (!StgFile::hasStreamDirect(source, name) || StgFile::hasStreamDirect(target, name))
        return true;
    return StgFile::copyStreamsDirect(source, target, std::vector<Kr_1_1::String>{name}, mode) == 0;
}

bool Scan2DataBase::streamRemove(const Kr_1_1::String& file, const Kr_1_1::String& name)
{
    return StgFile::removeElementDirect(file, name) == 0;
}

bool Scan2DataBase::streamsAvailable(const Kr_1_1::String& file, const Kr_1_1::String& base)
{
    // Each half needs a header under one of two names, the data name plus ".h" or plus the default
    // extension. The halves are judged separately, so half 0 may use one form and half 1 the
    // other.
    for (const wchar_t* d : {L"0", L"1"})
        if (!StgFile::hasStreamDirect(file, half(base, d) + Kr_1_1::String(L".h")) &&
            !StgFile::hasStreamDirect(file, header(base, d)))
            return false;
    // Headers alone are not enough: both data elements must exist too.
    for (const wchar_t* d : {L"0", L"1"})
        if (!StgFile::hasStreamDirect(file, half(base, d)))
            return false;
    return true;
}

bool Scan2DataBase::streamsCopy(const Kr_1_1::String& source, const Kr_1_1::String& target,
                                const Kr_1_1::String& base, unsigned mode)
{
    const std::vector<Kr_1_1::String> data{half(base, L"0"), half(base, L"1")};
    const std::vector<Kr_1_1::String> headers{header(base, L"0"), header(base, L"1")};
    const std::vector<Kr_1_1::String> oldHeaders{PointSet::getOldStreamHeaderName(headers[0]),
                                                 PointSet::getOldStreamHeaderName(headers[1])};
    // All six names are cleared in the target before the first copy. Otherwise a source with only
    // old headers would leave the target's former default headers standing beside the new data.
    for (const auto* set : {&data, &headers, &oldHeaders})
        for (const Kr_1_1::String& n : *set)
            if (StgFile::hasStreamDirect(target, n))
                StgFile::removeElementDirect(target, n);
    const int d = StgFile::copyStreamsDirect(source, target, data, mode);
    const int h = StgFile::copyStreamsDirect(source, target, headers, mode);
    const int o = StgFile::copyStreamsDirect(source, target, oldHeaders, mode);
    // Both data elements are required, but one header set is enough, since a source may hold its
    // headers under one naming only. With d = 0, h failing and o = 0 the copy still succeeds.
    return d == 0 && (h == 0 || o == 0);
}

// Every one of the six elements that exists goes; false when one of them stays.
bool Scan2DataBase::streamsRemove(const Kr_1_1::String& file, const Kr_1_1::String& base)
{
    // A failure is only noted and the loop goes on, so one stuck header does not keep the other
    // elements from being removed. Absent elements are no failure, and a pair that is already gone
    // gives true.
    bool ok = true;
    for (const Kr_1_1::String& n : pairElements(base))
        if (StgFile::hasStreamDirect(file, n) && StgFile::removeElementDirect(file, n) != 0)
            ok = false;
    return ok;
}

} // namespace Tz
