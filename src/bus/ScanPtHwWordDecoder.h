#pragma once
// The state machine over the 32-bit words of uncompressed scan data.
//
// A word is classified by its top bits when no follow-up word is due:
//   100     point word 0 (state 2), follow-up point word 1 (3: a point is complete)
//   101     point word 2 (4), follow-up point word 3 (5)
//   110000  vertical encoder header (6), follow-up the count (7)
//   110001  horizontal encoder header (8), follow-up the count (9); the count before it
//           becomes the previous count
//   110010  storage flag (bit 0) and automation time high part (bits 1-14) (10), follow-up
//           the low part (11)
//   111011  reference words 2 and 3 (12, 13)
//   110011  reference words 0 and 1 (14, 15)
//   111110  signature revision in bits 20-25 (16), follow-up ignored (17)
//   all ones end word (19)
//   other   unrecognised (20), handed to the optional handler
// After a single end word, words are skipped up to the next end word; two or more end words
// in a row are an end mark after which the next word is classified normally.
//
// A point's words arrive as word 2, word 3, word 0, word 1, so that state 3 finds all four
// words of the point in record A.
#include "bus/ScanPtHw.h"

#include <cstdint>

namespace Tz {

class ScanPtHwWordDecoder {
public:
    class UnrecognisedWordHandler {
    public:
        virtual void handleWord(const uint32_t* word) = 0;

    protected:
        ~UnrecognisedWordHandler() = default;
    };

    enum : int32_t {
        POINT_WORD_0 = 2,
        POINT_COMPLETE = 3,
        POINT_WORD_2 = 4,
        POINT_WORD_3 = 5,
        VERTICAL_HEADER = 6,
        VERTICAL_COUNT = 7,
        HORIZONTAL_HEADER = 8,
        HORIZONTAL_COUNT = 9,
        AUTOMATION_HEADER = 10,
        AUTOMATION_LOW = 11,
        REFERENCE_WORD_2 = 12,
        REFERENCE_WORD_3 = 13,
        REFERENCE_WORD_0 = 14,
        REFERENCE_WORD_1 = 15,
        SIGNATURE_HEADER = 16,
        SIGNATURE_IGNORED = 17,
        SKIPPING = 18,
        END_WORD = 19,
        UNRECOGNISED = 20,
    };

    static constexpr uint32_t END_OF_DATA = 0xFFFFFFFFu;

    // Advances by one word and stores it by the new state.
    void decodeWord(uint32_t word) noexcept
    {
        switch (state) {
        case 2:
        case 4:
        case 6:
        case 8:
        case 10:
        case 12:
        case 14:
        case 16: ++state; break;
        case 18:
            if (word == END_OF_DATA) {
                state = END_WORD;
                endWordCounter = 1;
            }
            return;
        case 19:
            if (word == END_OF_DATA) {
                if (endWordCounter > 0)
                    --endWordCounter;
                return;
            }
            if (endWordCounter > 0) {
                state = SKIPPING;
                return;
            }
            classifyWord(word);
            break;
        case 3:
        case 5:
        case 7:
        case 9:
        case 11:
        case 13:
        case 15:
        case 17:
        case 20: classifyWord(word); break;
        default: return;
        }
        store(word);
    }

    // The four words of a point (in their order 2, 3, 0, 1) at once, when the decoder is
    // between records and they are one: the state and record that decodeWord leaves after
    // them, in one step. False, with nothing changed, otherwise.
    bool decodePoint(uint32_t w2, uint32_t w3, uint32_t w0, uint32_t w1) noexcept
    {
        const bool between =
            state == UNRECOGNISED || (state >= POINT_COMPLETE && state <= SIGNATURE_IGNORED && (state & 1) != 0);
        if (!between || (w2 >> 29) != 5 || (w0 >> 29) != 4)
            return false;
        pointA.setWord(0, w0);
        pointA.setWord(1, w1);
        pointA.setWord(2, w2);
        pointA.setWord(3, w3);
        state = POINT_COMPLETE;
        return true;
    }

    // Sets the state from the word's class.
    void classifyWord(uint32_t word) noexcept
    {
        switch (word >> 29) {
        case 4: state = POINT_WORD_0; return;
        case 5: state = POINT_WORD_2; return;
        default: break;
        }
        switch (word >> 26) {
        case 0x30: state = VERTICAL_HEADER; return;
        case 0x31: state = HORIZONTAL_HEADER; return;
        case 0x32: state = AUTOMATION_HEADER; return;
        case 0x3B: state = REFERENCE_WORD_2; return;
        case 0x33: state = REFERENCE_WORD_0; return;
        case 0x3E: state = SIGNATURE_HEADER; return;
        default: break;
        }
        if (word == END_OF_DATA) {
            state = END_WORD;
            endWordCounter = 1;
            return;
        }
        state = UNRECOGNISED;
        if (unrecognisedWordHandler)
            unrecognisedWordHandler->handleWord(&word);
    }

    int32_t getState() const noexcept { return state; }
    const ScanPtHwStage0& getPoint() const noexcept { return pointA; }
    const ScanPtHwStage0& getReference() const noexcept { return referenceB; }
    uint32_t getVerticalCount() const noexcept { return verticalCount; }
    uint32_t getHorizontalCount() const noexcept { return horizontalCount; }
    uint32_t getPreviousHorizontalCount() const noexcept { return previousHorizontalCount; }
    bool getExtStorageFlag() const noexcept { return extStorageFlag; }
    uint32_t getAutomationTimeLow() const noexcept { return automationTimeLow; }
    uint32_t getAutomationTimeHigh() const noexcept { return automationTimeHigh; }
    uint32_t getSignatureRevision() const noexcept { return signatureRevision; }
    void setUnrecognisedWordHandler(UnrecognisedWordHandler* handler) noexcept { unrecognisedWordHandler = handler; }

    int32_t endWordCounter = 0;
    ScanPtHwStage0 pointA;
    ScanPtHwStage0 referenceB;
    uint32_t verticalCount = 0;
    uint32_t horizontalCount = 0;
    uint32_t previousHorizontalCount = 0;
    bool extStorageFlag = false;
    uint32_t automationTimeLow = 0;
    uint32_t automationTimeHigh = 0;
    uint32_t signatureRevision = 0;
    UnrecognisedWordHandler* unrecognisedWordHandler = nullptr;
    int32_t state = UNRECOGNISED;

private:
    void store(uint32_t word) noexcept
    {
        switch (state) {
        case POINT_WORD_0: pointA.setWord(0, word); break;
        case POINT_COMPLETE: pointA.setWord(1, word); break;
        case POINT_WORD_2: pointA.setWord(2, word); break;
        case POINT_WORD_3: pointA.setWord(3, word); break;
        case VERTICAL_COUNT: verticalCount = word; break;
        case HORIZONTAL_COUNT:
            previousHorizontalCount = horizontalCount;
            horizontalCount = word;
            break;
        case AUTOMATION_HEADER:
            extStorageFlag = (word & 1) != 0;
            automationTimeHigh = (word >> 1) & 0x3FFF;
            break;
        case AUTOMATION_LOW: automationTimeLow = word; break;
        case REFERENCE_WORD_2: referenceB.setWord(2, word); break;
        case REFERENCE_WORD_3: referenceB.setWord(3, word); break;
        case REFERENCE_WORD_0: referenceB.setWord(0, word); break;
        case REFERENCE_WORD_1: referenceB.setWord(1, word); break;
        case SIGNATURE_HEADER: signatureRevision = (word >> 20) & 0x3F; break;
        default: break;
        }
    }
};

} // namespace Tz
