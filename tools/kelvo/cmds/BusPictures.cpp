// bus-pictures: the camera pictures of bus frame files or of a raw scan folder's data streams.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"

#include "bus/ScanDataStreamsData.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "color/ColorPictureListener.h"
#include "color/PictureCountingListener.h"
#include "rawscan/RawScanFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::cli {
namespace {

// Counts the messages that reach the listeners.
class MessageCounter : public Tz::VarnelBusLiteMessageProcessor {
public:
    // Hangs on the same distributor as the picture listeners, behind the selection filter, so the
    // count is of messages handed on and not of all frames in the input.
    bool process(const Tz::VarnelBusLiteMessage&) override
    {
        ++count;
        return true;
    }
    uint64_t count = 0;
};

// "12.3 MB read, 4 pictures" in place on standard error, at most every 8 MiB.
class Progress {
public:
    void add(uint64_t bytes, uint32_t pictures)
    {
        total_ += bytes;
        if (total_ < next_)
            return;
        // The next mark is set from the bytes read so far, not from the old mark. With pieces of 3
        // MiB a line appears at 9 MiB, the mark moves to 17, and the next line comes at 18.
        next_ = total_ + (8u << 20);
        std::fprintf(stderr, "\r%.1f MB read, %u pictures", static_cast<double>(total_) / 1e6, pictures);
        std::fflush(stderr);
        shown_ = true;
    }
    void end(uint32_t pictures) const
    {
        // The final line is printed even if no progress was shown. The carriage return is added
        // only when there is an earlier line to overwrite.
        std::fprintf(stderr, "%s%.1f MB read, %u pictures\n", shown_ ? "\r" : "", static_cast<double>(total_) / 1e6,
                     pictures);
    }

private:
    // Starting at 8 MiB keeps small inputs to the final line alone.
    uint64_t total_ = 0, next_ = 8u << 20;
    bool shown_ = false;
};

} // namespace

