#pragma once
// Scans for the tests of calibration changes.
//
// CountingScan: a plain store whose angular calibration is the library's, built for its
// columns from its record, and "loaded" with a scripted result without touching storage; it
// counts its calibration loads, unloads and data loads (a data load only marks the data
// valid).
//
// calibratedScan: a store of the synthetic angular scan's record with the calibration the
// line workers would fill, its distances set from a function of the cell.
#include "calib/angles/Scan2DataCalib.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/SyntheticAngularScan.h"
#include "support/TestStore.h"

#include <atomic>
#include <functional>
#include <memory>

namespace Tz::testsupport {

class ScriptedLoadCalib : public Scan2DataCalib {
public:
    using Scan2DataCalib::Scan2DataCalib;
    int load(FileInfo*, ScanViewDef*, int, const ScanDataRowToThetaConverter&, int, unsigned) override
    {
        return result;
    }
    int result = 0;
};

class CountingScan : public TestStore {
public:
    bool raw = false;
    bool cartesian = true;
    int loadResult = 0;
    int calibLoadResult = 0;
    std::atomic<int> loadCalibs{0}, unloads{0}, loads{0};

    Kr_1_1::SmartPtr<Scan2DataCalib> createCalib(const ScanDataRowToThetaConverter& converter, unsigned offset,
                                                 int sensorType, size_t) const override
    {
        Kr_1_1::SmartPtr<ScriptedLoadCalib> c(
            new ScriptedLoadCalib(converter, offset, sensorType, static_cast<size_t>(sizeCols())));
        c->result = calibLoadResult;
        return Kr_1_1::SmartPtr<Scan2DataCalib>(c.get());
    }
    bool hasRawStreams() const override { return raw; }
    bool storesCartesian() const override { return cartesian; }
    int loadCalib() override
    {
        loadCalibs.fetch_add(1);
        return TestStore::loadCalib();
    }
    int unloadData() override
    {
        unloads.fetch_add(1);
        return TestStore::unloadData();
    }
    int loadData(int) override
    {
        loads.fetch_add(1);
        validateData();
        return loadResult;
    }
    void resetCounts()
    {
        loadCalibs = 0;
        unloads = 0;
        loads = 0;
    }
};

// A counting scan of 8 x 16 cells with its calibrations loaded.
inline Kr_1_1::SmartPtr<CountingScan> countingScan(
    host::scanner::RecordBuilder builder = host::scanner::RecordBuilder::v6())
{
    Kr_1_1::SmartPtr<CountingScan> s(new CountingScan);
    s->validateData();
    s->setScannerParam(builder.size(8, 16).build());
    s->loadCalib();
    s->resetCounts();
    s->setModifiedCalib(false);
    s->setModifiedInfo(false);
    return s;
}

// A duplicate of the scan's record to edit.
inline Kr_1_1::SmartPtr<ScannerParam> recordOf(const Scan2DataBase& scan)
{
    return Kr_1_1::SmartPtr<ScannerParam>(static_cast<ScannerParam*>(scan.getScannerParam()->duplicate()));
}

template <class S>
struct CalibratedScan {
    std::unique_ptr<kelvo::test::SyntheticAngularScan> synthetic;
    Kr_1_1::SmartPtr<S> scan;
    int rows() const { return synthetic->rows(); }
    int cols() const { return synthetic->columns(); }
};

// The scan's distance at each cell from distance(row, column) (0 leaves a cell at the origin).
template <class S>
CalibratedScan<S> calibratedScan(int rowsPerHalf, int columnsPerHalf, const std::function<double(int, int)>& distance,
                                 kelvo::test::SyntheticAngularScanSetup setup = {})
{
    CalibratedScan<S> out;
    setup.rowsPerHalf = static_cast<uint32_t>(rowsPerHalf);
    setup.columnsPerHalf = static_cast<uint32_t>(columnsPerHalf);
    out.synthetic = std::make_unique<kelvo::test::SyntheticAngularScan>(setup);
    out.scan = Kr_1_1::SmartPtr<S>(new S);
    out.scan->validateData();
    out.scan->setScannerParam(Kr_1_1::SmartPtr<const ScannerParam>(
        static_cast<ScannerParam*>(out.synthetic->record->duplicate())));
    Kr_1_1::SmartPtr<Scan2DataCalib> calib(new Scan2DataCalib(&out.synthetic->info));
    out.synthetic->replay(*calib);
    out.scan->setCalib(calib);
    out.scan->validateCalibCache();
    out.scan->forceCalib();
    for (int r = 0; r < out.rows(); ++r)
        for (int c = 0; c < out.cols(); ++c)
            out.scan->setDistance(r, c, distance(r, c));
    out.scan->setModifiedData(false);
    out.scan->setModifiedCalib(false);
    out.scan->setModifiedInfo(false);
    return out;
}

} // namespace Tz::testsupport
