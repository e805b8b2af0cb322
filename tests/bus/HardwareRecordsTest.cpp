// Hardware point and line records, and the point word decoder.
#include "synthetic/synthetic_stream.h"

#include "bus/ScanLineHw.h"
#include "bus/ScanPtHw.h"
#include "bus/ScanPtHwWordDecoder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tz;

TEST(HardwareRecords, PointFieldsAndPhases)
{
    ScanPtHwStage0 blank;
    EXPECT_EQ(blank.getDistance(), 0);
    EXPECT_EQ(blank.getReflection(), 0);
    EXPECT_EQ(blank.getStatus(), 0);
    EXPECT_FALSE(blank.isSync());

    // The four words pack several fields each: bit 31 of word 0 marks sync, its status starts at
    // bit 23, and the low bits of word 2 hold the distance. Every field is filled with a distinct
    // or full-width value, so reading a wrong bit range changes a result.
    ScanPtHwStage0 p(0x90801FFF, (200u << 24) | (100u << 15) | 12345u, 0xA0000000u | 0x7FFFFF, 7u | 8u << 8 | 9u << 16);
    EXPECT_TRUE(p.isSync());
    EXPECT_EQ(p.getStatus(), 1);
    EXPECT_EQ(p.getReflection12(), 0xFFF);
    EXPECT_EQ(p.getReflection(), 0x7FF);
    EXPECT_EQ(p.getDistance(), 0x7FFFFF);
    // Phase 0 is the plain low field of word 1, 12345. The other five come from one-byte fields
    // scaled by 512: 100, 200, 7, 8 and 9 give 51200, 102400, 3584, 4096 and 4608.
    const int32_t phases[6] = {12345, 51200, 102400, 3584, 4096, 4608};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.getPhase(i), phases[i]) << i;
    // Through the base interface.
    const ScanPtHwBasic& basic = p;
    EXPECT_EQ(basic.getReflection(), 0x7FF);

    // Status 1 is bit 23 alone and status 3 is bits 23 and 24, so the word goes from 0x90801FFF to
    // 0x91801FFF. The sync bit and the reflection must survive the write.
    p.setStatus(3);
    EXPECT_EQ(p.getWord(0), 0x91801FFFu);

    ScanPtHwStage1 s1;
    EXPECT_EQ(s1.getDistance(), 0);
    EXPECT_EQ(s1.getReflection(), 0);
    EXPECT_EQ(s1.getStatus(), 0);
    EXPECT_FALSE(s1.isSync());
}

TEST(HardwareRecords, DefaultLine)
{
    ScanLineHw<ScanPtHwStage0> line;
    EXPECT_TRUE(line.points.empty());
    EXPECT_FALSE(line.invalid);
    EXPECT_EQ(line.sizeMismatch, 0);
    EXPECT_EQ(line.numberOfPoints, 0u);
    EXPECT_EQ(line.dualColorReferenceData.values, (std::array<uint16_t, 6>{}));
    // This default is -1 while the six integer values beside it are 0, so filling the record with
    // zeros would not do.
    EXPECT_EQ(line.dualColorReferenceData.floatValue, -1.0f);
    EXPECT_EQ(line.getClassType()->getName(), Kr_1_1::String(L"ScanLineHw"));
    EXPECT_EQ(line.getClassType()->getBase(), Kr_1_1::BaseNode::Class());
}

namespace {

// Feeds the words and lists the states after each.
std::vector<int32_t> states(ScanPtHwWordDecoder& d, const std::vector<uint32_t>& words)
{
    std::vector<int32_t> out;
    for (uint32_t w : words) {
        // The state is read after each single word, so a wrong transition shows at its own place
        // in the list. The decoder comes by reference, and callers inspect its stores afterwards.
        d.decodeWord(w);
        out.push_back(d.getState());
    }
    return out;
}

struct Recorder : ScanPtHwWordDecoder::UnrecognisedWordHandler {
    void handleWord(const uint32_t* w) override { words.push_back(*w); }
    std::vector<uint32_t> words;
};

} // namespace

