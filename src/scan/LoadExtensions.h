#pragma once
// Replaceable hooks of the scan load for the work that belongs to other parts of the library:
// the first-load filter set, APD artifact determination and compensation, the inclinometer
// processor, filling the scanner-camera data of a picture and the attribute write
// protections, and the inclinometer re-evaluation and local gravity of the new-calibration
// handling. Each hook is empty until its owner installs one; an empty hook means "nothing to
// do" (no filter, no APD determination, no inclinometer processor, pictures with only their
// HDR field, null protections, no re-evaluation, no gravity correction).
//
// Install and read them through loadExtensions(); the owner sets them at start-up (or a test
// for its scope, see ScopedLoadExtensions) and the loaders take a copy per call.
#include "bus/PictureListener.h"
#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Tz {

class AttrContainer;
class CompensationBase;
class NodeBuffer;
class Picture;
class RectSelection;
class Scan2DataBase;
class ScannerParam;
class VarnelBusLiteMessageProcessor;
struct DefaultFilterSettings;

// A filter set built for one first load; run() filters the whole scan while the loader
// holds a selection of all its cells, and gives the points it hit.
class FirstLoadFilter {
public:
    virtual ~FirstLoadFilter() = default;
    virtual int run(Kr_1_1::SmartPtr<Scan2DataBase> scan, const RectSelection& whole) = 0;
};

// The APD artifact determination of one loaded scan (it runs when it is made).
class ApdCompensationCreator {
public:
    virtual ~ApdCompensationCreator() = default;
    virtual bool isNecessary() const = 0;
    virtual void setToScannerParam(Kr_1_1::SmartPtr<ScannerParam> record) = 0;
};

struct LoadExtensions {
    // The filter set of the default filter settings; null: no filter.
    std::function<std::unique_ptr<FirstLoadFilter>(const DefaultFilterSettings&)> firstLoadFilter;
    // Whether the scan's APD artifacts have to be determined; empty: never.
    std::function<bool(const Kr_1_1::SmartPtr<const ScannerParam>&)> apdDeterminationNecessary;
    // Runs the determination; null: nothing determined.
    std::function<std::unique_ptr<ApdCompensationCreator>(const Kr_1_1::SmartPtr<const Scan2DataBase>&,
                                                          std::shared_ptr<IProgress>, std::shared_ptr<ICancelInfo>)>
        apdCreator;
    // Applies a calibration's APD artifacts compensation (kind 128) to the loaded scan; may
    // throw InternalErrorException.
    std::function<void(CompensationBase&, Kr_1_1::SmartPtr<Scan2DataBase>)> apdApplyToScan;
    // The inclinometer processor over a blank record and the scan's buffer (owned by the
    // caller); null: none.
    std::function<std::unique_ptr<VarnelBusLiteMessageProcessor>(Kr_1_1::SmartPtr<ScannerParam>,
                                                                 Kr_1_1::SmartPtr<NodeBuffer>)>
        inclinationProcessor;
    // Fills the scanner-camera data of a new picture from the collected picture.
    std::function<void(Picture&, const PictureListener::PictureData&)> fillPicture;
    // A write protection of attribute `index` of `container` (the requested value formatted as
    // an int or a double); null: none.
    std::function<Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(AttrContainer* container, uint32_t index, bool isDouble)>
        writeProtection;
    // The new-calibration handling of a raw scan whose inclinometer calibration changed: the
    // inclinometer field evaluated from the scan's raw data with the new record; null: not
    // re-evaluated (the tilt angle is then rescaled with localGravity instead).
    std::function<Kr_1_1::SmartPtr<AttrContainer>(const Kr_1_1::SmartPtr<const ScannerParam>& newRecord,
                                                  const Kr_1_1::SmartPtr<Scan2DataBase>& scan)>
        reevaluateInclinometer;
    // The gravity (m/s^2) at a latitude (degrees, as the inclinometer field holds it) and a
    // height (m); empty: a changed latitude leaves the tilt angle as it is.
    std::function<double(double latitude, double height)> localGravity;
};

// A copy of the installed hooks.
LoadExtensions loadExtensions();
void setLoadExtensions(LoadExtensions extensions);

// Installs hooks for its scope and puts the previous ones back.
class ScopedLoadExtensions {
public:
    explicit ScopedLoadExtensions(LoadExtensions extensions) : previous_(loadExtensions())
    {
        setLoadExtensions(std::move(extensions));
    }
    ~ScopedLoadExtensions() { setLoadExtensions(std::move(previous_)); }
    ScopedLoadExtensions(const ScopedLoadExtensions&) = delete;
    ScopedLoadExtensions& operator=(const ScopedLoadExtensions&) = delete;

private:
    LoadExtensions previous_;
};

} // namespace Tz
