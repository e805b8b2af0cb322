#pragma once
// Feeds one file of bus frames to a message processor.
#include "bus/MessageProcessors.h"

#include "host/base/String.h"

#include <cstdio>
#include <memory>

namespace Tz {

class FileReader {
public:
    // Opens the file for binary reading and prints its name on standard output; a file that
    // cannot be opened prints "File error" on standard error and leaves the reader without a
    // file.
    explicit FileReader(const Kr_1_1::String& path);
    // Copies share the file handle; the last one closes it.
    FileReader(const FileReader&) = default;
    FileReader& operator=(const FileReader&) = default;
    virtual ~FileReader() = default;

    // Reads the file in blocks of 131072 bytes through a de-marshaller into `target`; true at
    // the end of the file, false without a file or on a read error.
    bool readFile(VarnelBusLiteMessageProcessor& target);

    const Kr_1_1::String& getPath() const noexcept { return path_; }
    bool hasFile() const noexcept { return file_ != nullptr; }

    static constexpr size_t BLOCK_SIZE = 131072;

private:
    Kr_1_1::String path_;
    std::shared_ptr<std::FILE> file_;
};

} // namespace Tz
