#pragma once
// Scene scans in the Cartesian store, saved into folder storages and loaded back by a fresh
// scan from the stored streams.
#include "host/model/AttrContainer.h"
#include "host/model/Models.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "scan/load/HardwareThreads.h"
#include "scan/stored/StoredLinePipeline.h"
#include "support/AnalyticCalib.h"
#include "synthetic/SceneScan.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace Tz::storedtest {

using Kr_1_1::SmartPtr;

inline SmartPtr<Scan2DataXYZ> sceneXYZ(int rows, int cols)
{
    Scan2DataBase::initStatics();
    SmartPtr<Scan2DataXYZ> s(new Scan2DataXYZ);
    s->validateData();
    EXPECT_EQ(s->setScannerParam(testsupport::sceneRecord(rows, cols)), 0);
    s->setCalib(SmartPtr<Scan2DataCalib>(new testsupport::AnalyticCalib(rows, cols)));
    testsupport::fillScene(*s);
    return s;
}

// PointSet::save with the write-all flag: keyword blocks, then saveData.
inline int saveInto(Scan2DataBase& s, const Kr_1_1::String& path, bool writeAll = true)
{
    FileInfo info(path);
    info.setWriteAll(writeAll);
    return s.save(info, false, true);
}

// A fresh scan of the storage: its keyword blocks and the closed-form calibration.
template <class S = Scan2DataXYZ>
SmartPtr<S> freshFrom(const Kr_1_1::String& path)
{
    SmartPtr<S> s(new S);
    FileInfo info(path);
    EXPECT_EQ(s->PointSet::load(&info), 0);
    s->setCalib(SmartPtr<Scan2DataCalib>(
        new testsupport::AnalyticCalib(static_cast<int>(s->sizeRows()), static_cast<int>(s->sizeCols()))));
    return s;
}

// The stored load as the scan's load runs it: loading state, sized store, both halves.
inline int loadStored(Scan2DataBase& s, ScanStatistics& stats, const ScanStatisticsEvaluation& eval)
{
    const long rows = s.sizeRows(), cols = s.sizeCols();
    PointSet::HandleLoadingState state{SmartPtr<PointSet>(&s)};
    if (!s.resize(rows, cols))
        return 26;
    return s.loadDataPrevCorvo2(-1, stats, eval);
}

inline ScanStatisticsEvaluation wantAll() { return {true, true, true}; }

// Application settings with the loading thread count and the colour preference.
struct Settings {
    explicit Settings(int loadingThreads, int preferColour = 0)
    {
        SmartPtr<AttrContainer> s(new AttrContainer);
        s->setName(Kr_1_1::String(L"AppInterface"));
        s->set<int>(1001, loadingThreads);
        s->set<int>(26, preferColour);
        Models::setApplicationSettings(s);
    }
    ~Settings() { Models::setApplicationSettings(nullptr); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
};

struct HardwareThreads {
    explicit HardwareThreads(int n) { setHardwareThreadCountForTest(n); }
    ~HardwareThreads() { setHardwareThreadCountForTest(0); }
    HardwareThreads(const HardwareThreads&) = delete;
    HardwareThreads& operator=(const HardwareThreads&) = delete;
};

} // namespace Tz::storedtest
