#pragma once
// The colorizer interfaces of the host: a picture's colorizer, a point set's colorizer with its
// colorizations (runs of colouring visitors over the point set), and the runner that drives
// a colorization.
#include "host/base/BaseNode.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/model/ScanPtVisitor.h"

#include <list>
#include <memory>
#include <vector>

namespace Tz {

class BitmapPS;
class PointSet;

class IColorizer {
public:
    // One colorization: its visitors colour the point set in passes. The runner lets every
    // visitor visit, asks nextPass whether another pass follows, and calls finish at the end.
    class Colorization {
    public:
        virtual bool nextPass() = 0;
        // The run's result code.
        virtual int finish() = 0;
        virtual int getFlags() const = 0;
        virtual ~Colorization() = default;

        // The run's visitors, in band order (not owned by the list).
        std::list<ColorizePointsVisitorBase*>& getVisitors() noexcept { return visitors_; }
        const std::list<ColorizePointsVisitorBase*>& getVisitors() const noexcept { return visitors_; }

    protected:
        std::list<ColorizePointsVisitorBase*> visitors_;
    };

    virtual ~IColorizer() = default;
};

class IPointSetColorizer {
public:
    // Colours single points: 0 with the colour (and the picture pixel) written, 1 when no
    // colour can be given.
    class PointColorizer {
    public:
        virtual ~PointColorizer() = default;
        virtual int colorizePoint(const Kr_1_1::Vec3d<double>& position, Kr_1_1::Color4d<unsigned char>& colour,
                                  Kr_1_1::SVec2d<int>& pixel) = 0;
    };

    // Declared in the host's slot order.
    // visitors visitors over the point set, with the pictures of a group (-1: all); colours go
    // to the adapter when one is given. Null when no colorization can be made.
    virtual std::unique_ptr<IColorizer::Colorization> createRectColorization(
        int visitors, int group, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter) = 0;
    virtual std::unique_ptr<IColorizer::Colorization> createColorization(bool baseFlag) = 0;
    virtual int enableColorAdjustment(bool& enabled) = 0;
    virtual ~IPointSetColorizer() = default;
    virtual std::vector<double> getHDRExposureTimes() const = 0;
    virtual bool isHDRMode() const = 0;
    virtual int loadPictures() = 0;
    virtual PointColorizer* getPointColorizer(int group) = 0;
    virtual std::vector<Kr_1_1::SmartPtr<BitmapPS>> getLDRBitmaps() const = 0;
    virtual Kr_1_1::SmartPtr<BitmapPS> getHDRBitmap() const = 0;
    virtual void unloadCaches() = 0;
};

} // namespace Tz

namespace host {

// Runs a colorization over the point set: per pass one thread per visitor, each over a
// contiguous band of columns (in list order, left to right) of the whole grid, under the
// point set's access mode 2 with lock yield on. A visitor with subsampling (sc, sr) visits
// the cells of its band whose column is a multiple of sc and whose row a multiple of sr, so
// which cells are visited does not depend on the number of visitors. After each pass
// nextPass; when it is false, finish, whose code is returned. A visitor that answers 2 (the
// user skipped) ends the run after that pass: finish runs and the result is 24 unless finish
// reports an error of its own; a refused lock ends it the same way with 32769. An exception
// of a visitor is passed on after every thread of the pass has ended (finish does not run).
int runColorization(Tz::PointSet& pointSet, Tz::IColorizer::Colorization& colorization);

} // namespace host
