#pragma once
// The consumer of a data stream's camera messages, which collects the pictures they carry.
// The decoding chain holds one per stream reader and the raw loader takes the pictures from
// it; the camera code supplies the listener through the factory installed at load, so the
// decoding does not depend on the camera code.
#include "bus/MessageProcessors.h"

#include "host/base/BaseNode.h"
#include "host/base/MemBlock.h"
#include "host/base/String.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace Tz {

class PictureListener : public VarnelBusLiteMessageProcessor {
public:
    // One collected picture. The empty record (all numbers 0, null name and data) stands for
    // "none".
    struct PictureData {
        // The two words of the last encoder message before the picture was made.
        uint32_t verticalEncoder = 0;
        uint32_t horizontalEncoder = 0;
        // The camera's last exposure time and gain; 0 when none was seen. Their product
        // identifies an exposure bracket.
        double exposureTime = 0.0;
        double gain = 0.0;
        Kr_1_1::String name;
        // The listener's picture counter when the record was made.
        uint32_t pictureIndex = 0;
        // The word of the last picture identifier message (0 before any).
        uint32_t pictureId = 0;
        // A piece of a picture cut short by a further begin marker.
        bool broken = false;
        // The picture's bytes, its length the number of bytes.
        Kr_1_1::SmartPtr<MemBlock> data;
        // A raw sensor frame, no JPEG.
        bool raw = false;
    };
    using PictureList = std::list<PictureData>;
    // The listener of a stream whose camera registers are decoded for this camera sensor kind
    // (1 or 2).
    using Factory = std::function<std::unique_ptr<PictureListener>(uint32_t cameraSensorKind)>;

    // Front to back, without the lock: only once the stream has been read.
    virtual PictureList::iterator begin() = 0;
    virtual PictureList::iterator end() = 0;

    virtual uint32_t getCameraSensorKind() const noexcept = 0;
    virtual size_t getNumPictures() const = 0;
    virtual void sortPicturesForHDR() = 0;
    // Removes and returns the first picture; the empty record when there is none.
    virtual PictureData popFront() = 0;
    void popFront(PictureData& out) { out = popFront(); }

    // Installs the factory (empty: none); the library installs the camera code's at load.
    static void setFactory(Factory factory);
    // A listener from the installed factory; null without one.
    static std::unique_ptr<PictureListener> create(uint32_t cameraSensorKind);
};

} // namespace Tz
