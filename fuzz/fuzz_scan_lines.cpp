// Scan data streams (SCN point words, CSD/CSE compressed bytes and the side messages of a
// line) through the frame reader, the selection byte filter and the distributor into the scan
// line parser, as the stream reader chains them.
//
// Input: one byte of parser settings, then the bus frames.
//   bit 0  lines framed by MIF messages          bits 3-4  expected points 4000, 2000, 100, 1
//   bit 1  mismatched lines kept                 bit 5     sensor version 700 (else 600)
//   bit 2  the lean parser of the reference analyses      bit 6   logging off
//
// Checked: every finished line holds as many points as it says and no more than expected;
// the line in progress keeps its expected size.
//
// 4000 points stand for a real line's 40000: more than an input of the run's -max_len can fill,
// at a tenth of the allocation each line costs.
#include "FuzzTarget.h"

#include "synthetic/synthetic_stream.h"

#include "bus/ScanlineParser.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"

#include "host/model/Models.h"

#include <memory>
#include <string>
#include <vector>

using kelvo::test::PointForm;
using kelvo::test::StreamEvent;
using kelvo::test::SyntheticStream;
using kelvo::test::SyntheticStreamConfig;

namespace {

constexpr uint32_t EXPECTED[] = {4000, 2000, 100, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t settings = data[0];
    const bool framed = settings & 1;
    const uint32_t expected = EXPECTED[(settings >> 3) & 3];
    const int32_t sensorVersion = settings & 0x20 ? 700 : 600;
    const bool logging = !(settings & 0x40);

    std::unique_ptr<Tz::ScanlineParser> parser;
    if (settings & 4) {
        auto lean = std::make_unique<Tz::ScanlineParserV2>(expected);
        lean->init(expected, framed, sensorVersion, logging);
        parser = std::move(lean);
    } else {
        parser = std::make_unique<Tz::ScanlineParser>(expected);
        parser->init(expected, framed, sensorVersion, logging, settings & 2);
    }
    Tz::VarnelBusLiteMessageDistributor distributor;
    distributor.addProcessor(parser.get());
    Tz::VarnelBusLiteSelectionByteFilter filter(&distributor, 0);
    Tz::VarnelBusLiteDeMarshaller reader(filter);
    reader.process(size - 1, data + 1);

    for (const auto& line : parser->finishedLines) {
        KELVO_FUZZ_CHECK(line);
        KELVO_FUZZ_CHECK(line->points.size() <= expected);
        KELVO_FUZZ_CHECK(line->numberOfPoints == line->points.size());
    }
    KELVO_FUZZ_CHECK(parser->getCurrentLine() && parser->getCurrentLine()->points.size() == expected);
    (void)parser->getGPSData();
    host::clearLog();
    return 0;
}

namespace {

std::string seed(uint8_t settings, const SyntheticStream& s)
{
    return std::string(1, char(settings)) + std::string(s.bytes().begin(), s.bytes().end());
}

SyntheticStreamConfig small(PointForm form, uint64_t seedValue)
{
    SyntheticStreamConfig c;
    c.pointsPerLine = 100;
    c.lines = 2;
    c.form = form;
    c.seed = seedValue;
    c.maxPointsPerMessage = 40;
    c.encoderEvery = 30;
    c.referenceHead = 5;
    c.referenceTail = 5;
    return c;
}

} // namespace

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    const uint8_t framed100 = 0x10 | 0x01, free100 = 0x10, framed2000 = 0x08 | 0x01;
    const struct {
        const char* name;
        PointForm form;
    } forms[] = {{"scn", PointForm::SCN}, {"csd", PointForm::CSD}, {"cse", PointForm::CSE}};

    uint64_t n = 1;
    for (const auto& f : forms) {
        SyntheticStreamConfig c = small(f.form, n++);
        seeds.add(std::string(f.name) + "_framed", seed(framed100, SyntheticStream(c)));
        seeds.add(std::string(f.name) + "_free", seed(free100, SyntheticStream(c)));
        seeds.add(std::string(f.name) + "_lean", seed(framed100 | 0x04, SyntheticStream(c)));
        SyntheticStreamConfig one = c;
        one.lines = 1;
        seeds.add(std::string(f.name) + "_lean_one_line", seed(framed100 | 0x04, SyntheticStream(one)));
        seeds.add(std::string(f.name) + "_lean_free", seed(free100 | 0x04, SyntheticStream(one)));

        c.stamps = true;
        c.otherSelectionNoise = true;
        c.phaseEvaluationType = 1;
        seeds.add(std::string(f.name) + "_stamped_noise", seed(framed100 | 0x20, SyntheticStream(c)));

        // Every kind of event once.
        c = small(f.form, n++);
        c.events = {{StreamEvent::ERR, 0, 10, 3},
                    {StreamEvent::CST, 0, 20, 0x9000},
                    {StreamEvent::INF, 0, 30, 0x0005},
                    {StreamEvent::GPS, 0, 40, 0, "$GPGGA,1"},
                    {StreamEvent::MISSING, 1, 50, 3},
                    {StreamEvent::SURPLUS, 1, 90, 2},
                    {StreamEvent::SYNC, 2, 60},
                    {StreamEvent::STRAY, 2, 70, 0x05},
                    {StreamEvent::JUMP, 2, 80, 1000},
                    {StreamEvent::GARBAGE, 2, 100, 17}};
        seeds.add(std::string(f.name) + "_events", seed(framed100 | 0x02, SyntheticStream(c)));
        seeds.add(std::string(f.name) + "_events_free", seed(free100 | 0x20, SyntheticStream(c)));
    }

    // One line of the full message layout, 2000 points.
    SyntheticStreamConfig wide;
    wide.pointsPerLine = 2000;
    wide.lines = 1;
    wide.form = PointForm::CSD;
    wide.encoderEvery = 1000;
    seeds.add("csd_2000", seed(framed2000, SyntheticStream(wide)));
}
