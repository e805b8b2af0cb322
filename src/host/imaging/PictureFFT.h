#pragma once
// Fourier analysis of a window of a grey image: how much of its texture lies at the scales a
// window comparison can lock onto.
//
// init(w, h) sets the transform size; transformPicture takes a window of an image, removes
// its mean and transforms it (cv::dft, double precision). From the power spectrum:
// - calcQuality(k): the share of the energy at radial frequencies from 1/(2k) to 3/(2k) of
//   the Nyquist frequency (k = 4: 1/8 to 3/8), 0 for a flat window;
// - directionSpectrum(): the energy share per direction, DIRECTION_BINS bins of 180/36
//   degrees (bin 0 holds horizontal frequencies, that is vertical structure);
// - outputPicture(image): the centred log power spectrum, stretched to 0..2047.
#include <opencv2/core.hpp>

#include <vector>

namespace Tz {

class PictureFFT {
public:
    static constexpr int DIRECTION_BINS = 36;

    PictureFFT() = default;
    // The transform size; a window of another size is cut or padded with zeros (after its
    // mean is removed) to it. Sizes below 1 leave the analysis empty.
    void init(int width, int height);
    // The window [x0, x1) x [y0, y1) of a one-channel image, clipped to the image. False, and
    // an empty analysis (quality 0), for an empty window, a multi-channel image, or no size.
    bool transformPicture(const cv::Mat& image, int x0, int y0, int x1, int y1);
    // k below 1 counts as 1.
    double calcQuality(int k) const;
    std::vector<double> directionSpectrum() const;
    // Into a one-channel float image of any size (nearest neighbour); all 0 without an
    // analysis. Other images are left alone.
    void outputPicture(cv::Mat& image) const;

private:
    int width_ = 0;
    int height_ = 0;
    cv::Mat power_;  // width_ x height_ doubles, DFT order (not centred)
    double total_ = 0.0;
};

} // namespace Tz
