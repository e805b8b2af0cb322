#pragma once
// The host's point-set factory: point-set classes registered under a key with a creator.
// Models::getPointSetFactory() gives the one in use (null when the host has none).
#include "host/base/BaseNode.h"
#include "host/base/String.h"

#include <mutex>
#include <vector>

namespace Tz {

struct FileInfo;
class PointSet;

class PointSetFactory : public Kr_1_1::BaseNode {
public:
    // Returns a new point set holding one reference, which the factory takes over; null
    // when it cannot make one.
    using Creator = PointSet* (*)();

    PointSetFactory() = default;

    // A second registration of a key replaces the first.
    void registerType(const Kr_1_1::String& key, Creator creator, const Kr_1_1::String& description);
    // False when the key is not registered.
    bool unregisterType(const Kr_1_1::String& key);
    bool hasType(const Kr_1_1::String& key) const;
    Creator getCreator(const Kr_1_1::String& key) const;
    Kr_1_1::String getDescription(const Kr_1_1::String& key) const;
    std::vector<Kr_1_1::String> keys() const;

    // A new point set of that key's class; null for an unknown key or a failing creator.
    Kr_1_1::SmartPtr<PointSet> create(const Kr_1_1::String& key) const;
    // Builds a point set through the key's creator and loads it from the storage the file
    // info names; null when either fails (any result but 0 fails, and is logged). An empty
    // key means the last registered type; "PointSet" without a registration is the host's
    // own point set.
    Kr_1_1::SmartPtr<PointSet> readPointSet(const Kr_1_1::String& key, FileInfo& path) const;
    // The same with the key the stored point set names: the first keyword of its
    // "PointSetInfo" element ("PointSet" is the host's own point set, which needs no
    // registration). Null when the element cannot be read or names no known key.
    Kr_1_1::SmartPtr<PointSet> readPointSet(FileInfo& path) const;
    Kr_1_1::SmartPtr<PointSet> readPointSet(const Kr_1_1::String& storagePath) const;

private:
    struct Type {
        Kr_1_1::String key;
        Creator creator;
        Kr_1_1::String description;
    };
    mutable std::mutex mutex_;
    std::vector<Type> types_;
};

} // namespace Tz
