#include "host/storage/ArchiveEntry.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace Tz::storage {

namespace {

constexpr size_t BUFFER_SIZE = 64 * 1024;

struct ArchiveCloser {
    void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive openArchive(const std::filesystem::path& file)
{
    int error = 0;
    return Archive(zip_open(file.c_str(), ZIP_RDONLY, &error));
}

std::string entryName(const ElementPath& element)
{
    std::string name;
    for (const auto& part : element.components()) {
        if (!name.empty())
            name += '/';
        name += Kr_1_1::toUtf8(part);
    }
    return name;
}

// The index of the file entry named `name`; '\' in the archive's names counts as '/'.
std::optional<zip_uint64_t> locate(zip_t* za, const std::string& name)
{
    const zip_int64_t exact = zip_name_locate(za, name.c_str(), 0);
    if (exact >= 0)
        return static_cast<zip_uint64_t>(exact);
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (!raw || std::strlen(raw) != name.size())
            continue;
        std::string n(raw);
        std::replace(n.begin(), n.end(), '\\', '/');
        if (n == name)
            return static_cast<zip_uint64_t>(i);
    }
    return std::nullopt;
}

bool isFolderEntry(zip_t* za, zip_uint64_t index)
{
    const char* raw = zip_get_name(za, index, 0);
    const size_t n = raw ? std::strlen(raw) : 0;
    return n == 0 || raw[n - 1] == '/' || raw[n - 1] == '\\';
}

// Reads one entry from the start; a seek backwards opens it again.
class ArchiveEntryBuf : public std::streambuf {
public:
    ArchiveEntryBuf(Archive archive, zip_uint64_t index, uint64_t size)
        : archive_(std::move(archive)), index_(index), size_(size), buf_(BUFFER_SIZE)
    {
        setg(buf_.data(), buf_.data(), buf_.data());
    }
    ~ArchiveEntryBuf() override { closeFile(); }

    bool start()
    {
        closeFile();
        file_ = zip_fopen_index(archive_.get(), index_, 0);
        read_ = 0;
        ended_ = file_ == nullptr;
        setg(buf_.data(), buf_.data(), buf_.data());
        return file_ != nullptr;
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const long n = fetch(buf_.data(), buf_.size());
        if (n <= 0)
            return traits_type::eof();
        setg(buf_.data(), buf_.data(), buf_.data() + n);
        return traits_type::to_int_type(*gptr());
    }

    // Large reads go straight into the caller's memory.
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        std::streamsize done = 0;
        const std::streamsize buffered = std::min<std::streamsize>(n, egptr() - gptr());
        if (buffered > 0) {
            std::memcpy(s, gptr(), static_cast<size_t>(buffered));
            gbump(static_cast<int>(buffered));
            done = buffered;
        }
        while (n - done >= static_cast<std::streamsize>(buf_.size())) {
            const long got = fetch(s + done, static_cast<size_t>(n - done));
            if (got <= 0)
                return done;
            done += got;
        }
        while (done < n) {
            if (traits_type::eq_int_type(underflow(), traits_type::eof()))
                break;
            const std::streamsize take = std::min<std::streamsize>(n - done, egptr() - gptr());
            std::memcpy(s + done, gptr(), static_cast<size_t>(take));
            gbump(static_cast<int>(take));
            done += take;
        }
        return done;
    }

    std::streamsize showmanyc() override
    {
        const uint64_t here = position();
        return here < size_ ? static_cast<std::streamsize>(size_ - here) : -1;
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        const auto base = static_cast<off_type>(dir == std::ios_base::beg   ? 0
                                                : dir == std::ios_base::cur ? position()
                                                                            : size_);
        return seekTo(base + off);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        return seekTo(off_type(pos));
    }

private:
    uint64_t position() const { return read_ - static_cast<uint64_t>(egptr() - gptr()); }

    long fetch(char* into, size_t n)
    {
        if (ended_ || !file_)
            return 0;
        const zip_int64_t got = zip_fread(file_, into, n);
        if (got <= 0) {
            ended_ = true;  // the end, or cut or corrupt data
            return 0;
        }
        read_ += static_cast<uint64_t>(got);
        return static_cast<long>(got);
    }

    pos_type seekTo(off_type target)
    {
        if (target < 0 || static_cast<uint64_t>(target) > size_)
            return pos_type(off_type(-1));
        const auto want = static_cast<uint64_t>(target);
        uint64_t here = position();
        if (want < here) {
            const uint64_t first = read_ - static_cast<uint64_t>(egptr() - eback());
            if (want >= first) {  // still in the buffer
                setg(eback(), eback() + (want - first), egptr());
                return pos_type(target);
            }
            if (!start())
                return pos_type(off_type(-1));
            here = 0;
        }
        while (here < want) {
            if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof()))
                return pos_type(off_type(-1));
            const uint64_t step = std::min<uint64_t>(want - here, static_cast<uint64_t>(egptr() - gptr()));
            gbump(static_cast<int>(step));
            here += step;
        }
        return pos_type(target);
    }

    void closeFile() noexcept
    {
        if (file_)
            zip_fclose(file_);
        file_ = nullptr;
    }

    Archive archive_;
    zip_uint64_t index_;
    uint64_t size_;
    zip_file_t* file_ = nullptr;
    uint64_t read_ = 0;  // bytes taken from the entry so far
    bool ended_ = false;
    std::vector<char> buf_;
};

} // namespace

bool archiveHasEntry(const std::filesystem::path& archive, const ElementPath& element)
{
    Archive za = openArchive(archive);
    if (!za)
        return false;
    const auto index = locate(za.get(), entryName(element));
    return index && !isFolderEntry(za.get(), *index);
}

std::unique_ptr<std::streambuf> openArchiveEntry(const std::filesystem::path& archive, const ElementPath& element,
                                                 uint64_t& size)
{
    Archive za = openArchive(archive);
    if (!za)
        return nullptr;
    const auto index = locate(za.get(), entryName(element));
    if (!index || isFolderEntry(za.get(), *index))
        return nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), *index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return nullptr;
    auto buf = std::make_unique<ArchiveEntryBuf>(std::move(za), *index, st.size);
    if (!buf->start())
        return nullptr;
    size = st.size;
    return buf;
}

} // namespace Tz::storage
