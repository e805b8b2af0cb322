#include "host/model/ScanPtVisitor.h"

#include "host/model/ProgressBar.h"

namespace Tz {

int ScanPtVisitor::visit(const DoublePoint& p)
{
    const FloatPoint f(Kr_1_1::Vec3d<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)),
                       p.color, p.normal);
    return visit(f);
}

int DriveProgressbar::progressVisit(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>&)
{
    return ProgressBar::isOperationSkipped() ? 2 : 0;
}

} // namespace Tz
