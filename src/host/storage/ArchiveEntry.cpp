/*
 * Opens single entries of ZIP archives as seekable read-only stream buffers. openArchiveEntry
 * finds the entry through libzip, matching names with either slash; an unencrypted stored entry is
 * then read with pread directly from the archive file, once storedDataOffset has walked the ZIP
 * records and found them in agreement with libzip. A compressed entry, or one where that check
 * fails, is read through libzip by ArchiveEntryBuf, which must be started before use. Each buffer
 * owns what it reads from, the archive handle or a file descriptor, so it outlives the call that
 * made it.
 */
#include "host/storage/ArchiveEntry.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace Tz::storage {

namespace {

constexpr size_t BUFFER_SIZE = 64 * 1024;

// Small entries (version texts, parameter records) get small buffers.
size_t bufferFor(uint64_t size) { return static_cast<size_t>(std::clamp<uint64_t>(size, 1, BUFFER_SIZE)); }

struct ArchiveCloser {
    void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive openArchive(const std::filesystem::path& file)
{
    int error = 0;
    return Archive(zip_open(file.c_str(), ZIP_RDONLY, &error));
}

// Joins the components in UTF-8 with '/', the separator ZIP names use: "a" and "b" give "a/b".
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
        // Swapping '\' for '/' keeps the length, so a name of another length is skipped before it
        // is copied.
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
    // Takes over the archive. The get area starts empty and no entry is open until start()
    // succeeds, so a read before that gives end of file.
    ArchiveEntryBuf(Archive archive, zip_uint64_t index, uint64_t size)
        : archive_(std::move(archive)), index_(index), size_(size), buf_(bufferFor(size))
    {
        setg(buf_.data(), buf_.data(), buf_.data());
    }
    // Runs before the members are destroyed, so the entry is closed while its archive is still
    // open.
    ~ArchiveEntryBuf() override { closeFile(); }

    // Opens the entry at its first byte, for the first use and again for a rewind; on failure
    // ended_ stays set and reads give end of file.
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
        // Empties the get area, fetches directly while at least a whole buffer is still wanted,
        // and takes the rest through underflow. With a 65536-byte buffer, 10 bytes buffered and
        // 70000 asked for: 10 are copied, and if the next fetch brings 65536, the last 4454 go
        // through the buffer.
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
    // read_ runs ahead of the reader by the unread buffer: 65536 taken with 100 unread is position
    // 65436.
    uint64_t position() const { return read_ - static_cast<uint64_t>(egptr() - gptr()); }

