#pragma once
// The imaging library's colouring input for an accessory scan: identity, geometry, point and
// intensity samplers, the raw images as open streams, the device strings and the known
// calibrations; and the library's one-time GPU initialisation.
#include "color/orvix/OrvixImage.h"

#include "host/base/PointTypes.h"
#include "host/model/IOResult.h"
#include "host/model/PtSetObject.h"

#include <istream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace Tz::Orvix {

// One open image stream and the lock of its object, held until the library has read it.
using ImageStreams = std::vector<std::pair<std::unique_ptr<std::istream>, std::unique_lock<std::shared_mutex>>>;

// Fills `input` for the scan. Calibrations: the scan's own (mode 0), else the store's best
// (mode unchanged), else none (mode 2). 27 without source kind, raw image or on an
// out-of-range error reading an image; 3 without scan data, without a scan point set, or on
// any other error reading an image ("Failed to read PanoImage."); 45 for an image without
// name; else the merged calibration and index result. Images collected before a failure stay
// in `input` and their streams in `streams`.
IOMessages::IOResult initializeInput(const PtSetObject& scan, Imvex::Coloring::Input& input, ImageStreams& streams);

// Readies the library's GPU compute once per process, on the UI thread: queued on the
// application's UI queue when there is one, else run here. Later calls return at once; a
// concurrent first call waits until the first one has queued or run it.
void initializeIMLib();
// Whether initializeIMLib has queued or run the initialisation in this process.
bool isIMLibInitialized();

// The scan cell's grey value as the library reads it: a coloured point's
// (min + max of R, G, B) * 8, else the 16-bit grey value; 1.0 above 2046, else g / 2047.
float intensityOf(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point);

} // namespace Tz::Orvix
