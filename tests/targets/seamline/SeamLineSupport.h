#pragma once
// Shared pieces of the seam-line tests: settings with the host's defaults, the analysis of a
// synthetic scan, and one scan per size kept for a whole test binary.
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "scan/Scan2DataBase.h"
#include "synthetic/SyntheticScan.h"

#include "host/scanner/AppSettings.h"

#include <functional>
#include <map>
#include <memory>

namespace Tz::testsupport {

inline Kr_1_1::SmartPtr<SeamLineBasedAngularCompensationSettings> seamSettings(
    const std::function<void(SeamLineBasedAngularCompensationSettings&)>& edit = {})
{
    Kr_1_1::SmartPtr<SeamLineBasedAngularCompensationSettings> s(new SeamLineBasedAngularCompensationSettings());
    s->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    if (edit)
        edit(*s);
    return s;
}

inline SeamLineBasedAngularCompensation seamAnalysis(
    const Kr_1_1::SmartPtr<Scan2DataBase>& scan,
    const Kr_1_1::SmartPtr<SeamLineBasedAngularCompensationSettings>& settings = seamSettings(),
    std::shared_ptr<IProgress> progress = nullptr, std::shared_ptr<ICancelInfo> cancel = nullptr)
{
    return SeamLineBasedAngularCompensation(scan, Kr_1_1::SmartPtr<const SeamLineBasedAngularCompensationSettings>(settings.get()),
                                            std::move(progress), std::move(cancel));
}

inline Kr_1_1::SmartPtr<Scan2DataBase> scanOf(const kelvo::test::SyntheticScan& s)
{
    return Kr_1_1::SmartPtr<Scan2DataBase>(s.scan.get());
}

// The 720 x 300 seam room with delta on a degree of freedom, made once per binary.
inline const kelvo::test::SyntheticScan& seamRoom(double delta = 0.0, int dof = 0)
{
    static std::map<std::pair<double, int>, std::unique_ptr<kelvo::test::SyntheticScan>> scans;
    auto& s = scans[{delta, dof}];
    if (!s) {
        kelvo::test::SyntheticScanOptions o;
        o.delta = delta;
        o.dof = dof;
        s = std::make_unique<kelvo::test::SyntheticScan>(o);
    }
    return *s;
}

} // namespace Tz::testsupport