int busPicturesCommand(Context& ctx)
{
    const int64_t sensor = ctx.args.integer("sensor", 1, 2).value_or(2);
    const bool rawMode = ctx.args.flag("raw-mode");
    const auto selection = static_cast<uint8_t>(ctx.args.integer("selection", 0, 255).value_or(0));
    const std::optional<std::string> outDir = ctx.args.value("out");
    std::vector<std::string> inputs;
    while (const std::optional<std::string> p = ctx.args.positional())
        inputs.push_back(*p);
    ctx.args.done();
    if (inputs.empty())
        throw UsageError("FILE... or FOLDER is missing");

    // Everything is checked before anything is read.
    namespace fs = std::filesystem;
    // With an error code the file system calls report a missing path as "not a folder" instead of
    // throwing; the opening test below then names it.
    std::error_code ec;
    // Also selects the mode: set for a raw scan folder, null for a list of frame files.
    std::unique_ptr<Tz::RawScanPaths> paths;
    if (fs::is_directory(inputs.front(), ec)) {
        if (inputs.size() > 1)
            throw UsageError("a raw scan folder goes alone, not with other inputs");
        paths = Tz::detectRawScanPaths(fs::absolute(inputs.front()).wstring());
        if (!paths)
            throw InputError("no raw scan in " + inputs.front());
    } else {
        // Only the first input was tested above, so a folder further down the list is caught here.
        for (const std::string& f : inputs) {
            if (fs::is_directory(f, ec))
                throw UsageError(f + " is a folder: a raw scan folder goes alone");
            if (!std::ifstream(f, std::ios::binary))
                throw InputError("cannot open " + f);
        }
    }
    if (outDir) {
        // The return value is of no use, as it is false for a folder that already exists; the test
        // after it decides.
        fs::create_directories(*outDir, ec);
        if (!fs::is_directory(*outDir, ec))
            throw std::runtime_error("cannot make the folder " + *outDir);
    }

    // Bytes run from the reader through the filter and the distributor to the three processors.
    // Each object is declared before the one that refers to it, so it is destroyed after it.
    Tz::ColorPictureListener pictures(static_cast<uint32_t>(sensor));
    // --raw-mode reaches this listener alone, so it affects the counting figures and not the
    // pictures that are listed and written.
    Tz::PictureCountingListener counting(static_cast<uint32_t>(sensor), rawMode ? 1 : 0);
    MessageCounter messages;
    Tz::VarnelBusLiteMessageDistributor distributor;
    distributor.addProcessor(&messages);
    distributor.addProcessor(&pictures);
    distributor.addProcessor(&counting);
    Tz::VarnelBusLiteSelectionByteFilter filter(&distributor, selection);
    Tz::VarnelBusLiteDeMarshaller reader(filter);
    Progress progress;

    // Which input each picture came from: the input being read when it was made.
    std::vector<std::string> fileOf;
    // resize fills in the name only for entries added by this call: with 3 names and 5 pictures,
    // places 3 and 4 get the current input. A picture that spans two inputs is credited to the one
    // that completes it. This holds only while no picture is popped during reading.
    const auto feed = [&](const std::string& name, const uint8_t* bytes, uint64_t n) {
        reader.process(n, bytes);
        fileOf.resize(pictures.getNumPictures(), name);
        progress.add(n, pictures.getNumPicturesReceived());
    };
    if (paths) {
        const std::string folder = fs::absolute(inputs.front()).string();
        Tz::ScanDataStreamsData streams(Kr_1_1::String(folder), *paths);
        while (streams.readData(1u << 20)) {
            const auto& b = streams.getBuffer();
            // The path is looked up after each read, so the name follows the stream number when it
            // changes.
            feed(paths->getDataStreamPath(static_cast<int32_t>(streams.getStreamNumber())).generic_string(), b.data(),
                 b.size());
        }
    } else {
        std::vector<char> block(1u << 20);
        // All files go through the same reader, as one continuous stream: a frame may begin in one
        // file and end in the next, so the order of the arguments matters.
        for (const std::string& f : inputs) {
            std::ifstream in(f, std::ios::binary);
            while (in) {
                in.read(block.data(), static_cast<std::streamsize>(block.size()));
                if (in.gcount() > 0)
                    feed(f, reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint64_t>(in.gcount()));
            }
            if (in.bad())
                throw InputError("cannot read " + f);
        }
    }
    progress.end(pictures.getNumPicturesReceived());
    // A stream cut inside a frame: the frame's bytes never reached the listeners.
    if (const uint64_t residual = reader.getResidualDataSize(); residual > 0)
        std::fprintf(stderr, "kelvo bus-pictures: the input ends inside a frame: %llu bytes after the last whole frame\n",
                     static_cast<unsigned long long>(residual));

    Json::Value& r = ctx.out.result();
    Json::Value list(Json::arrayValue);
    std::vector<std::string> unwritten;
    // The queue shrinks by one with each popFront while k grows by one, so k stays the picture's
    // place in fileOf.
    for (size_t k = 0; pictures.getNumPictures() > 0; ++k) {
        const Tz::PictureListener::PictureData p = pictures.popFront();
        const std::string name = p.name.toUtf8();
        // A picture may come without data; it is then listed with 0 bytes, and with --out its file
        // is created empty.
        const uint64_t bytes = p.data ? p.data->length() : 0;
        Json::Value e(Json::objectValue);
        e["name"] = name;
        e["index"] = p.pictureIndex;
        e["id"] = p.pictureId;
        e["horizontalEncoder"] = p.horizontalEncoder;
        e["verticalEncoder"] = p.verticalEncoder;
        e["exposureTime"] = p.exposureTime;
        e["gain"] = p.gain;
        e["bytes"] = static_cast<Json::UInt64>(bytes);
        e["broken"] = p.broken;
        e["raw"] = p.raw;
        e["file"] = k < fileOf.size() ? fileOf[k] : std::string();
        if (outDir) {
            // Raw frames are all named alike: the later ones get their place in the list.
            std::string stem = name;
            // Place 0 gets its suffix as well: a raw frame named n becomes n_0.raw there and
            // n_4.raw at place 4.
            if (p.raw)
                stem += "_" + std::to_string(k);
            const fs::path target = fs::path(*outDir) / (stem + (p.raw ? ".raw" : ".jpg"));
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (p.data)
                out.write(reinterpret_cast<const char*>(p.data->data()), static_cast<std::streamsize>(bytes));
            // A failed write is only noted, so the remaining pictures are still written and
            // listed; the error follows once the result is filled.
            if (!out.flush())
                unwritten.push_back(target.string());
            e["written"] = target.string();
        }
        list.append(e);
        if (!ctx.out.json())
            ctx.out.text() << name << "  id " << p.pictureId << "  encoders " << p.horizontalEncoder << " "
                           << p.verticalEncoder << "  exposure " << p.exposureTime << " gain " << p.gain << "  "
                           << bytes << " bytes" << (p.broken ? "  broken" : "") << (p.raw ? "  raw frame" : "")
                           << "\n";
    }
    r["pictures"] = list;
    r["received"] = pictures.getNumPicturesReceived();
    r["errors"] = pictures.getNumErrorPics();
    r["bytesLeft"] = static_cast<Json::UInt64>(pictures.getNumBytesLeftInBuffer());
    r["messages"] = static_cast<Json::UInt64>(messages.count);
    Json::Value c(Json::objectValue);
    c["sensor"] = static_cast<Json::Int64>(sensor);
    c["rawMode"] = rawMode;
    c["pictures"] = counting.getPictureCount();
    c["bytes"] = static_cast<Json::UInt64>(counting.getByteCount());
    r["counting"] = c;
    if (!ctx.out.json())
        ctx.out.text() << "received " << pictures.getNumPicturesReceived() << ", errors "
                       << pictures.getNumErrorPics() << ", bytes left " << pictures.getNumBytesLeftInBuffer()
                       << ", messages " << messages.count << "; counted " << counting.getPictureCount()
                       << " pictures, " << counting.getByteCount() << " camera bytes since the last frame start\n";
    // The message names the first failed file and counts the others: three failures read as the
    // first path "and 2 more".
    if (!unwritten.empty())
        throw std::runtime_error("cannot write " + unwritten.front() +
                                 (unwritten.size() > 1 ? " and " + std::to_string(unwritten.size() - 1) + " more" : ""));
    return EXIT_OK;
}

} // namespace kelvo::cli
