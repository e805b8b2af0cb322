/*
 * Wraps the distance calibration's stream reader in the LegacyDistCalibReader interface and
 * registers a function that makes such readers as the shared factory. Installing replaces whatever
 * factory is set, while removal first checks that the stored one is this file's function.
 */
#include "scan/keywords/LegacyDistCalib.h"

#include "calib/distance/Scan2DataDistCalibStreamReader.h"

namespace Tz {

namespace {

class StreamReaderAdapter : public LegacyDistCalibReader {
public:
    StreamReaderAdapter() : reader_(new Scan2DataDistCalibStreamReader) {}
    int load(const FileInfo& file) override
    {
        // The reader names the element in the file description it is given.
        FileInfo copy = file;
        return reader_->load(&copy);
    }
    void copyParamTo(const Kr_1_1::SmartPtr<ScannerParam>& record) override { reader_->copyParamTo(record); }

private:
    Kr_1_1::SmartPtr<Scan2DataDistCalibStreamReader> reader_;
};

using FactoryFunction = std::unique_ptr<LegacyDistCalibReader> (*)();

} // namespace

std::unique_ptr<LegacyDistCalibReader> makeStreamReaderForOldScans() { return std::make_unique<StreamReaderAdapter>(); }

void installStreamReaderForOldScans() { setLegacyDistCalibFactory(&makeStreamReaderForOldScans); }

void removeStreamReaderForOldScans()
{
    removeLegacyDistCalibFactoryIf([](const LegacyDistCalibFactory& f) {
        // target yields null when the stored callable has another type, such as a lambda, so type
        // and function address must both match.
        const FactoryFunction* installed = f.target<FactoryFunction>();
        return installed && *installed == &makeStreamReaderForOldScans;
    });
}

} // namespace Tz