    // Never past the size the archive gives, whatever the compressed data would make.
    long fetch(char* into, size_t n)
    {
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - std::min(read_, size_)));
        if (ended_ || !file_ || n == 0)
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
        // Going forward means reading and dropping bytes up to the target. Data that ends early
        // makes the seek fail, with the position left where the data stopped.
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

// --- Stored entries ------------------------------------------------------------------------
// A stored entry is read straight from the archive file (its bytes are the entry's), which is
// more than twice as fast as libzip's layered read. Its CRC is not checked: the folder form
// has none either, and the hash lists of a raw scan check the content.

uint32_t le16(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
// Built byte by byte, so neither alignment nor the machine's byte order matters: 50 4b 01 02 gives
// 0x02014b50.
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }
uint64_t le64(const unsigned char* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

// pread may return fewer bytes than asked, hence the loop; an error or the end of the file before
// n bytes gives false.
bool readAt(int fd, uint64_t offset, unsigned char* into, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, into + done, n - done, static_cast<off_t>(offset + done));
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Where the data of central directory entry `index` starts; nothing when the archive's
// records do not agree with what libzip read (name and size), so that libzip reads it.
std::optional<uint64_t> storedDataOffset(int fd, uint64_t fileSize, zip_uint64_t index, const char* name, uint64_t size)
{
    // 22 bytes is the smallest end record, and with it an archive's least size; the subtractions
    // of 22 below rely on it.
    if (!name || fileSize < 22)
        return std::nullopt;
    // The end of central directory record: the last 22 bytes of an archive without a
    // comment, else within the last 64 KiB + 22 bytes.
    std::vector<unsigned char> tail;
    std::optional<uint64_t> eocd;
    // The short tail is tried first, so an archive without a comment costs one small read; the
    // second pass covers the longest comment, 65535 bytes.
    for (const uint64_t want : {uint64_t{22}, uint64_t{65535 + 22}}) {
        const uint64_t tailSize = std::min<uint64_t>(fileSize, want);
        tail.resize(tailSize);
        if (!readAt(fd, fileSize - tailSize, tail.data(), tail.size()))
            return std::nullopt;
        // Searches backwards for the last signature. The first i is tailSize - 22, so the fixed
        // fields of the record read below lie inside tail; a 22-byte tail leaves just i = 0.
        for (uint64_t i = tailSize - 22 + 1; i-- > 0;)
            if (le32(&tail[i]) == 0x06054b50) {
                eocd = i;
                break;
            }
        if (eocd || tailSize == fileSize)
            break;
    }
    if (!eocd)
        return std::nullopt;
    uint64_t cd = le32(&tail[*eocd + 16]);
    if (cd == 0xFFFFFFFFu) {  // ZIP64: the locator right before the record names its record
        const uint64_t record = fileSize - tail.size() + *eocd;
        unsigned char locator[20];
        if (record < 20 || !readAt(fd, record - 20, locator, sizeof locator) || le32(locator) != 0x07064b50)
            return std::nullopt;
        unsigned char rec[56];
        const uint64_t at = le64(locator + 8);
        if (at > fileSize - 56 || !readAt(fd, at, rec, sizeof rec) || le32(rec) != 0x06064b50)
            return std::nullopt;
        cd = le64(rec + 48);
    }
    // Walk to the entry.
    unsigned char h[46];
    std::vector<unsigned char> extra;
    for (zip_uint64_t i = 0;; ++i) {
        if (cd > fileSize - 46 || !readAt(fd, cd, h, sizeof h) || le32(h) != 0x02014b50)
            return std::nullopt;
        // Lengths of the name, the extra field and the comment that follow the fixed 46 bytes. A
        // record with an 8-byte name and nothing else takes 54 bytes, so the next one starts at cd
        // + 54.
        const uint32_t n = le16(h + 28), m = le16(h + 30), k = le16(h + 32);
        if (i < index) {
            cd += 46 + uint64_t{n} + m + k;
            continue;
        }
        std::vector<unsigned char> own(n);
        // The record must carry the very name libzip gave for this index; otherwise the index may
        // mean another entry here and the offset would be that entry's.
        if (n != std::strlen(name) || cd + 46 + n > fileSize || !readAt(fd, cd + 46, own.data(), n) ||
            std::memcmp(own.data(), name, n) != 0)
            return std::nullopt;
        uint64_t local = le32(h + 42);
        uint64_t compressed = le32(h + 20), plain = le32(h + 24);
        // A 32-bit field of all ones means that the real value is in the ZIP64 part of the extra
        // field.
        if (local == 0xFFFFFFFFu || compressed == 0xFFFFFFFFu || plain == 0xFFFFFFFFu) {
            extra.resize(m);
            if (cd + 46 + n + m > fileSize || !readAt(fd, cd + 46 + n, extra.data(), m))
                return std::nullopt;
            // The extra field is a chain of parts, each a 2-byte id, a 2-byte length and that many
            // bytes. A length that runs past the end gives up.
            for (size_t at = 0; at + 4 <= extra.size();) {
                const uint32_t id = le16(&extra[at]), len = le16(&extra[at + 2]);
                if (at + 4 + len > extra.size())
                    return std::nullopt;
                if (id == 0x0001) {
                    size_t f = at + 4;
                    // The ZIP64 part holds only the values whose 32-bit fields were all ones, in
                    // this fixed order. If just the offset is missing, it is the first 8 bytes;
                    // reordering the list would mix up sizes and offset.
                    for (uint64_t* v : {&plain, &compressed, &local})
                        if (*v == 0xFFFFFFFFu) {
                            if (f + 8 > at + 4 + len)
                                return std::nullopt;
                            *v = le64(&extra[f]);
                            f += 8;
                        }
                }
                at += 4 + len;
            }
        }
        if (plain != size || compressed != size || local > fileSize - 30)
            return std::nullopt;
        unsigned char lh[30];
        if (!readAt(fd, local, lh, sizeof lh) || le32(lh) != 0x04034b50)
            return std::nullopt;
        // The lengths come from the local header because its extra field may differ from the
        // central one. A header at 0 with an 8-byte name and no extra field puts the data at 38.
        const uint64_t data = local + 30 + le16(lh + 26) + le16(lh + 28);
        if (data > fileSize || size > fileSize - data)
            return std::nullopt;
        return data;
    }
}

// Owns fd from construction and closes it at the end. Since pread takes an absolute offset, the
// buffer's place is just read_, and a seek needs no I/O.
class StoredEntryBuf : public std::streambuf {
public:
    StoredEntryBuf(int fd, uint64_t start, uint64_t size) : fd_(fd), start_(start), size_(size), buf_(bufferFor(size))
    {
        setg(buf_.data(), buf_.data(), buf_.data());
    }
    ~StoredEntryBuf() override { ::close(fd_); }
    StoredEntryBuf(const StoredEntryBuf&) = delete;
    StoredEntryBuf& operator=(const StoredEntryBuf&) = delete;

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const size_t n = fetch(buf_.data(), buf_.size());
        if (n == 0)
            return traits_type::eof();
        setg(buf_.data(), buf_.data(), buf_.data() + n);
        return traits_type::to_int_type(*gptr());
    }

    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        std::streamsize done = std::min<std::streamsize>(n, egptr() - gptr());
        if (done > 0) {
            std::memcpy(s, gptr(), static_cast<size_t>(done));
            gbump(static_cast<int>(done));
        }
        // The get area is empty by now, so the fetches continue at the reader's position; unlike
        // ArchiveEntryBuf, even a short rest bypasses the buffer.
        while (done < n) {
            const size_t got = fetch(s + done, static_cast<size_t>(n - done));
            if (got == 0)
                break;
            done += static_cast<std::streamsize>(got);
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
        const auto base = static_cast<off_type>(dir == std::ios_base::beg   ? 0
                                                : dir == std::ios_base::cur ? position()
                                                                            : size_);
        // Shares the range check of seekpos. Even a position query, offset 0 from cur, goes there
        // and drops the buffered bytes, which the next read fetches again.
        return seekpos(pos_type(base + off), which);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        const off_type target = off_type(pos);
        if (!(which & std::ios_base::in) || target < 0 || static_cast<uint64_t>(target) > size_)
            return pos_type(off_type(-1));
        read_ = static_cast<uint64_t>(target);
        setg(buf_.data(), buf_.data(), buf_.data());
        return pos;
    }

private:
    uint64_t position() const { return read_ - static_cast<uint64_t>(egptr() - gptr()); }

    size_t fetch(char* into, size_t n)
    {
        // read_ never exceeds size_, since seekpos refuses larger targets and this cap bounds each
        // fetch, so the subtraction cannot wrap.
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - read_));
        if (n == 0)
            return 0;
        const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(start_ + read_));
        if (got <= 0)
            return 0;
        read_ += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }

    int fd_;
    uint64_t start_;
    uint64_t size_;
    uint64_t read_ = 0;  // entry bytes taken so far
    std::vector<char> buf_;
};

