/*
 * Applies an optional geo reference to an object's transformation, and reads NMEA sentences into
 * packages from which the one with the best fix is chosen. The reference is shared state under the
 * object's mutex; parsing and choosing keep none. Repeated parsing into one package collects its
 * sentences and keeps the highest GGA quality, which the choice between packages then compares.
 */
#include "host/model/GPSData.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

TZ_HOST_CLASS_DEFINE(Tz::GPSData, Tz::AttrContainer, "ViDir")

namespace Tz {

bool GPSData::calcTrafoOutFor(Kr_1_1::Mat4d<double>& m, const Object*) const
{
    std::lock_guard lock(mutex_);
    if (!reference_)
        return false;
    // The order of the factors matters: the project-to-outer matrix stands to the left of the
    // object's own.
    m = *reference_ * m;
    return true;
}

void GPSData::setReference(const Kr_1_1::Mat4d<double>& projectToOuter)
{
    std::lock_guard lock(mutex_);
    reference_ = projectToOuter;
}

void GPSData::clearReference()
{
    std::lock_guard lock(mutex_);
    reference_.reset();
}

namespace {

int hexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

std::vector<std::wstring> splitFields(const std::wstring& body)
{
    // Starting with one empty field makes n commas give n + 1 fields, so the caller may read field
    // 0 without a check. "GPGGA,,1" gives "GPGGA", "" and "1".
    std::vector<std::wstring> out(1);
    for (wchar_t c : body) {
        if (c == L',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

} // namespace

bool GPSDataManipulator::parseNMEA(const Kr_1_1::String& line, GPSDataPackage& package)
{
    std::wstring s = line.wstr();
    while (!s.empty() && std::iswspace(s.back()))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::iswspace(s[start]))
        ++start;
    s = s.substr(start);
    const size_t star = s.find(L'*');
    // The first star must be the third character from the end, which keeps both digit reads below
    // in range.
    if (s.size() < 2 || s[0] != L'$' || star == std::wstring::npos || star + 3 != s.size())
        return false;
    const int hi = hexDigit(s[star + 1]);
    const int lo = hexDigit(s[star + 2]);
    if (hi < 0 || lo < 0)
        return false;
    // For "$AB*03" the sum is 0x41 ^ 0x42 = 0x03 and matches, but the sentence is then refused
    // because its first field is not five characters long.
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) {
        if (s[i] > 0x7F)
            return false;
        sum ^= static_cast<unsigned>(s[i]);
    }
    if (sum != static_cast<unsigned>(hi * 16 + lo))
        return false;
    const std::vector<std::wstring> fields = splitFields(s.substr(1, star - 1));
    if (fields[0].size() != 5)
        return false;
    const std::wstring type = fields[0].substr(2);
    if (type == L"GGA") {
        int quality = 0;
        if (fields.size() > 6 && !fields[6].empty()) {
            for (wchar_t c : fields[6])
                if (c < L'0' || c > L'9')
                    return false;
            // Two digits at most, so std::stoi cannot overflow.
            if (fields[6].size() > 2)
                return false;
            quality = std::stoi(fields[6]);
        }
        package.ggaFixQuality = std::max(package.ggaFixQuality, quality);
    } else if (type != L"RMC") {
        return false;
    }
    package.sentences.push_back(Kr_1_1::String(s));
    return true;
}

GPSDataPackage GPSDataEvaluator::computeBestPackage(const std::list<GPSDataPackage>& packages)
{
    const GPSDataPackage* best = nullptr;
    // The >= lets a later package win a tie: qualities 1, 2, 2 give the third.
    for (const GPSDataPackage& p : packages)
        if (!best || p.ggaFixQuality >= best->ggaFixQuality)
            best = &p;
    return best ? *best : GPSDataPackage();
}

} // namespace Tz
