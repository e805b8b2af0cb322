/*
 * Guards a vector of node references with one mutex, held only for each single access; readers get
 * copies, so nothing they hold refers into the vector after unlocking.
 */
#include "host/base/NodeBuffer.h"

#include <stdexcept>

TZ_HOST_CLASS_DEFINE(Tz::NodeBuffer, Kr_1_1::BaseNode, "ViDir")

namespace Tz {

NodeBuffer::NodeBuffer(const NodeBuffer& other) : BaseNode(other), nodes_(other.getAll()) {}

NodeBuffer& NodeBuffer::operator=(const NodeBuffer& other)
{
    if (this != &other) {
        // getAll releases the other buffer's lock before this one is taken, so two buffers
        // assigned to each other cannot deadlock. copy is declared before the lock, so the old
        // nodes it receives are released after unlocking.
        auto copy = other.getAll();
        std::lock_guard lock(mutex_);
        nodes_.swap(copy);
    }
    return *this;
}

void NodeBuffer::pushBack(const Kr_1_1::SmartPtr<Kr_1_1::BaseNode>& node)
{
    std::lock_guard lock(mutex_);
    nodes_.push_back(node);
}

void NodeBuffer::clear()
{
    std::vector<Kr_1_1::SmartPtr<Kr_1_1::BaseNode>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(nodes_);
    }
    // The nodes are released outside the lock: a destructor may use the buffer.
}

size_t NodeBuffer::getNumElements() const
{
    std::lock_guard lock(mutex_);
    return nodes_.size();
}

Kr_1_1::SmartPtr<Kr_1_1::BaseNode> NodeBuffer::at(size_t index) const
{
    std::lock_guard lock(mutex_);
    if (index >= nodes_.size())
        throw std::out_of_range("NodeBuffer::at: index out of range");
    return nodes_[index];
}

std::vector<Kr_1_1::SmartPtr<Kr_1_1::BaseNode>> NodeBuffer::getAll() const
{
    std::lock_guard lock(mutex_);
    return nodes_;
}

} // namespace Tz
