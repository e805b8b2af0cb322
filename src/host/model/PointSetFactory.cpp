#include "host/model/PointSetFactory.h"

#include "host/model/Models.h"

#include <algorithm>

namespace Tz {

void PointSetFactory::registerType(const Kr_1_1::String& key, Creator creator, const Kr_1_1::String& description)
{
    std::lock_guard lock(mutex_);
    for (auto& t : types_)
        if (t.key == key) {
            t.creator = creator;
            t.description = description;
            return;
        }
    types_.push_back({key, creator, description});
}

bool PointSetFactory::unregisterType(const Kr_1_1::String& key)
{
    std::lock_guard lock(mutex_);
    auto it = std::find_if(types_.begin(), types_.end(), [&](const Type& t) { return t.key == key; });
    if (it == types_.end())
        return false;
    types_.erase(it);
    return true;
}

bool PointSetFactory::hasType(const Kr_1_1::String& key) const { return getCreator(key) != nullptr; }

PointSetFactory::Creator PointSetFactory::getCreator(const Kr_1_1::String& key) const
{
    std::lock_guard lock(mutex_);
    for (const auto& t : types_)
        if (t.key == key)
            return t.creator;
    return nullptr;
}

Kr_1_1::String PointSetFactory::getDescription(const Kr_1_1::String& key) const
{
    std::lock_guard lock(mutex_);
    for (const auto& t : types_)
        if (t.key == key)
            return t.description;
    return {};
}

std::vector<Kr_1_1::String> PointSetFactory::keys() const
{
    std::lock_guard lock(mutex_);
    std::vector<Kr_1_1::String> out;
    for (const auto& t : types_)
        out.push_back(t.key);
    return out;
}

Kr_1_1::SmartPtr<PointSetFactory> Models::getPointSetFactory()
{
    return Kr_1_1::SmartPtr<PointSetFactory>(static_cast<PointSetFactory*>(slot(Slot::PointSetFactory).get()));
}

void Models::setPointSetFactory(Kr_1_1::SmartPtr<PointSetFactory> factory)
{
    setSlot(Slot::PointSetFactory, Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(factory.get()));
}

} // namespace Tz
