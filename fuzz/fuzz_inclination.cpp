// Bus frames through the frame reader and a distributor to the inclination processor (over a
// record with an inclinometer field) and the NES analyser, then the three evaluators over the
// sample buffer.
//
// Input: the byte stream, at most 64 KiB (a single-point evaluation after each sample makes
// the processor quadratic). The seeds' turns have 8 samples, and the run's MAX_LEN of 1 KiB
// holds two of them: no evaluator needs more than three, and each sample costs a solve over
// those before it.
//
// Checked: every stored sample is a separator or the record of an accepted IND payload; no
// more samples than IND and INC messages; each status is one of 0, 1, 3, 5, 8, 9; a status 0
// leaves a direction that is a number.
#include "FuzzTarget.h"

#include "../tests/support/InclinometerSamples.h"

#include "bus/EncoderProcessing.h"
#include "bus/Inclinometer.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"

#include "host/model/Models.h"

#include <cmath>
#include <set>
#include <tuple>

namespace {

using Key = std::tuple<uint32_t, uint32_t, uint32_t, int32_t, uint32_t>;

Key keyOf(const Tz::InclinationData& d) { return {d.accPeriod, d.accXHighTime, d.accYHighTime, d.encStopPos, d.accPeriodCount}; }

// What the processor may store: the records of the IND payloads it could accept.
class Expected : public Tz::VarnelBusLiteMessageProcessor {
public:
    bool process(const Tz::VarnelBusLiteMessage& m) override
    {
        if (m.isCMD("IND")) {
            ++messages;
            Tz::VBL_IND_MessageProcessor ind;
            if (ind.process(m) && ind.words[6] != 0)
                keys.insert(keyOf(ind.record()));
        } else if (m.isCMD("INC")) {
            ++messages;
        }
        return true;
    }
    std::set<Key> keys;
    size_t messages = 0;
};

constexpr uint32_t STATUS = 46;

Kr_1_1::SmartPtr<Tz::InclinometerField> inclinometerOf(const Tz::ScannerParam& record)
{
    auto f = record.getField<Tz::InclinometerField>(Tz::ScannerParam::INCLINOMETER_FIELD);
    KELVO_FUZZ_CHECK(f);
    return f;
}

bool knownStatus(int s) { return s == 0 || s == 1 || s == 3 || s == 5 || s == 8 || s == 9; }

void checkResult(const Kr_1_1::SmartPtr<Tz::InclinometerField>& f)
{
    KELVO_FUZZ_CHECK(f);
    const int status = f->getAttrValue<int32_t>(STATUS);
    KELVO_FUZZ_CHECK(knownStatus(status));
    if (status == 0)
        KELVO_FUZZ_CHECK(!std::isnan(f->getAttrValue<double>(9)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static const Kr_1_1::SmartPtr<Tz::ScannerParam> truth = kelvo::test::InclinometerSamples({}).record();
    // The processor writes nothing into its record but the inclinometer's status: one copy
    // serves every input, its status put back each time (a copy costs more than most inputs).
    static const Kr_1_1::SmartPtr<Tz::ScannerParam> record(static_cast<Tz::ScannerParam*>(truth->duplicate()));
    static const Kr_1_1::SmartPtr<Tz::InclinometerField> recordField = inclinometerOf(*record);
    static const int32_t initialStatus = recordField->getAttrValue<int32_t>(STATUS);
    recordField->set<int32_t>(STATUS, initialStatus);
    Kr_1_1::SmartPtr<Tz::NodeBuffer> buffer(new Tz::NodeBuffer());
    Tz::InclinationDataProcessor processor(record, buffer);
    Tz::VBL_NES_MessageAnalyzer analyzer(false, 0, 1000, 10, true);
    Expected expected;
    Tz::VarnelBusLiteMessageDistributor distributor;
    distributor.processors().push_back(&expected);
    distributor.processors().push_back(&processor);
    distributor.processors().push_back(&analyzer);
    Tz::VarnelBusLiteDeMarshaller reader(distributor);
    reader.process(size, data);

    const auto all = buffer->getAll();
    KELVO_FUZZ_CHECK(all.size() <= expected.messages);
    for (const auto& n : all) {
        const auto* d = dynamic_cast<const Tz::InclinationData*>(n.get());
        KELVO_FUZZ_CHECK(d);
        KELVO_FUZZ_CHECK(d->isSeparator() || expected.keys.count(keyOf(*d)) == 1);
    }
    const Kr_1_1::SmartPtr<const Tz::NodeBuffer> samples(buffer.get());
    const Kr_1_1::SmartPtr<const Tz::ScannerParam> params(truth.get());
    for (auto mode : {Tz::InclinationDataSinglePointEvaluator::FIT, Tz::InclinationDataSinglePointEvaluator::SINGLE_AXIS})
        checkResult(Tz::InclinationDataSinglePointEvaluator(mode, samples).evaluate(params));
    Tz::InclinationDataCalibrationEvaluator calibration(samples);
    checkResult(calibration.evaluate(params));
    KELVO_FUZZ_CHECK(knownStatus(calibration.testRawInclinData(0)));
    checkResult(Tz::InclinationDataScanMeasurementEvaluator(samples).evaluate(params));
    (void)analyzer.getAdjustment();
    (void)analyzer.getQuadOffsetStats();
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    using kelvo::test::InclinometerSamples;
    kelvo::test::InclinometerTruth small;
    small.samplesPerTurn = 8;
    seeds.add("turn", InclinometerSamples(small).frames());
    small.longForm = false;
    seeds.add("short_form", InclinometerSamples(small).frames(false));
    small.longForm = true;
    small.moving = true;
    auto messages = InclinometerSamples(small).messages(true, true);
    messages.insert(messages.begin() + 5, InclinometerSamples::inc(2));
    messages.push_back(InclinometerSamples::inc(6));
    messages.push_back(InclinometerSamples::ind(InclinometerSamples(small).records()[3]));
    messages.push_back(InclinometerSamples::ssp(0));
    seeds.add("steered", InclinometerSamples::framesOf(messages));
    Tz::VarnelBusLiteMessage nes("NES", 17);
    for (int i = 0; i < 17; ++i)
        nes.getData()[i] = 0;
    nes.getData()[16] = 0x81;
    seeds.add("nes", InclinometerSamples::framesOf({nes}));
}
