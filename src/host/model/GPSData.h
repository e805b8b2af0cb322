#pragma once
// The GPS field of a scan object: where the scan sits on the earth. The host computes the
// outer (geo-referenced) transformation of an object from it.
#include "host/base/Mat4d.h"
#include "host/model/AttrContainer.h"

#include <list>
#include <mutex>
#include <optional>

namespace Tz {

class Object;

class GPSData : public AttrContainer {
public:
    TZ_HOST_CLASS();
    GPSData() = default;

    // The transformation of `object` in the outer frame, given its transformation m; false
    // (m unchanged) while no geo reference is known.
    bool calcTrafoOutFor(Kr_1_1::Mat4d<double>& m, const Object* object) const;

    // The geo reference (outer frame of the project frame); unset by default.
    void setReference(const Kr_1_1::Mat4d<double>& projectToOuter);
    void clearReference();

private:
    mutable std::mutex mutex_;
    std::optional<Kr_1_1::Mat4d<double>> reference_;
};

// One GPS reading: the NMEA sentences that make it and the fix quality of its GGA sentence.
struct GPSDataPackage {
    std::list<Kr_1_1::String> sentences;
    int ggaFixQuality = -1;  // -1: no GGA sentence
    void clear()
    {
        sentences.clear();
        ggaFixQuality = -1;
    }
};

class GPSDataManipulator {
public:
    // A GGA or RMC sentence ("$" + talker + type, fields, "*" + two hex digits of the XOR of
    // every character between "$" and "*"; surrounding blanks and line ends are ignored)
    // is appended to the package, a GGA sentence also setting its fix quality (field 6; empty
    // is 0). False, the package unchanged, for anything else.
    static bool parseNMEA(const Kr_1_1::String& line, GPSDataPackage& package);
};

class GPSDataEvaluator {
public:
    // The package of the highest GGA fix quality, the last one on a tie; an empty package for
    // an empty list.
    static GPSDataPackage computeBestPackage(const std::list<GPSDataPackage>& packages);
};

} // namespace Tz