std::unique_ptr<std::streambuf> openStoredEntry(const std::filesystem::path& archive, zip_uint64_t index,
                                                const char* name, uint64_t size)
{
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    std::optional<uint64_t> data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        data = storedDataOffset(fd, static_cast<uint64_t>(st.st_size), index, name, size);
    // On success the new buffer owns fd; here it has no owner yet.
    if (!data) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<StoredEntryBuf>(fd, *data, size);
}

} // namespace

bool archiveOpens(const std::filesystem::path& archive) { return static_cast<bool>(openArchive(archive)); }

bool archiveHasEntry(const std::filesystem::path& archive, const ElementPath& element)
{
    Archive za = openArchive(archive);
    if (!za)
        return false;
    const auto index = locate(za.get(), entryName(element));
    return index && !isFolderEntry(za.get(), *index);
}

// Gives null when the archive does not open, the entry is missing, is a folder or has no known
// size, or libzip cannot open it; size is written only on success.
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
    // The stored bytes of an encrypted entry are not its content, so such an entry goes through
    // libzip.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
        (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE)) {
        // The raw name is asked for because storedDataOffset compares it byte by byte with the one
        // in the file. A null result falls through to libzip.
        if (auto stored = openStoredEntry(archive, *index, zip_get_name(za.get(), *index, ZIP_FL_ENC_RAW), st.size)) {
            size = st.size;
            return stored;
        }
    }
    // The buffer takes the archive over, since the entry can be read only while it is open.
    auto buf = std::make_unique<ArchiveEntryBuf>(std::move(za), *index, st.size);
    if (!buf->start())
        return nullptr;
    size = st.size;
    return buf;
}

} // namespace Tz::storage
