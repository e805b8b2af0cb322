#pragma once
// A debug picture of comparison windows: a grid of tiles (masks, histograms, interlaced and
// merged pairs of masks) above a strip of lights and values, written to a file.
//
// Tiles are max(mask size, 64) pixels square, 2 pixels apart; tile (column, row) counts from
// the top left. Mask values 0..2047 show as grey 0..255 (clamped), negative values (invalid
// pixels) blue, NaN magenta. Lights are discs in the strip (state 0 red, 1 yellow, 2 green,
// others grey); values are printed there as "v<index>=<value>". Everything out of range (a
// tile outside the grid, an image that is not one channel, a light or value index outside
// 0..MAX_SLOTS - 1) is ignored.
#include "host/base/String.h"
#include "host/base/Vec.h"

#include <opencv2/core.hpp>

#include <map>
#include <vector>

namespace Tz {

class OutputMasks {
public:
    static constexpr int MIN_TILE = 64;
    static constexpr int GAP = 2;
    static constexpr int STRIP = 40;
    static constexpr int MAX_SLOTS = 16;

    // maskSize and the grid's columns and rows (each at least 1); path is where writeOut
    // writes, in the format of its extension.
    OutputMasks(int maskSize, int columns, int rows, const Kr_1_1::String& path);

    const Kr_1_1::String& getPath() const noexcept { return path_; }
    // The bare file name of the path.
    Kr_1_1::String getName() const;
    int getTileSize() const noexcept { return tile_; }

    void setMask(int column, int row, const cv::Mat& image);
    // A histogram of the values 0..2047 (64 bins; invalid and NaN values left out), bars
    // scaled to the fullest bin.
    void setHistogram(int column, int row, const cv::Mat& image);
    // a's rows at even tile rows, b's at odd ones (both scaled to the tile).
    void setInterlacedMask(int column, int row, const cv::Mat& a, const cv::Mat& b);
    // a in red, b moved by shift (b's pixel p drawn at p + shift) in green: where the shift
    // brings equal content together the tile is yellow.
    void setMergeMask(int column, int row, const cv::Mat& a, const cv::Mat& b, const Kr_1_1::SVec2d<int>& shift);
    // A light filling a whole tile.
    void setTileLight(int column, int row, int state);
    void setLight(int index, int state);
    void setValue(int index, double value);

    // The composed picture (8-bit BGR).
    cv::Mat getImage() const;
    // False when nothing was written: an unknown extension, a file that cannot be written,
    // or the fault point "image.write". Never throws.
    bool writeOut() const;

private:
    cv::Rect tileRect(int column, int row) const;
    bool tileExists(int column, int row) const noexcept
    {
        return column >= 0 && row >= 0 && column < columns_ && row < rows_;
    }

    int mask_;
    int columns_;
    int rows_;
    int tile_;
    Kr_1_1::String path_;
    cv::Mat image_;
    std::map<int, int> lights_;
    std::map<int, double> values_;
};

// Draws a spectrum (for example PictureFFT::directionSpectrum) as bars of value 2047 on 0
// into a one-channel float image, the fullest bin at full height. An empty or all-zero
// spectrum leaves the image all 0; other images are left alone.
void plotSpectrum(cv::Mat& image, const std::vector<double>& spectrum);

} // namespace Tz
