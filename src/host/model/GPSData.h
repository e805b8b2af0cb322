#pragma once
// The GPS field of a scan object: where the scan sits on the earth. The host computes the
// outer (geo-referenced) transformation of an object from it.
#include "host/base/Mat4d.h"
#include "host/model/AttrContainer.h"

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

} // namespace Tz
