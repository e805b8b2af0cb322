// bus-dump and bus-make: bus frame files to their text form and back.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/LogSink.h"
#include "kelvo/Output.h"

#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "bus/VarnelBusLiteToAsciiConverter.h"

#include "host/model/Models.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo::cli {
namespace {

using Tz::VarnelBusLiteMessage;
using Tz::VarnelBusLiteToAsciiConverter;

// Splits a millisecond count by division and remainder: 3723004 gives 1 h, 2 min, 3 s and 4 ms, so
// "01:02:03.004". The hours are not reduced modulo 24, so a count past one day prints 24 or more,
// which parseTime would refuse.
std::string timeText(uint32_t ms)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
}

// "hh:mm:ss.mmm" to milliseconds of the day.
std::optional<uint32_t> parseTime(const std::string& text)
{
    unsigned h, m, s, ms;
    char tail;
    // The tail character takes a fifth conversion when text follows the milliseconds, so exactly
    // four means nothing is left over. The length of 12 refuses short fields such as
    // "1:02:03.004", which sscanf alone would take. The milliseconds need no bound, as three
    // digits end at 999.
    if (text.size() != 12 || std::sscanf(text.c_str(), "%2u:%2u:%2u.%3u%c", &h, &m, &s, &ms, &tail) != 4 ||
        text[2] != ':' || text[5] != ':' || text[8] != '.' || h > 23 || m > 59 || s > 59)
        return std::nullopt;
    // "01:02:03.004" becomes ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004; the largest accepted
    // time gives 86399999, well within 32 bits.
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// Formats each message as it arrives; its payload is only borrowed.
class DumpWriter : public Tz::VarnelBusLiteMessageProcessor {
public:
    DumpWriter(std::ostream& out, bool hex, bool meta, uint32_t hexdumpWidth)
        : out_(out), hex_(hex), meta_(meta), width_(hexdumpWidth)
    {
    }

    bool process(const VarnelBusLiteMessage& m) override
    {
        ++count;
        // The prefix comes before the converted text on the same line; a message without a time
        // shows "-" instead of a false midnight.
        if (meta_)
            out_ << "sel=" << unsigned(m.getSelectionByte()) << " t=" << (m.isTimeSet() ? timeText(m.getTime()) : "-")
                 << ' ';
        out_ << converter_.VarnelBusLiteToAscii(m, hex_).toLatin1() << '\n';
        // A width of 0 means no hexdump was asked for, and a message without a payload has nothing
        // to dump.
        if (width_ > 0 && m.getData())
            out_ << VarnelBusLiteToAsciiConverter::hexdump(m.getData(), m.getLength(), width_).toLatin1();
        return true;
    }

    uint64_t count = 0;

private:
    std::ostream& out_;
    bool hex_, meta_;
    uint32_t width_;
    VarnelBusLiteToAsciiConverter converter_;
};

// Gathers the marshaller's output in memory, so busMakeCommand opens its output file only when all
// frames are complete.
class Collect : public RawMessageProcessor {
public:
    bool process(uint64_t length, const uint8_t* bytes) override
    {
        // The bytes are copied, so the caller's buffer has to last for this call only.
        bytes_.append(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    std::string bytes_;
};

} // namespace

int busDumpCommand(Context& ctx)
{
    const bool hex = ctx.args.flag("hex");
    const bool meta = ctx.args.flag("meta");
    // 0 lies outside the option's bounds, so it can stand for "not given".
    const uint32_t width = static_cast<uint32_t>(ctx.args.integer("hexdump", 1, 4096).value_or(0));
    const std::string path = ctx.args.required("FILE");
    ctx.args.done();

    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InputError("cannot open " + path);

    // Taken before the reader exists, so the count below leaves out entries logged earlier.
    const uint64_t logBefore = host::lastLogSeq();
    DumpWriter writer(ctx.out.text(), hex, meta, width);
    Tz::VarnelBusLiteDeMarshaller reader(writer);
    std::vector<char> block(1 << 16);
    // The last read usually fails at the end of the file and still delivers bytes, so gcount
    // decides, not the stream state. A file of 100000 bytes goes on as 65536 and then 34464 bytes.
    // One reader takes all the blocks, since a frame may straddle two of them.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0)
            reader.process(static_cast<uint64_t>(in.gcount()), reinterpret_cast<const uint8_t*>(block.data()));
    }
    if (in.bad())
        throw InputError("cannot read " + path);

    uint64_t resyncs = 0;
    // Resynchronisations are counted from the log, by entries whose function is exactly this name;
    // the text has to stay equal to the name the reader logs under.
    for (const auto& r : host::logRecordsSince(logBefore))
        if (r.function == Kr_1_1::String("Tz::VarnelBusLiteDeMarshaller::getNextPackage"))
            ++resyncs;
    const uint64_t residual = reader.getResidualDataSize();
    ctx.out.result()["messages"] = static_cast<Json::UInt64>(writer.count);
    ctx.out.result()["residualBytes"] = static_cast<Json::UInt64>(residual);
    ctx.out.result()["resynchronisations"] = static_cast<Json::UInt64>(resyncs);
    // The summary goes to standard error, apart from the dumped messages.
    std::cerr << "messages: " << writer.count << ", residual bytes: " << residual
              << ", resynchronisation entries: " << resyncs << '\n';
    return EXIT_OK;
}

int busMakeCommand(Context& ctx)
{
    const std::optional<std::string> outPath = ctx.args.value("o");
    const uint8_t selection = static_cast<uint8_t>(ctx.args.integer("selection", 0, 255).value_or(0));
    const bool stamps = ctx.args.flag("stamps");
    const std::optional<std::string> timeArg = ctx.args.value("time");
    const std::optional<std::string> path = ctx.args.positional();
    ctx.args.done();

    std::optional<uint32_t> fixedTime;
    if (timeArg) {
        // Times are set on the messages only with --stamps, so a --time alone would have no effect
        // and is refused.
        if (!stamps)
            throw UsageError("--time needs --stamps");
        fixedTime = parseTime(*timeArg);
        if (!fixedTime)
            throw UsageError("--time wants hh:mm:ss.mmm, not '" + *timeArg + "'");
    }

    std::ifstream file;
    if (path) {
        file.open(*path, std::ios::binary);
        if (!file)
            throw InputError("cannot open " + *path);
    }
    std::istream& in = path ? static_cast<std::istream&>(file) : std::cin;

    // Every line is parsed before anything is written.
    std::vector<VarnelBusLiteMessage> messages;
    VarnelBusLiteToAsciiConverter converter;
    std::string line;
    for (uint64_t number = 1; std::getline(in, line); ++number) {
        // getline leaves the '\r' of a CRLF line end; without this step a blank line from such a
        // file would not count as blank.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The search for a non-blank comes first, so front() is not reached on an empty line. A
        // '#' marks a comment in the first column only; after a space it goes to the converter.
        if (line.find_first_not_of(" \t") == std::string::npos || line.front() == '#')
            continue;
        VarnelBusLiteMessage m;
        // The number counts blank and comment lines too, so it matches the line in an editor.
        if (!converter.AsciiToVarnelBusLite(Kr_1_1::String::fromLatin1(line), m))
            throw std::runtime_error("line " + std::to_string(number) + " does not parse: " + line);
        m.setSelectionByte(selection);
        messages.push_back(std::move(m));
    }
    if (in.bad())
        throw InputError("cannot read " + path.value_or("standard input"));

    Collect frames;
    Tz::VarnelBusLiteMarshaller writer(frames);
    writer.setWriteTimeStamps(stamps);
    for (auto& m : messages) {
        // With --time all messages carry the same time; otherwise each is given the CURRENT_TIME
        // marker just before it is marshalled.
        if (stamps)
            m.setTime(fixedTime.value_or(VarnelBusLiteMessage::CURRENT_TIME));
        writer.marshall(m);
    }

    if (outPath) {
        std::ofstream out(*outPath, std::ios::binary | std::ios::trunc);
        if (!out)
            throw InputError("cannot open " + *outPath + " for writing");
        out.write(frames.bytes_.data(), static_cast<std::streamsize>(frames.bytes_.size()));
        // The stream buffers, so a full disk may show only at the flush; the counts are reported
        // after it has succeeded.
        if (!out.flush())
            throw std::runtime_error("cannot write " + *outPath);
        ctx.out.result()["messages"] = static_cast<Json::UInt64>(messages.size());
        ctx.out.result()["bytes"] = static_cast<Json::UInt64>(frames.bytes_.size());
    } else {
        // Without -o the frames themselves are the output, and no counts are put into the result.
        ctx.out.text() << frames.bytes_;
    }
    return EXIT_OK;
}

} // namespace kelvo::cli
