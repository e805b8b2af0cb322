#pragma once
// What the verification reads of a scan: whether an entry exists, whether a listed name may be
// read, and an entry's bytes. A scan folder (or archive) on disk in production; the entries
// held in memory where no disk is wanted.
#include "host/base/String.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>

namespace Tz {

class ScanEntries {
public:
    enum class Kind { Missing, Refused, Plain };
    struct Opened {
        std::unique_ptr<std::istream> in;  // null when the entry does not open
        uint64_t size = 0;
    };

    virtual ~ScanEntries() = default;
    // The container as messages name it.
    virtual const Kr_1_1::String& name() const noexcept = 0;
    // True when the entry exists as a stream (never a folder).
    virtual bool hasStream(const Kr_1_1::String& entry) const = 0;
    // Whether a listed name may be read: a relative path of plain components (no drive, UNC
    // prefix or ".."), through folders to a stream.
    virtual Kind classify(const Kr_1_1::String& name) const = 0;
    virtual Opened open(const Kr_1_1::String& entry) const = 0;
};

// The entries of a storage on disk. A symbolic link could lead out of the scan and a FIFO or
// device could block forever, so a listed name through either is refused.
class FolderScanEntries final : public ScanEntries {
public:
    explicit FolderScanEntries(Kr_1_1::String containerPath) : path_(std::move(containerPath)) {}

    const Kr_1_1::String& name() const noexcept override { return path_; }
    bool hasStream(const Kr_1_1::String& entry) const override;
    Kind classify(const Kr_1_1::String& name) const override;
    Opened open(const Kr_1_1::String& entry) const override;

private:
    Kr_1_1::String path_;
};

// Entries held in memory, keyed by their canonical element path ('\' between components).
// A name that is the folder of another entry, or leads through an entry, is refused.
class MemoryScanEntries final : public ScanEntries {
public:
    explicit MemoryScanEntries(Kr_1_1::String name = Kr_1_1::String(L"memory:")) : name_(std::move(name)) {}

    // False for a name that is no element path.
    bool put(const Kr_1_1::String& entry, std::string bytes);
    void remove(const Kr_1_1::String& entry);
    const std::map<std::wstring, std::string, std::less<>>& entries() const noexcept { return entries_; }

    const Kr_1_1::String& name() const noexcept override { return name_; }
    bool hasStream(const Kr_1_1::String& entry) const override;
    Kind classify(const Kr_1_1::String& name) const override;
    Opened open(const Kr_1_1::String& entry) const override;

private:
    const std::string* find(const Kr_1_1::String& entry) const;

    Kr_1_1::String name_;
    std::map<std::wstring, std::string, std::less<>> entries_;
};

} // namespace Tz
