#pragma once
// The sphere correction as a user runs it on the "sphere" scene: a selection over the sphere's
// cells, the host's sphere fit, the operation registered for the scan's class in
// SphereFit::revertSensorResponseFunction (the transformation to the project: identity), and
// the refit over the points that remain. A further pass puts the measured points back and
// corrects them again with the last refit (the correction needs the sphere it corrects for,
// and the first fit is biased by what it corrects).
#include "synthetic/TargetScene.h"

namespace kelvo::test {

struct SphereFitSummary {
    bool ok = false;
    int points = 0;
    double radius = 0.0;
    double radiusBiasMm = 0.0;   // fitted - true radius
    double centreErrorMm = 0.0;
    double rmsMm = 0.0;
};

struct SphereCorrectionRun {
    bool registered = false;  // an operation serves the scan's class
    int resultCode = -1;
    int selected = 0;         // selected sphere cells with a point
    int corrected = 0;        // of those, moved
    int deleted = 0;          // of those, deleted
    int passes = 0;
    SphereFitSummary before, after;
};

SphereCorrectionRun runSphereCorrection(SphereScene& scene, int passes = 1);

} // namespace kelvo::test
