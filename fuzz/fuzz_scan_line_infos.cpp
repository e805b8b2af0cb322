// The block stream of the scan line records (horizontal angles, encoder indices, reference
// distances and the model data container) through ScanLineDataInfosManager::readData.
//
// Input: one byte, then the stream. The byte's low two bits give the oversampling factor
// (0 .. 3; below 1 reads as 1), bit 2 a manager that already holds 7 records.
//
// Checked: the result is one of 0, 18, 22 and 43 (or a combination the result codes allow);
// the records never exceed the largest block; after a read without error the manager writes
// a stream that reads again without error into as many records.
#include "FuzzTarget.h"

#include "synthetic/SyntheticAngularScan.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/angles/ScanLineDataInfosManager.h"
#include "core/Results.h"

#include "host/model/Models.h"

#include <sstream>
#include <string>

using Tz::ScanLineDataInfosManager;

namespace {

std::string written(const ScanLineDataInfosManager& m)
{
    std::ostringstream os;
    KELVO_FUZZ_CHECK(m.writeData(os, nullptr) == 0);
    return os.str();
}

int readInto(ScanLineDataInfosManager& m, const std::string& stream, int oversample)
{
    std::istringstream is(stream);
    return m.readData(is, oversample, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int oversample = data[0] & 3;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    Kr_1_1::SmartPtr<ScanLineDataInfosManager> m(new ScanLineDataInfosManager(data[0] & 4 ? 7 : 0, 10));
    const int r = readInto(*m, stream, oversample);
    KELVO_FUZZ_CHECK(m->getNumScanLines() <= size_t(ScanLineDataInfosManager::MAX_BLOCK_RECORDS));
    if (Tz::toErrorResult(r) == 0) {
        const std::string again = written(*m);
        Kr_1_1::SmartPtr<ScanLineDataInfosManager> back(new ScanLineDataInfosManager(0, 10));
        KELVO_FUZZ_CHECK(Tz::toErrorResult(readInto(*back, again, 1)) == 0);
        KELVO_FUZZ_CHECK(back->getNumScanLines() == m->getNumScanLines());
    }
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    const auto add = [&](const std::string& name, uint8_t settings, const std::string& stream) {
        seeds.add(name, std::string(1, char(settings)) + stream);
    };
    // The records of a small synthetic scan as the calibration makes them, with and without
    // their reference distances and container.
    kelvo::test::SyntheticAngularScanSetup setup;
    setup.columnsPerHalf = 12;
    setup.rowsPerHalf = 40;
    setup.measureEvery = 10;
    setup.snapshotEvery = 3;
    setup.lineIncrement = 0.3;
    const kelvo::test::SyntheticAngularScan scan(setup);
    Tz::Scan2DataCalib calib(&scan.info);
    scan.replay(calib);
    ScanLineDataInfosManager& m = *calib.getScanLineDataInfosManager();
    add("plain", 1, written(m));
    add("plain_oversampled", 2, written(m));
    for (int k = 0; k < int(m.getNumScanLines()); ++k)
        m.setRefDistance(k, Tz::StaticVector<6, int32_t>{k, -k, 1000 * k, 0, 0, 0});
    m.validateRefDistances(true);
    add("ref_distances", 1, written(m));
    KELVO_FUZZ_CHECK(m.scanLineDataInfos_To_DataContainer() == 0);
    const std::string full = written(m);
    add("container", 1, full);
    add("container_into_records", 5, full);
    add("container_oversampled", 3, full);
    add("cut", 1, full.substr(0, full.size() / 2));
    add("empty", 0, written(ScanLineDataInfosManager(0, 10)));
    add("unknown", 1, "Unknown 3 {\n}\n");
}
