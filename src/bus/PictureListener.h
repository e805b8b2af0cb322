#pragma once
// The consumer of a data stream's camera messages, which collects the pictures they carry.
// The decoding chain holds one per stream reader and the raw loader takes the pictures from
// it; the camera code supplies the listener through the factory installed at load, so the
// decoding does not depend on the camera code.
#include "bus/MessageProcessors.h"

#include "host/base/String.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace Tz {

class PictureListener : public VarnelBusLiteMessageProcessor {
public:
    // One collected picture.
    struct PictureData {
        int verticalPosition = 0;
        int horizontalPosition = 0;
        // Their product identifies an exposure bracket.
        double exposureTime = 1.0;
        double gain = 1.0;
        Kr_1_1::String name{L""};
        int pictureId = 0;
        bool invalid = false;
        std::vector<uint8_t> data;
    };
    using PictureList = std::list<PictureData>;
    // The listener of a stream whose camera registers are decoded for this camera sensor kind
    // (1 or 2).
    using Factory = std::function<std::unique_ptr<PictureListener>(uint32_t cameraSensorKind)>;

    virtual uint32_t getCameraSensorKind() const noexcept = 0;
    virtual size_t getNumPictures() const = 0;
    virtual void sortPicturesForHDR() = 0;
    // Front to back; not to be used while pictures are still being added.
    virtual PictureList::iterator begin() = 0;
    virtual PictureList::iterator end() = 0;
    // Removes the first picture into `out`; nothing when empty.
    virtual void popFront(PictureData& out) = 0;

    // Installs the factory (empty: none); the library installs the camera code's at load.
    static void setFactory(Factory factory);
    // A listener from the installed factory; null without one.
    static std::unique_ptr<PictureListener> create(uint32_t cameraSensorKind);
};

} // namespace Tz
