#pragma once
// The distance calibration reader that readInfo needs for an older scan stored without a
// "ScanParameter" block: it loads the scan's distance calibration element and copies the
// calibration's parameters into the scan's parameter record.
//
// The reader comes from a factory; the library's entry installs the one over the distance
// calibration's stream reader (installStreamReaderForOldScans). Without a factory such a scan
// reads as 17 (with a level-3 log entry).
#include "host/scanner/ScannerParam.h"
#include "host/storage/FileInfo.h"

#include <functional>
#include <memory>

namespace Tz {

class LegacyDistCalibReader {
public:
    virtual ~LegacyDistCalibReader() = default;
    // 0, or the code of a failed load.
    virtual int load(const FileInfo& file) = 0;
    virtual void copyParamTo(const Kr_1_1::SmartPtr<ScannerParam>& record) = 0;
};

using LegacyDistCalibFactory = std::function<std::unique_ptr<LegacyDistCalibReader>()>;

// Installs the factory (null: none) and returns the previous one.
LegacyDistCalibFactory setLegacyDistCalibFactory(LegacyDistCalibFactory factory);
// Removes the installed factory when isOwn says it is the caller's (in one step); true then.
bool removeLegacyDistCalibFactoryIf(const std::function<bool(const LegacyDistCalibFactory&)>& isOwn);
// A reader from the installed factory; null without one.
std::unique_ptr<LegacyDistCalibReader> makeLegacyDistCalibReader();

// The factory of readers over Scan2DataDistCalibStreamReader (load, then copyParamTo).
std::unique_ptr<LegacyDistCalibReader> makeStreamReaderForOldScans();
// Installs that factory; the removal leaves a factory someone else installed since.
void installStreamReaderForOldScans();
void removeStreamReaderForOldScans();

} // namespace Tz
