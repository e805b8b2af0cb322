#pragma once
// The integer shift between two equally sized grey windows.
//
// minimize finds the shift s = (sx, sy), |sx| <= W/2 - 1 and |sy| <= H/2 - 1, of least mean
// squared difference between C(x + s) and D(x) over the pixels where both exist: content at
// p in C shows at p - s in D. It is the exhaustive search, computed with one correlation by
// DFT (cv::dft, double precision) and the windows' squared sums over each overlap (integral
// images). Shifts within a relative 1e-9 of the least difference count as ties, which go to
// the shortest shift, then to the first in row order (sy, then sx, ascending); so two flat
// windows give (0, 0).
#include "host/base/Vec.h"

#include <opencv2/core.hpp>

namespace Tz {

class PictureFitter {
public:
    // C (the scan window) and D (the picture window): one channel each, any depth. The images
    // are referenced, not copied; they must outlive the fitter's use.
    PictureFitter(const cv::Mat& c, const cv::Mat& d);

    // Writes the shift; returns 0. For a null shift, empty or multi-channel images or images
    // of different sizes it returns 1 and writes (0, 0) (when it can). Non-finite pixels count
    // as 0. `iterations` is the host's search budget: the search here is exact and needs none.
    int minimize(Kr_1_1::SVec2d<int>* shift, int iterations = 10);
    // The mean squared difference at the shift found (0 before minimize or after a refusal).
    double getMeanSquaredDifference() const noexcept { return msd_; }

private:
    cv::Mat c_;
    cv::Mat d_;
    double msd_ = 0.0;
};

} // namespace Tz
