/*
 * Maintains a mutex-guarded list of point-set types and turns a key, or a stored file, into a
 * loaded point set. Lookups hold the lock only while they scan and copy, so creators and loading
 * run unlocked and may call the factory again. Reading by path first takes the stored keyword,
 * then passes it to the keyed overload, which picks a creator and loads from the same FileInfo.
 * Failures detected on the way come back as null.
 */
#include "host/model/PointSetFactory.h"

#include "host/model/Models.h"
#include "host/model/PointSet.h"
#include "host/storage/FileInfo.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ZipExtStream.h"

#include <algorithm>
#include <exception>
#include <string>

namespace Tz {

// Replacing edits the entry in place, so its position holds: after registering A, B and A again,
// keys() still ends with B, the type an empty key selects.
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

// A key registered with a null creator counts as absent here, though keys() still lists it.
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
    // The cast is unchecked: the slot must hold a PointSetFactory or null, which the parameter
    // type of setPointSetFactory ensures for its own writes.
    return Kr_1_1::SmartPtr<PointSetFactory>(static_cast<PointSetFactory*>(slot(Slot::PointSetFactory).get()));
}

void Models::setPointSetFactory(Kr_1_1::SmartPtr<PointSetFactory> factory)
{
    setSlot(Slot::PointSetFactory, Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(factory.get()));
}

} // namespace Tz

// ---- building and reading point sets --------------------------------------------------------

namespace Tz {
namespace {

void logFactoryError(const std::string& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, host::log::Error, "PointSetFactory", line, function);
}

} // namespace

Kr_1_1::SmartPtr<PointSet> PointSetFactory::create(const Kr_1_1::String& key) const
{
    const Creator creator = getCreator(key);
    if (!creator)
        return {};
    PointSet* made = nullptr;
    try {
        made = creator();
    } catch (const std::exception& e) {
        logFactoryError("creator of " + key.toUtf8() + " threw: " + e.what(), __LINE__, "Tz::PointSetFactory::create");
        return {};
    }
    if (!made)
        return {};
    // The creator hands over one reference, which the smart pointer takes. A creator that
    // returns an unreferenced object is not trusted to keep one: the object is adopted.
    Kr_1_1::SmartPtr<PointSet> result(made);
    // A count above 1 means the creator's reference is still there beside the one held by result,
    // so the extra one is dropped: 2 becomes 1. An object that came with no reference stands at 1
    // and must not be released, or result would point to a destroyed object.
    if (made->getRefCount() > 1)
        made->release();
    return result;
}

Kr_1_1::SmartPtr<PointSet> PointSetFactory::readPointSet(const Kr_1_1::String& key, FileInfo& path) const
{
    Kr_1_1::String type = key;
    if (type.isEmpty()) {
        const std::vector<Kr_1_1::String> all = keys();
        if (all.empty())
            return {};
        type = all.back();
    }
    // A registration under "PointSet" takes precedence over the built-in class.
    Kr_1_1::SmartPtr<PointSet> ps = type == Kr_1_1::String(L"PointSet") && !hasType(type)
                                        ? Kr_1_1::SmartPtr<PointSet>(new PointSet)
                                        : create(type);
    if (!ps)
        return {};
    const int result = ps->load(&path);
    if (result != 0) {
        logFactoryError("reading " + path.stringPath.toUtf8() + " gave " + std::to_string(result), __LINE__,
                        "Tz::PointSetFactory::readPointSet");
        return {};
    }
    return ps;
}

Kr_1_1::SmartPtr<PointSet> PointSetFactory::readPointSet(FileInfo& path) const
{
    Kr_1_1::String key;
    {
        // The inner block closes the stream before the keyed overload loads from the same path;
        // key is declared outside so that it survives.
        ZipExtIStream is(path.stringPath, Kr_1_1::String(L"PointSetInfo"));
        if (!is.isOpen()) {
            logFactoryError("no point set stored at " + path.stringPath.toUtf8(), __LINE__,
                            "Tz::PointSetFactory::readPointSet");
            return {};
        }
        ReadFromScope scope(is);
        key = scope->keyword();
    }
    // An empty keyword must stop here, because the keyed overload would take it as a request for
    // the last listed type.
    if (key.isEmpty())
        return {};
    return readPointSet(key, path);
}

Kr_1_1::SmartPtr<PointSet> PointSetFactory::readPointSet(const Kr_1_1::String& storagePath) const
{
    FileInfo info(storagePath);
    return readPointSet(info);
}

} // namespace Tz
