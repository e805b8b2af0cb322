// What copies, moves and the small members of the decoder's shared classes do: plain values
// copied, containers deep or taken, shared mappers counted once more, base nodes fresh.
#include "bus/AutomationData.h"
#include "bus/EncoderAngleMapper.h"
#include "bus/HorizontalAngleConverter.h"
#include "bus/ScanPtCodeInfo.h"
#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteMessageProcessors.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "bus/VarnelBusLiteToAsciiConverter.h"

#include <gtest/gtest.h>

#include <numbers>
#include <utility>

namespace {

using namespace Tz;

struct NesBits : VBL_NES_MessageProcessor {
    using VBL_NES_MessageProcessor::check;
};

class Sink : public RawMessageProcessor {
public:
    bool process(uint64_t, const uint8_t*) override { return true; }
};

TEST(InlineMembers, DecoderTable)
{
    // Containers: copied deeply, taken by a move (the source is left empty).
    VBL_ECH_ECV_Processor ech("ECH");
    ech.values0 = {1, 2};
    ech.values3 = {4};
    VBL_ECH_ECV_Processor echCopy(ech);
    EXPECT_EQ(echCopy.type, ech.type);
    EXPECT_EQ(echCopy.values0, ech.values0);
    EXPECT_NE(echCopy.values0.data(), ech.values0.data());
    VBL_ECH_ECV_Processor echMoved(std::move(ech));
    EXPECT_EQ(echMoved.values3, std::vector<int32_t>{4});
    EXPECT_TRUE(ech.values0.empty());
    EXPECT_TRUE(ech.values3.empty());
    EXPECT_STREQ(ech.type, "ECH");

    VBL_UAD_Processor uad;
    EXPECT_TRUE(uad.samples.empty());
    uad.samples = {7, 8};
    VBL_UAD_Processor uadMoved(std::move(uad));
    EXPECT_EQ(uadMoved.samples.size(), 2u);
    EXPECT_TRUE(uad.samples.empty());

    // Plain state and flags.
    VBL_INF_MessageProcessor inf;
    for (size_t k = 0; k < 12; ++k)
        EXPECT_FALSE(inf.getLastFlags()[k]);
    EXPECT_TRUE(NesBits::check(0x01, 32));
    EXPECT_TRUE(NesBits::check(0x80, 7));
    EXPECT_FALSE(NesBits::check(0x80, 39 - 32 + 1));
    EXPECT_TRUE(NesBits::check(0x80, 39));
    VBL_AID_MessageProcessor aid;
    EXPECT_EQ(aid.getMessage().time, 0u);
    EXPECT_TRUE(AutomationBasisEvent{1} < AutomationBasisEvent{0x8000000000000000ull});
    EXPECT_FALSE(AutomationBasisEvent{0x8000000000000000ull} < AutomationBasisEvent{1});

    // The marshaller's flag and target are copied; its buffer is its own.
    Sink sink;
    VarnelBusLiteMarshaller marshaller(sink);
    marshaller.setWriteTimeStamps(true);
    VarnelBusLiteMarshaller marshallerCopy(marshaller);
    EXPECT_TRUE(marshallerCopy.getWriteTimeStamps());
    VarnelBusLiteMarshaller marshallerMoved(std::move(marshallerCopy));
    EXPECT_TRUE(marshallerMoved.getWriteTimeStamps());

    // Coding records: a copy takes every parameter; the base node starts afresh.
    Kr_1_1::SmartPtr<ScanLineCodeInfo> line(new ScanLineCodeInfo);
    line->setColOperationMode(ScanLineCodeInfo::SECOND_HALF_ONLY);
    ScanLineCodeInfo lineCopy(*line);
    EXPECT_EQ(lineCopy.getColOperationMode(), ScanLineCodeInfo::SECOND_HALF_ONLY);
    EXPECT_EQ(lineCopy.getRefCount(), 0u);
    ScanPtCodeInfo point(10);
    point.setDistFactor(2.5);
    ScanPtCodeInfo pointCopy(point);
    EXPECT_EQ(pointCopy.getDistFactor(), 2.5);
    EXPECT_EQ(pointCopy.getSensorMode(), point.getSensorMode());
    EXPECT_EQ(pointCopy.getRawDistFact(), point.getRawDistFact());

    // The uniform mapper: count 0 means 10 pulses; one period is folded, no more.
    EncoderAngleMapperHomogen mapper(0);
    EXPECT_EQ(mapper.getEncoderPulsesPerRevolution(), 10u);
    EXPECT_DOUBLE_EQ(mapper.alphaFromEncoderIndex(0), 0.3141592653589793);
    EXPECT_EQ(mapper.alphaFromEncoderIndex(10), mapper.alphaFromEncoderIndex(0));
    EXPECT_EQ(mapper.alphaFromEncoderIndex(static_cast<uint32_t>(-1)), mapper.alphaFromEncoderIndex(9));
    EXPECT_DOUBLE_EQ(mapper.alphaFromEncoderIndex(25), 15.5 * 0.6283185307179586);
    EXPECT_EQ(mapper.encoderIndexFromAlpha(-1e-9), 9u);
    EncoderAngleMapperHomogen mapperCopy(mapper);
    EXPECT_EQ(mapperCopy.getEncoderPulsesPerRevolution(), 10u);

    // A converter shares its mapper: one more reference while the copy lives.
    Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> shared(new EncoderAngleMapperHomogen(2048));
    {
        HorizontalAngleConverter converter(shared);
        const uint32_t count = shared->getRefCount();
        HorizontalAngleConverter converterCopy(converter);
        EXPECT_EQ(shared->getRefCount(), count + 1);
        EXPECT_EQ(converterCopy.getEncoderAngleMapper(), shared);
    }
    EXPECT_EQ(shared->getRefCount(), 1u);
}

TEST(InlineMembers, DecoderConstantMembers)
{
    // The message processor's connectivity default does nothing; the text converter's
    // destructor neither.
    VBL_UAD_Processor uad;
    uad.notifyConnectivityChange(ChannelConnectivityChange{});
    EXPECT_TRUE(uad.samples.empty());
    { VarnelBusLiteToAsciiConverter converter; }
    // Every class record's statics are empty.
    EncoderAngleMapperHomogen::initStatics();
    EncoderAngleMapperHomogen::clearStatics();
    EXPECT_EQ(EncoderAngleMapperHomogen::Class()->create(), nullptr);
}

} // namespace