TEST(WordDecoder, ClassesAndStores)
{
    ScanPtHwWordDecoder d;
    Recorder unknown;
    d.setUnrecognisedWordHandler(&unknown);
    EXPECT_EQ(d.getState(), 20);
    const std::vector<uint32_t> words = {
        0xA0000123, 0x00030201,              // point words 2 and 3
        0x80000456, 0x11112222,              // point words 0 and 1: complete
        0xC0000000, 777,                     // vertical count
        0xC4000000, 1000, 0xC4000000, 2000,  // horizontal counts
        0xC8000000 | 0x1555 << 1 | 1, 0xDEADBEEF,
        0xEC000042, 0x33, 0xCC000007, 0x44,  // reference record
        0xF8000000 | 37u << 20, 0x12345678,  // signature revision, ignored word
        0x00000005,                          // unrecognised
        0xFFFFFFFF, 0xFFFFFFFF, 0x80000001, 0x0};
    // The second word of a pair is known by its position, not its bits: 777 after 0xC0000000 gives
    // state 7, while a lone 5 is unrecognised and gives 20, the state the decoder also starts in.
    const std::vector<int32_t> expect = {4, 5, 2, 3, 6, 7, 8, 9, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 19, 19, 2, 3};
    EXPECT_EQ(states(d, words), expect);
    // Completing a point does not clear it. The last pair replaced words 0 and 1, while words 2
    // and 3 are still those of the very first pair.
    EXPECT_EQ(d.getPoint(), ScanPtHwStage0(0x80000001, 0x0, 0xA0000123, 0x00030201));
    EXPECT_EQ(d.getReference(), ScanPtHwStage0(0xCC000007, 0x44, 0xEC000042, 0x33));
    EXPECT_EQ(d.getVerticalCount(), 777u);
    EXPECT_EQ(d.getPreviousHorizontalCount(), 1000u);
    EXPECT_EQ(d.getHorizontalCount(), 2000u);
    EXPECT_TRUE(d.getExtStorageFlag());
    // The low bit of the 0xC8 word is the storage flag and the time starts one bit above it, so
    // 0x2AAB in the low part gives flag 1 and 0x1555.
    EXPECT_EQ(d.getAutomationTimeHigh(), 0x1555u);
    EXPECT_EQ(d.getAutomationTimeLow(), 0xDEADBEEFu);
    EXPECT_EQ(d.getSignatureRevision(), 37u);
    EXPECT_EQ(unknown.words, std::vector<uint32_t>{5});
}

TEST(WordDecoder, EndWords)
{
    const uint32_t X = 0x80000001, Y = 0x12, Z = 0xA0000005, F = 0xFFFFFFFF;
    struct Row {
        std::vector<uint32_t> words;
        int32_t finalState;
        const char* what;
    } rows[] = {
        // X and Y are skipped, Z is classified.
        {{F, X, Y, F, F, Z}, 4, "FF X Y FF FF Z"},
        // X and Z are skipped.
        {{F, X, F, Z}, 18, "FF X FF Z"},
        // Three end words in a row are an end mark too.
        {{F, F, F, Z}, 4, "FF FF FF Z"},
    };
    for (const Row& row : rows) {
        ScanPtHwWordDecoder d;
        states(d, row.words);
        EXPECT_EQ(d.getState(), row.finalState) << row.what;
    }
    // The skipped X never reached the point record.
    ScanPtHwWordDecoder d;
    // The trailing 0x99 is stored as word 3, which shows that normal pairing resumes with Z once
    // the end mark is complete.
    states(d, {F, X, Y, F, F, Z, 0x99});
    EXPECT_EQ(d.getPoint().getWord(0), 0u);
    EXPECT_EQ(d.getPoint().getWord(2), Z);
    EXPECT_EQ(d.getPoint().getWord(3), 0x99u);
}
