#pragma once
// The load of a raw scan folder as `raw-load` does it, shared by the subcommands that work on
// a loaded scan (rendering, filtering).
#include "kelvo/cmds/SignerSettingsFile.h"

#include "host/base/BaseNode.h"
#include "host/model/AttrContainer.h"
#include "host/model/PtSetObject.h"
#include "scan/Scan2DataBase.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::cli {

struct Context;

struct RawLoadOptions {
    // Application settings attribute 1001 (loading threads, also the bitmap bands) for the
    // run; unset keeps the default.
    std::optional<int64_t> threads;
    // The distance store instead of the Cartesian one.
    bool polarStore = false;
    // The load's point budget; unset: no budget.
    std::optional<int64_t> maxPoints;
    // Show the percentage on standard error.
    bool showProgress = false;
    // The key settings file; a signed recording needs its signing key's public half.
    std::optional<std::string> settingsPath;
    // Filtering on load in the application's default filter settings, their other values
    // kept: the load runs the first-load filter set when the scan's record asks for it.
    bool filterOnLoad = false;
    // Changes the scan's copy of the folder's scanner parameters before the load.
    std::function<void(Tz::ScannerParam&)> adjustRecord;
    // Changes the installed application settings before the load.
    std::function<void(Tz::AttrContainer&)> adjustSettings;
    // Called with the scan's object before the load (to place it in the project, say).
    std::function<void(Tz::PtSetObject&)> beforeLoad;
};

// A fresh application settings record with every default installed for the object's
// lifetime (attribute 1001, the loading threads, from `threads` when given; filtering on
// load in the default filter settings when `filterOnLoad`); the previous record comes back
// when it goes.
class DefaultAppSettings {
public:
    explicit DefaultAppSettings(std::optional<int64_t> threads = std::nullopt, bool filterOnLoad = false);
    ~DefaultAppSettings();
    DefaultAppSettings(const DefaultAppSettings&) = delete;
    DefaultAppSettings& operator=(const DefaultAppSettings&) = delete;

private:
    Kr_1_1::SmartPtr<Tz::AttrContainer> previous_;
};

// A raw scan folder loaded into a scan. The application settings and the key settings of
// the options stay installed while the object lives, so that work on the loaded scan sees
// the same settings as its load; they are restored when it goes.
class RawScanLoad {
    // Declared before the scan, so that the scan goes first and nothing it started outlives
    // the settings it read; also restores them when the constructor throws.
    std::optional<SignerSettingsRegistration> keys_;
    std::optional<DefaultAppSettings> settings_;

public:
    // Loads at once. Throws InputError when the key settings cannot be read or the folder
    // holds no raw scan; the load's own result is `result`.
    RawScanLoad(Context& ctx, const std::string& folder, const RawLoadOptions& options);
    RawScanLoad(const RawScanLoad&) = delete;
    RawScanLoad& operator=(const RawScanLoad&) = delete;

    ~RawScanLoad();

    // The scan's object in the model, which receives the pictures the load collects.
    Kr_1_1::SmartPtr<Tz::PtSetObject> container;
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    int paramsResult = 0;  // reading the raw scan's scanner parameters
    int result = 0;        // loadData
    double seconds = 0.0;  // of loadData
};

// Whether the path ends in ".png" (any case).
bool endsWithPng(const std::string& path);
// The widest bitmap whose last column still names a scan column once the first half's
// overlapping columns are skipped.
int widthWithoutOverlap(Tz::Scan2DataBase& scan);

} // namespace kelvo::cli
