#pragma once
// A thread-safe list of node references, kept in insertion order.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace Tz {

class NodeBuffer : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();

    NodeBuffer() = default;
    // A copy shares the nodes, not the lock.
    NodeBuffer(const NodeBuffer& other);
    NodeBuffer& operator=(const NodeBuffer& other);

    void pushBack(const Kr_1_1::SmartPtr<Kr_1_1::BaseNode>& node);
    void clear();
    size_t getNumElements() const;
    // Throws std::out_of_range past the end.
    Kr_1_1::SmartPtr<Kr_1_1::BaseNode> at(size_t index) const;
    std::vector<Kr_1_1::SmartPtr<Kr_1_1::BaseNode>> getAll() const;

private:
    mutable std::mutex mutex_;
    std::vector<Kr_1_1::SmartPtr<Kr_1_1::BaseNode>> nodes_;
};

} // namespace Tz
