// plugin-info: what the loaded plug-in registered with the host.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"

#include "core/Modules.h"
#include "color/orvix/SourceSpecification.h"
#include "core/LibraryModule.h"
#include "scan/Scan2DataBase.h"
#include "plugin/StaticRegistrations.h"

#include "host/base/Module.h"
#include "host/base/TzClass.h"
#include "host/model/Command.h"
#include "host/model/Models.h"
#include "host/model/Object.h"
#include "host/model/Operation.h"
#include "host/model/PointSetFactory.h"

#include <ostream>
#include <string>

namespace kelvo::cli {
namespace {

std::string moduleName(const Kr_1_1::Module* m)
{
    // A module that is not there gives an empty name, which the text output shows as "-".
    return m ? m->getModuleName().toUtf8() : std::string();
}

// Where the scan class's entry stands in a registry, as the host finds it (-1: it finds
// none of the scan class).
Json::Value scanEntry(const Tz::Operation::ContextBase& registry, const Kr_1_1::TzClass* key)
{
    const auto entries = registry.describe();
    Json::Value v(Json::objectValue);
    v["registry"] = registry.name();
    v["entries"] = static_cast<Json::UInt64>(entries.size());
    int found = -1;
    // Goes from the last entry to the first and stops at the first one that would take the class:
    // one without a class, or one whose class the key derives from. Only an exact match there
    // counts as found. With the entries {key, base of key, unrelated}, index 2 is passed over and
    // index 1 ends the search with -1, because the later base entry hides the key at index 0.
    for (size_t i = entries.size(); i-- > 0;) {
        const Kr_1_1::TzClass* c = entries[i].first;
        if (!c || key->isDerivedFrom(c)) {
            if (c == key)
                found = static_cast<int>(i);
            break;
        }
    }
    v["scanEntry"] = found;
    return v;
}

} // namespace

int pluginInfoCommand(Context& ctx)
{
    ctx.args.done();
    Json::Value& r = ctx.out.result();

    Json::Value modules(Json::objectValue);
    modules["ViDir"] = moduleName(Tz::Modules::getViDir());
    modules["VuVaz2"] = moduleName(Tz::Modules::getVuVaz2());
    r["hostModules"] = modules;

    Json::Value classes(Json::arrayValue);
    for (const Kr_1_1::TzClass* c : Kr_1_1::ClassRegistry::instance().classes()) {
        // Modules are compared by address, so only classes that belong to this very module object
        // are listed, not those of a module that happens to have the same name.
        if (&c->getModule() != &theModule())
            continue;
        Json::Value e(Json::objectValue);
        e["name"] = c->getName().toUtf8();
        e["base"] = c->getBase() ? c->getBase()->getName().toUtf8() : std::string();
        e["version"] = c->getVersion();
        classes.append(e);
    }
    r["classes"] = classes;
    Json::Value missing(Json::arrayValue);
    // Row numbers go out as they come; the text output leaves the line out when there are none.
    for (int row : Tz::frame::missingClassRows())
        missing.append(row);
    r["missingClassRows"] = missing;

    Json::Value commands(Json::arrayValue);
    for (Tz::CommandInterf* c : Tz::UIDispatcher::getCommands())
        if (&c->getModule() == &theModule())
            commands.append(c->getName().toUtf8());
    r["commands"] = commands;

    Json::Value registries(Json::arrayValue);
    for (const auto* registry : Tz::Operation::ContextBase::all()) {
        // This one registry is searched with the general object class as key, the others with the
        // scan class. With the scan class as key, an entry for the object class could only end the
        // search as a base and be reported as not found.
        const bool byObject = std::string(registry->name()) == "PointSetOps::PreProcess::execPreprocess";
        registries.append(scanEntry(*registry, byObject ? Tz::Object::Class() : Tz::Scan2DataBase::Class()));
    }
    r["registries"] = registries;

    Json::Value sourceKinds(Json::arrayValue);
    for (const std::string& name : Tz::Orvix::SourceSpecification::names())
        sourceKinds.append(name);
    r["sourceSpecifications"] = sourceKinds;
    auto factory = Tz::Models::getPointSetFactory();
    // Without a factory the answer is false rather than a failure.
    r["pointSetType"] = factory && factory->hasType(Kr_1_1::String("Scan2DataBase"));

    // The text is written from the JSON values collected above, so both forms of output show the
    // same data. A value added to the report has to be set before this point to appear in the
    // text.
    if (!ctx.out.json()) {
        std::ostream& out = ctx.out.text();
        out << "host modules: ViDir " << (modules["ViDir"].asString().empty() ? "-" : modules["ViDir"].asString())
            << ", VuVaz2 " << (modules["VuVaz2"].asString().empty() ? "-" : modules["VuVaz2"].asString()) << '\n';
        out << "classes (" << classes.size() << ", in registration order):\n";
        for (const auto& c : classes)
            out << "  " << c["name"].asString() << " : " << c["base"].asString() << '\n';
        if (!missing.empty()) {
            out << "rows not registered yet:";
            for (const auto& m : missing)
                out << ' ' << m.asInt();
            out << '\n';
        }
        out << "commands (" << commands.size() << "):\n";
        for (const auto& c : commands)
            out << "  " << c.asString() << '\n';
        out << "scan entries:\n";
        // The stored index counts from 0 and the text from 1: index 2 among 3 entries prints "3 of
        // 3", which is the entry searched first, and -1 prints "none".
        for (const auto& e : registries)
            out << "  " << e["registry"].asString() << ": "
                << (e["scanEntry"].asInt() < 0 ? std::string("none")
                                               : std::to_string(e["scanEntry"].asInt() + 1) + " of " +
                                                     std::to_string(e["entries"].asUInt64()))
                << '\n';
        out << "source kinds:";
        for (const auto& s : sourceKinds)
            out << ' ' << s.asString();
        out << "\npoint-set type Scan2DataBase: " << (r["pointSetType"].asBool() ? "yes" : "no") << '\n';
    }
    return EXIT_OK;
}

} // namespace kelvo::cli
