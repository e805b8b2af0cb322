/*
 * Finds out which of two raw scan layouts a container holds and opens its entries as streams.
 * detectRawScanPaths probes one layout after the other through openRawScanStream, then checks it
 * with readVersionEntry, which opens the version entry by the same route. Nothing is kept between
 * calls.
 */
#include "rawscan/RawScanFolder.h"

#include "host/storage/ZipExtStream.h"

#include <string>

namespace Tz {

namespace {

constexpr size_t MAX_VERSION_TOKEN = 64;

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One blank-delimited token; false when it is longer than MAX_VERSION_TOKEN bytes.
bool readToken(std::istream& is, std::string& token)
{
    // Kept as an int so that a 0xFF byte, read as 255, is not taken for the end of the stream.
    int c = is.get();
    while (c != std::char_traits<char>::eof() && isBlank(c))
        c = is.get();
    while (c != std::char_traits<char>::eof() && !isBlank(c)) {
        // Tested before the append, so a token of exactly 64 bytes passes and a 65th byte fails.
        if (token.size() == MAX_VERSION_TOKEN)
            return false;
        token.push_back(static_cast<char>(c));
        c = is.get();
    }
    return true;
}

} // namespace

std::unique_ptr<std::istream> openRawScanStream(const std::wstring& containerPath, const std::filesystem::path& entry)
{
    if (entry.empty())
        return nullptr;
    auto stream = std::make_unique<ZipExtIStream>();
    if (!stream->open(StgName(containerPath), StgName(entry), true) || !stream->good())
        return nullptr;
    return stream;
}

bool readVersionEntry(const std::wstring& containerPath, VersionNum& version)
{
    const auto layout = RawScanPaths::fromVersion(version);
    if (!layout)
        return false;
    const auto stream = openRawScanStream(containerPath, layout->getVersionPath());
    if (!stream)
        return false;
    std::string token;
    if (!readToken(*stream, token))
        return false;
    const auto dot = token.find('.');
    const int p = dot == std::string::npos ? -1 : static_cast<int>(dot);
    for (int i = 0; i < 3 - p; ++i)
        token += ".0";
    return version.setVersionNumbersFrom(Kr_1_1::String(token));
}

std::unique_ptr<RawScanPaths> detectRawScanPaths(const std::wstring& containerPath)
{
    for (unsigned format = 1; format <= 2; ++format) {
        const auto paths = RawScanPaths::fromFormatNumber(format);
        const auto stream = openRawScanStream(containerPath, paths->getDataStreamPath(0));
        if (!stream)
            continue;
        // A stream that opens may still be empty; without a first byte the layout counts as not
        // present.
        if (stream->get() == std::char_traits<char>::eof())
            continue;
        VersionNum version(int(format), 0, 0, 0, 0);
        const bool read = readVersionEntry(containerPath, version);
        // A version entry that reads must name the format being probed; one that does not read is
        // accepted only for format 1. If layout 1 has data but its entry says 2, the loop goes on
        // to layout 2.
        if ((read && version.getFormatNumber() == int(format)) || (!read && format == 1))
            return std::make_unique<RawScanPaths>(*paths);
    }
    return nullptr;
}

} // namespace Tz
