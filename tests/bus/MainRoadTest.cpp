// The main road: numbered raw data streams of a folder, read in 65536-byte blocks through the
// de-marshaller, the selection byte filter and the distributor into the scan line parser,
// become the lines the generator sent.
#include "../support/TempFolder.h"
#include "synthetic/synthetic_stream.h"

#include "bus/ScanDataStreamsData.h"
#include "bus/ScanlineParser.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "core/RawScanPaths.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Tz;
using kelvo::test::PointForm;
using kelvo::test::SyntheticStream;
using kelvo::test::SyntheticStreamConfig;

namespace {

// The decoding chain of the stream reader, as far as the parser.
struct Chain {
    // The members are built in the order of declaration, and each later stage is handed an earlier
    // one: the filter gets the distributor and the de-marshaller gets the filter. Keep this order
    // when adding a stage.
    ScanlineParser parser;
    VarnelBusLiteMessageDistributor distributor;
    VarnelBusLiteSelectionByteFilter filter{&distributor, 0};
    VarnelBusLiteDeMarshaller demarshaller{filter};

    Chain()
    {
        // The first argument matches the 40000 points per line that expectTruth checks. A test
        // with another line length calls init again before it feeds data.
        parser.init(40000, true, 700, true, false);
        distributor.addProcessor(&parser);
    }
};

SyntheticStreamConfig mainRoad(PointForm form, bool stamps)
{
    SyntheticStreamConfig c;
    c.form = form;
    c.seed = form == PointForm::SCN ? 11 : 12;
    c.encoderEvery = 1000;
    c.stamps = stamps;
    c.otherSelectionNoise = true;
    c.referenceHead = 30;
    c.referenceTail = 30;
    // The empty optional makes the whole conditional an optional<int>, so the CSD stream carries
    // no phase evaluation type at all, rather than a type of zero.
    c.phaseEvaluationType = form == PointForm::SCN ? 1 : std::optional<int>();
    c.phaseOffsets = {100, 512, 1024, 0, 2048, 512};
    return c;
}

// Both streams are built on the first call, whichever form is asked for, and then shared by the
// tests, which only read them.
const SyntheticStream& stream(PointForm form)
{
    static const SyntheticStream scn(mainRoad(PointForm::SCN, true));
    static const SyntheticStream csd(mainRoad(PointForm::CSD, false));
    return form == PointForm::SCN ? scn : csd;
}

void expectTruth(const Chain& chain, const SyntheticStream& s)
{
    EXPECT_EQ(chain.parser.getNumErrors(), 0u);
    EXPECT_EQ(chain.parser.getSignatureRevision(), 5);
    // The count must be asserted before the loop, because k indexes the truth without another
    // check. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(chain.parser.finishedLines.size(), s.truth().size());
    size_t k = 0;
    for (const auto& line : chain.parser.finishedLines) {
        EXPECT_EQ(kelvo::test::describeDifference(*line, s.truth()[k]), "") << "line " << k;
        EXPECT_EQ(line->points.size(), 40000u);
        // There are 39 multiples of 1000 strictly between 0 and 40000.
        EXPECT_EQ(line->encoderMeasures.size(), 39u);
        EXPECT_FALSE(line->invalid);
        EXPECT_EQ(line->sizeMismatch, 0);
        ++k;
    }
}

class MainRoad : public ::testing::TestWithParam<PointForm> {};

} // namespace

TEST_P(MainRoad, NumberedStreamsOfAFolder)
{
    const SyntheticStream& s = stream(GetParam());
    ASSERT_EQ(s.truth().size(), 10u);
    kelvo::test::TempFolder folder;
    const RawScanPaths paths = *RawScanPaths::fromFormatNumber(1);
    // Rounding the size up keeps the number of streams at three: 10 bytes would be cut into 4, 4
    // and 2, while rounding down would leave a fourth stream.
    ASSERT_EQ(s.writeStreams(folder.str(), paths, (s.bytes().size() + 2) / 3), 3u);

    // The capture starts before the chain is built, so messages from its set-up would be caught as
    // well.
    host::testkit::LogCapture log;
    Chain chain;
    ScanDataStreamsData data(folder.str(), paths);
    uint64_t total = 0;
    while (data.readData(65536)) {
        total += data.getBuffer().size();
        chain.demarshaller.demarshall(data.getBuffer());
    }
    // The sum of the block sizes shows that no byte is lost or read twice where one stream ends
    // and the next begins.
    EXPECT_EQ(total, s.bytes().size());
    expectTruth(chain, s);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.records().empty()) << log.records().front().text.toUtf8();
}

TEST_P(MainRoad, AnyChunking)
{
    const SyntheticStream& s = stream(GetParam());
    const std::vector<uint8_t>& bytes = s.bytes();
    // One byte at a time splits each frame at every possible place, so the de-marshaller has to
    // keep its state between calls. The last size passes the whole stream at once.
    for (size_t chunk : {size_t(1), size_t(4096), bytes.size()}) {
        SCOPED_TRACE(chunk);
        host::testkit::LogCapture log;
        Chain chain;
        for (size_t pos = 0; pos < bytes.size(); pos += chunk)
            chain.demarshaller.process(std::min(chunk, bytes.size() - pos), bytes.data() + pos);
        expectTruth(chain, s);
        EXPECT_TRUE(log.records().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MainRoad, ::testing::Values(PointForm::SCN, PointForm::CSD),
                         [](const auto& info) { return info.param == PointForm::SCN ? "SCN" : "CSD"; });

TEST(MainRoadRobustness, GarbageBetweenFramesAndEvents)
{
    SyntheticStreamConfig c;
    c.pointsPerLine = 2000;
    c.lines = 6;
    c.form = PointForm::CSE;
    c.encoderEvery = 300;
    c.otherSelectionNoise = true;
    c.events = {{kelvo::test::StreamEvent::GARBAGE, 1, 0, 50},
                {kelvo::test::StreamEvent::GARBAGE, 2, 1000, 200},
                {kelvo::test::StreamEvent::GARBAGE, 3, 2000, 3},
                {kelvo::test::StreamEvent::INF, 4, 17, 0x0001},
                {kelvo::test::StreamEvent::MISSING, 5, 100, 2}};
    const SyntheticStream s(c);
    // The constructor has set the parser up for 40000 points, so init is repeated for the 2000
    // points of this stream.
    Chain chain;
    chain.parser.init(2000, true, 600, false, false);
    chain.demarshaller.demarshall(s.bytes());
    ASSERT_EQ(chain.parser.finishedLines.size(), 6u);
    size_t k = 0;
    for (const auto& line : chain.parser.finishedLines) {
        // The last line has lost two points and cannot equal its truth; the checks after the loop
        // cover it.
        if (k < 5) {
            EXPECT_EQ(kelvo::test::describeDifference(*line, s.truth()[k]), "") << k;
        }
        ++k;
    }
    EXPECT_EQ(chain.parser.finishedLines.back()->sizeMismatch, -2);
    // The five events together leave a count of one, so the three stretches of garbage are not
    // each counted as a parser error.
    EXPECT_EQ(chain.parser.getNumErrors(), 1u);
}
