/*
 * Turns each call into one storage element that is written or removed at once; the builder keeps
 * no other state than the folder path. All writers end in the string_view overload of entry,
 * except writeParameters, which hands the record to writeRawParameters. Every changing call
 * returns the builder for chaining and throws when the storage reports a failure, so a chain stops
 * at the first bad entry.
 */
#include "support/RawFolderBuilder.h"

#include "synthetic/RawParametersWriter.h"

#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"

#include <stdexcept>

namespace kelvo::test {

RawFolderBuilder::RawFolderBuilder(std::filesystem::path folder) : folder_(std::move(folder))
{
    std::filesystem::create_directories(folder_);
}

Kr_1_1::String RawFolderBuilder::str() const { return Kr_1_1::String(folder_.string()); }

RawFolderBuilder& RawFolderBuilder::entry(const std::wstring& elementPath, std::string_view bytes)
{
    Tz::ZipExtOStream out(str(), Tz::StgName(elementPath), 0);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // close is called here for its result: left to the destructor, a failure while finishing the
    // entry would go unnoticed. A stream that did not open is not closed.
    if (!out.isOpen() || !out.close())
        throw std::runtime_error("RawFolderBuilder: cannot write an entry");
    return *this;
}

RawFolderBuilder& RawFolderBuilder::entry(const std::wstring& elementPath, const std::vector<uint8_t>& bytes)
{
    return entry(elementPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

RawFolderBuilder& RawFolderBuilder::dataStream(unsigned format, int32_t n, std::string_view bytes)
{
    return entry(paths(format).getDataStreamPath(n).wstring(), bytes);
}

RawFolderBuilder& RawFolderBuilder::dataStream(unsigned format, int32_t n, const std::vector<uint8_t>& bytes)
{
    return entry(paths(format).getDataStreamPath(n).wstring(), bytes);
}

RawFolderBuilder& RawFolderBuilder::version(std::string_view text)
{
    // The layout is fixed to format 2 here and in writeIndex, whatever format the data streams of
    // the folder use.
    return entry(paths(2).getVersionPath().wstring(), text);
}

RawFolderBuilder& RawFolderBuilder::writeParameters(const Tz::ScannerParam& record, int32_t linesPerHalf)
{
    if (!writeRawParameters(str(), record, linesPerHalf))
        throw std::runtime_error("RawFolderBuilder: cannot write the parameters");
    return *this;
}

RawFolderBuilder& RawFolderBuilder::writeIndex(std::string_view json)
{
    return entry(paths(2).getIndexPath().wstring(), json);
}

RawFolderBuilder& RawFolderBuilder::remove(const std::wstring& elementPath)
{
    if (Tz::StgFile::removeElementDirect(str(), Tz::StgName(elementPath)) != 0)
        throw std::runtime_error("RawFolderBuilder: cannot remove an entry");
    return *this;
}

Tz::RawScanPaths RawFolderBuilder::paths(unsigned format)
{
    const auto p = Tz::RawScanPaths::fromFormatNumber(format);
    // An unknown number gives an empty optional, which must not be dereferenced below.
    if (!p)
        throw std::invalid_argument("RawFolderBuilder: formats 1 and 2 only");
    return *p;
}

} // namespace kelvo::test
