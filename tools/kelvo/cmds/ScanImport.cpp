// scan-import: raw scans imported into one project as the host imports them (its import, the
// native scan file import and the scans' add-to-tree operation), then the project's tree.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"
#include "kelvo/cmds/SignerSettingsFile.h"

#include "core/Results.h"
#include "rawscan/loader/Scan2DataScanGroups.h"
#include "rawscan/loader/ScanLoaderHelpers.h"
#include "scan/Scan2DataBase.h"

#include "host/base/Exceptions.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "host/model/RootObject.h"
#include "host/model/TreeObjects.h"

#include <filesystem>
#include <map>
#include <optional>

namespace kelvo::cli {
namespace {

// The project of the run: a root of its own while it lives, the previous one put back after.
class Project {
public:
    // The members are initialised in declaration order, so previous_ takes the old root before the
    // body installs the new one. Moving the call into an initialiser, or swapping the members,
    // could make the run save its own root as the previous one.
    Project() : previous_(Tz::Models::theRoot()), root(new Tz::RootObject) { Tz::Models::setTheRoot(root); }
    ~Project()
    {
        // The old root goes back first, while the root member still holds this run's tree. The
        // walk below therefore works on a tree that is alive but no longer the current one.
        Tz::Models::setTheRoot(previous_);
        // Scan objects let go of their scans before the tree goes.
        std::vector<const Tz::Object*> stack{root.get()};
        // The walk uses its own stack instead of recursion. It tests the children of each popped
        // node and not the root itself. The raw pointers stay valid because nothing is removed
        // from the tree here.
        while (!stack.empty()) {
            const Tz::Object* o = stack.back();
            stack.pop_back();
            for (const auto& c : o->getChildList()) {
                if (auto* scan = dynamic_cast<Tz::PtSetObject*>(c.get()))
                    scan->setPointSet(nullptr);
                stack.push_back(c.get());
            }
        }
    }
    // A copy would put the previous root back a second time and empty the scans of a tree still in
    // use.
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

private:
    Kr_1_1::SmartPtr<Tz::RootObject> previous_;

public:
    Kr_1_1::SmartPtr<Tz::RootObject> root;
};

std::string text(const Kr_1_1::String& s) { return s.toUtf8(); }

// Works recursively and returns the whole subtree below the object. The map links a scan object to
// its load result by address, so it must hold results for objects of this same tree.
Json::Value nodeOf(const Tz::Object& o, const std::map<const Tz::Object*, int>& loadResults)
{
    Json::Value v(Json::objectValue);
    v["name"] = text(o.getName());
    v["class"] = text(o.getClassType()->getName());
    if (const auto* scanObject = dynamic_cast<const Tz::PtSetObject*>(&o)) {
        v["scanId"] = text(scanObject->getScanId().str());
        // Each step tolerates null: without a point set the cast gives null, then there is no
        // record and the group stays nil. Such a scan object is still listed, with a null groupId
        // and zero rows and columns.
        const Kr_1_1::SmartPtr<Tz::PointSet> ps = scanObject->getPointSet();
        const auto* scan = dynamic_cast<const Tz::Scan2DataBase*>(ps.get());
        const auto record = scan ? scan->getScannerParam() : nullptr;
        const Tz::Uuid group =
            record ? Tz::attrUuidValue(record->fieldAt(Tz::Scan2DataScanGroups::GROUP_ID_ATTR)) : Tz::Uuid();
        v["groupId"] = group.isNil() ? Json::Value() : Json::Value(text(group.str()));
        v["rows"] = static_cast<Json::Int64>(ps ? ps->sizeRows() : 0);
        v["columns"] = static_cast<Json::Int64>(ps ? ps->sizeCols() : 0);
        Json::Value payload(Json::arrayValue);
        // Only direct children that hold binary data are described here. They appear again under
        // children, where they get just their name, class and own children.
        for (const auto& c : o.getChildList())
            if (const auto* file = dynamic_cast<const Tz::GenericBinaryObjectV2*>(c.get())) {
                Json::Value p(Json::objectValue);
                p["path"] = text(file->getPath());
                p["format"] = text(file->getFormat());
                p["context"] = text(file->getContext());
                payload.append(p);
            }
        v["payload"] = payload;
        // The key is left out, not set to zero, when no load was asked for or when the load threw
        // before giving a result.
        if (const auto it = loadResults.find(&o); it != loadResults.end())
            v["loadResult"] = it->second;
    }
    Json::Value children(Json::arrayValue);
    for (const auto& c : o.getChildList())
        children.append(nodeOf(*c, loadResults));
    v["children"] = children;
    return v;
}

} // namespace

int scanImportCommand(Context& ctx)
{
    const bool load = ctx.args.flag("load");
    const auto store = ctx.args.value("store");
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    std::vector<std::string> paths;
    while (const auto p = ctx.args.positional())
        paths.push_back(*p);
    ctx.args.done();
    if (paths.empty())
        throw UsageError("scan-import needs at least one PATH");
    if (store && *store != "xyz" && *store != "r")
        throw UsageError("--store takes xyz or r");

    // Locals are destroyed in reverse order, so the project goes first, then the application
    // settings, and the signer registration last. The scans are thus let go while both are still
    // in force.
    std::optional<SignerSettingsRegistration> keys;
    if (settingsPath)
        keys.emplace(readSignerSettings(*settingsPath));
    const DefaultAppSettings settings;
    const Project project;

    Json::Value& r = ctx.out.result();
    Json::Value failures(Json::arrayValue);
    std::map<const Tz::Object*, int> loadResults;
    for (const std::string& path : paths) {
        // The loader gets an absolute path, while the failure entries repeat the path as the user
        // typed it.
        const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
        try {
            // The last argument is true only for --store r; leaving the option out has the same
            // effect as xyz.
            const Kr_1_1::SmartPtr<Tz::PtSetObject> scan = Tz::ScanLoaderHelpers::loadScan(
                Kr_1_1::String(absolute), false, {}, {}, store && *store == "r");
            if (load) {
                const int result = scan->loadData(-1);
                // The raw result is kept even when it is not an error. The address serves only as
                // a lookup key and is not dereferenced through the map.
                loadResults[scan.get()] = result;
                if (Tz::toErrorResult(result) != 0) {
                    Json::Value f(Json::objectValue);
                    f["path"] = path;
                    f["message"] = "Error loading scan, error code " + std::to_string(result) + ".";
                    failures.append(f);
                }
            }
        } catch (const Tz::InternalErrorException& e) {
            // A failure is recorded and the loop goes on, so one bad path does not keep the later
            // ones from being imported.
            Json::Value f(Json::objectValue);
            f["path"] = path;
            f["message"] = text(e.getMessage());
            failures.append(f);
        } catch (const std::exception& e) {
            Json::Value f(Json::objectValue);
            f["path"] = path;
            f["message"] = e.what();
            failures.append(f);
        }
    }
    // Built after the loop and in spite of failures, so the tree shows what did get imported. The
    // project must still be alive at this point.
    r["tree"] = nodeOf(*project.root, loadResults);
    if (!failures.empty())
        r["failures"] = failures;
    return failures.empty() ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
