/*
 * Copies the host's registries into named lists of class and address pairs and compares two such
 * copies. The constructor does all the reading; differences() and sameAs() work on the stored
 * lists alone, so a later change of a registry does not alter a snapshot. The addresses serve as
 * identities: they are compared and printed, not dereferenced.
 */
#include "host/testkit/RegistrySnapshot.h"

#include "host/model/Models.h"
#include "host/model/Operation.h"
#include "host/model/Picture.h"
#include "host/model/PointSetFactory.h"
#include "host/model/ScanPolar3dGen.h"

#include <sstream>
#include <string>

namespace host::testkit {
namespace {

// Turns a registry's class and creator pairs into entries; as plain addresses, creators of
// different function types fit one entry type. The order of the list is kept and counts in the
// comparison.
template <class List>
RegistrySnapshot::Entries describe(const List& list)
{
    RegistrySnapshot::Entries out;
    for (const auto& e : list)
        out.emplace_back(e.first, reinterpret_cast<const void*>(e.second));
    return out;
}

std::string text(const RegistrySnapshot::Entries& entries)
{
    std::ostringstream os;
    os << "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        os << (i ? ", " : "") << (entries[i].first ? entries[i].first->getName().toUtf8() : std::string("null"))
           << "@" << entries[i].second;
    }
    os << "]";
    return os.str();
}

} // namespace

RegistrySnapshot::RegistrySnapshot()
{
    for (const auto* ctx : Tz::Operation::ContextBase::all())
        lists_[ctx->name()] = ctx->describe();
    lists_["ScanPolar3dGen<float>::default"] = describe(Tz::ScanPolar3dGen<float>::defaultCreators());
    lists_["ScanPolar3dGen<float>::copy"] = describe(Tz::ScanPolar3dGen<float>::copyCreators());
    lists_["ScanPolar3dGen<float>::cartesian"] = describe(Tz::ScanPolar3dGen<float>::cartesianCreators());
    lists_["ScanPolar3dGen<double>::default"] = describe(Tz::ScanPolar3dGen<double>::defaultCreators());
    lists_["ScanPolar3dGen<double>::copy"] = describe(Tz::ScanPolar3dGen<double>::copyCreators());
    lists_["ScanPolar3dGen<double>::cartesian"] = describe(Tz::ScanPolar3dGen<double>::cartesianCreators());
    Entries factory;
    // These entries have no class, so text() prints them as null@address. Without a factory the
    // list is stored empty, and its name is still there to compare.
    if (auto f = Tz::Models::getPointSetFactory())
        for (const auto& key : f->keys())
            factory.emplace_back(nullptr, reinterpret_cast<const void*>(f->getCreator(key)));
    lists_["PointSetFactory"] = factory;
    // One list per custom-data key: its generator (a plain function's address, or the type of
    // the callable it holds).
    for (const auto& [key, generator] : Tz::Picture::CustomData::customDataGenerator) {
        using Plain = Tz::Picture::CustomData* (*)(Tz::Picture*);
        // target() gives null unless the function holds exactly this pointer type. In that case
        // the address of the type's description is taken, so two callables of one type count as
        // equal.
        const void* id = generator.target<Plain>() ? reinterpret_cast<const void*>(*generator.target<Plain>())
                                                   : static_cast<const void*>(&generator.target_type());
        lists_["Picture::CustomData::customDataGenerator[" + std::to_string(key) + "]"] = {{nullptr, id}};
    }
}

std::vector<std::string> RegistrySnapshot::differences(const RegistrySnapshot& other) const
{
    std::vector<std::string> out;
    for (const auto& [name, entries] : lists_) {
        auto it = other.lists_.find(name);
        if (it == other.lists_.end())
            out.push_back(name + ": missing in the other snapshot");
        else if (it->second != entries)
            out.push_back(name + ": " + text(entries) + " vs " + text(it->second));
    }
    // The first pass has compared the names both have, so this one looks just for names missing
    // here.
    for (const auto& [name, entries] : other.lists_)
        if (!lists_.count(name))
            out.push_back(name + ": only in the other snapshot");
    return out;
}

::testing::AssertionResult RegistrySnapshot::sameAs(const RegistrySnapshot& other) const
{
    auto diff = differences(other);
    if (diff.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& d : diff)
        failure << d << "\n";
    return failure;
}

} // namespace host::testkit
