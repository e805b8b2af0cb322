/*
 * Cuts the payload of frame and camera messages into 32-bit words and feeds each word to one of
 * three state machines, chosen by sensor type and raw mode. A machine steps forward only on the
 * event its current state waits for, and counts a picture when the last step is reached. State,
 * previous word and counters live in the object, so a picture may span many messages, which must
 * come in stream order. Log output passes through a budget that each counted picture renews.
 */
#include "color/PictureCountingListener.h"

#include "bus/VarnelBusLiteMessage.h"
#include "color/CameraLog.h"

#include <string>
#include <utility>

namespace Tz {

namespace {

constexpr const char* SOURCE = "PictureCountingListener.cpp";
constexpr uint32_t DATA = 0, FRAME_START = 1, FRAME_END = 2, FRAME_ABORT = 3;
constexpr uint32_t JPEG = 7;
// State 4 waits for the frame end, in the JPEG and the raw machine alike.
constexpr uint32_t WAIT_FRAME_END = 4;

} // namespace

PictureCountingListener::PictureCountingListener(uint32_t cmosCameraType, uint32_t rawMode)
    : logger_(camera::makeRelay()), cmosCameraType_(cmosCameraType), rawMode_(rawMode)
{
    // An unknown value is stored unchanged and getCmosCameraType returns it; it works as OV8825
    // because process compares with OV3642 only.
    if (cmosCameraType != OV3642 && cmosCameraType != OV8825)
        camera::log(logger_, 1, SOURCE, __LINE__,
                    "Unknown cmosCameraType=" + std::to_string(cmosCameraType) + " use default: OV8825");
}

// Atomics can't be copied, so each counter is loaded by itself. State and previous word come
// along, which lets the copy carry on in the middle of a picture.
PictureCountingListener::PictureCountingListener(const PictureCountingListener& other)
    : VarnelBusLiteMessageProcessor(other), pictureCount_(other.pictureCount_.load()),
      byteCount_(other.byteCount_.load()), logger_(other.logger_), logBudget_(other.logBudget_),
      cmosCameraType_(other.cmosCameraType_),
      rawMode_(other.rawMode_), previousWord_(other.previousWord_), state_(other.state_)
{
}

// Only the logger is really moved. The source keeps its counts and state but is left with a null
// logger, which log and goodPicture check for.
PictureCountingListener::PictureCountingListener(PictureCountingListener&& other) noexcept
    : VarnelBusLiteMessageProcessor(other), pictureCount_(other.pictureCount_.load()),
      byteCount_(other.byteCount_.load()), logger_(std::move(other.logger_)), logBudget_(other.logBudget_),
      cmosCameraType_(other.cmosCameraType_),
      rawMode_(other.rawMode_), previousWord_(other.previousWord_), state_(other.state_)
{
}

PictureCountingListener& PictureCountingListener::operator=(const PictureCountingListener& other)
{
    if (this != &other) {
        pictureCount_ = other.pictureCount_.load();
        byteCount_ = other.byteCount_.load();
        logger_ = other.logger_;
        logBudget_ = other.logBudget_;
        cmosCameraType_ = other.cmosCameraType_;
        rawMode_ = other.rawMode_;
        previousWord_ = other.previousWord_;
        state_ = other.state_;
    }
    return *this;
}

PictureCountingListener& PictureCountingListener::operator=(PictureCountingListener&& other) noexcept
{
    if (this != &other) {
        pictureCount_ = other.pictureCount_.load();
        byteCount_ = other.byteCount_.load();
        logger_ = std::move(other.logger_);
        logBudget_ = other.logBudget_;
        cmosCameraType_ = other.cmosCameraType_;
        rawMode_ = other.rawMode_;
        previousWord_ = other.previousWord_;
        state_ = other.state_;
    }
    return *this;
}

PictureCountingListener::~PictureCountingListener() { goodPicture(); }

void PictureCountingListener::log(int level, int line, const char* message) noexcept
{
    // A moved-from listener has no logger left.
    if (logger_ && logBudget_.admit())
        camera::log(logger_, level, SOURCE, line, message);
}

// The budget is renewed even without a logger; the message appears only if something was left out.
void PictureCountingListener::goodPicture() noexcept
{
    const uint64_t n = logBudget_.renew();
    if (logger_ && n > 0)
        camera::log(logger_, 2, SOURCE, __LINE__, camera::leftOutText(n));
}

bool PictureCountingListener::isEOI(uint32_t previousWord, uint32_t word) noexcept
{
    // The four tests cover every byte offset. For example 12FFD934 matches in bits 23..8, while a
    // previous word ending in FF followed by D9000000 matches only through the last test.
    return (word & 0xFFFF) == 0xFFD9 || (word >> 8 & 0xFFFF) == 0xFFD9 || (word >> 16) == 0xFFD9 ||
           ((previousWord & 0xFF) == 0xFF && (word >> 24) == 0xD9);
}

bool PictureCountingListener::process(const VarnelBusLiteMessage& message)
{
    const bool frameMessage = message.isCMD("COR");
    const bool cameraData = message.isCMD("COO") || message.isCMD("COL") || message.isCMD("COE");
    if (!frameMessage && !cameraData)
        return true;
    const uint8_t* p = message.getData();
    const uint64_t length = p ? message.getLength() : 0;
    // The whole length is added before the words are examined, so a reset by a frame start or
    // abort also drops the bytes of the message that carries it.
    byteCount_.fetch_add(length);
    // Only full words are examined: with 10 bytes the words at 0 and 4 are read, and the last two
    // bytes are just counted.
    for (uint64_t k = 0; k + 4 <= length; k += 4) {
        const uint32_t word = uint32_t{p[k]} << 24 | uint32_t{p[k + 1]} << 16 | uint32_t{p[k + 2]} << 8 | p[k + 3];
        // Camera data keeps these defaults, so payload whose top bits happen to look like a frame
        // symbol can't start, end or abort a frame.
        uint32_t header = DATA, dataType = JPEG;
        if (frameMessage) {
            header = getHeader(word);
            if (header == FRAME_START)
                dataType = getDataType(word);
        }
        const bool abort = header == FRAME_ABORT;
        if (cmosCameraType_ == OV3642)
            processStateMachineOV3642(previousWord_, word, cameraData);
        else if (rawMode_ == 0)
            processStateMachineOV8825(previousWord_, word, abort, frameMessage, cameraData, header, dataType);
        else
            processStateMachineRAW(abort, frameMessage, header);
        // Kept across messages, so that an end marker split between two camera messages is still
        // found.
        previousWord_ = word;
    }
    return true;
}

void PictureCountingListener::processStateMachineOV8825(uint32_t previousWord, uint32_t word, bool abort,
                                                        bool frameMessage, bool cameraData, uint32_t header,
                                                        uint32_t dataType)
{
    // Tested ahead of the switch, so an abort drops the picture in whatever state it is.
    if (frameMessage && abort) {
        log(2, __LINE__, "found COR FRAMEABORT");
        byteCount_ = 0;
        state_ = 0;
        return;
    }
    switch (state_) {
    case 0:
        // The word 40000007 passes, with header 1 and type 7; 40000005 has another type and leaves
        // both state and byte count alone.
        if (frameMessage && header == FRAME_START && dataType == JPEG) {
            log(4, __LINE__, "found COR FRAMESTART");
            byteCount_ = 0;
            state_ = 1;
        }
        break;
    case 1:
        if (cameraData && isSOI(word)) {
            log(4, __LINE__, "found Jpeg SOI marker after FRAMESTART");
            state_ = 2;
        }
        break;
    case 2:
        // The word right after the start marker is passed over without a test for the end marker.
        if (cameraData)
            state_ = 3;
        break;
    case 3:
        if (cameraData && isEOI(previousWord, word)) {
            log(4, __LINE__, "found Jpeg EOI marker");
            state_ = WAIT_FRAME_END;
        }
        break;
    case WAIT_FRAME_END:
        // The end marker alone doesn't count: an abort arriving before the frame end still
        // discards the picture.
        if (frameMessage && header == FRAME_END) {
            log(4, __LINE__, "found FRAMEEND - got valid picture");
            ++pictureCount_;
            goodPicture();
            state_ = 0;
        }
        break;
    default: break;
    }
}

void PictureCountingListener::processStateMachineOV3642(uint32_t previousWord, uint32_t word, bool cameraData)
{
    // Frame messages are ignored here, aborts included; the JPEG markers alone delimit a picture,
    // and state 1 is not used.
    if (!cameraData)
        return;
    switch (state_) {
    case 0:
        if (isSOI(word)) {
            log(4, __LINE__, "OV3642: found Jpeg SOI marker");
            state_ = 2;
        }
        break;
    case 2: state_ = 3; break;
    case 3:
        if (isEOI(previousWord, word)) {
            log(4, __LINE__, "OV3642: found Jpeg EOI marker - got valid picture");
            ++pictureCount_;
            goodPicture();
            state_ = 0;
        }
        break;
    default: break;
    }
}

void PictureCountingListener::processStateMachineRAW(bool abort, bool frameMessage, uint32_t header)
{
    if (!frameMessage)
        return;
    if (abort) {
        log(2, __LINE__, "found COR FRAMEABORT");
        byteCount_ = 0;
        state_ = 0;
        return;
    }
    // Raw data has no markers to look for, so only states 0 and 4 occur. Header 1, as in 40000000,
    // opens the frame and header 2, as in 80000000, completes it.
    if (state_ == 0 && header == FRAME_START) {
        log(4, __LINE__, "found COR FRAMESTART (RAW)");
        byteCount_ = 0;
        state_ = WAIT_FRAME_END;
    } else if (state_ == WAIT_FRAME_END && header == FRAME_END) {
        log(4, __LINE__, "found FRAMEEND - got valid RAW picture");
        ++pictureCount_;
        goodPicture();
        state_ = 0;
    }
}

} // namespace Tz
