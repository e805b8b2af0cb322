#pragma once
// Reassembles the files that the scanner sends inside its data stream as "FIL" messages:
// data chunks (kind 0) carrying a file name and the next piece of its contents, and an end
// marker (kind 1) that finishes the file.
//
// "FIL" payload: kind (1 byte), name (8-bit characters and a zero byte), then the piece.
#include "bus/MessageProcessors.h"

#include "host/base/BaseNode.h"
#include "host/base/MemBlock.h"
#include "host/base/String.h"
#include "host/base/TzClass.h"

#include <cstdint>
#include <map>

namespace Tz {

class FileFromDataStreamParser : public VarnelBusLiteMessageProcessor, public Kr_1_1::BaseNode {
public:
    using FileMap = std::map<Kr_1_1::String, Kr_1_1::SmartPtr<MemBlock>>;

    // A file whose contents would pass this is dropped; so is one that takes the files in
    // progress together past MAX_IN_PROGRESS_BYTES.
    static constexpr uint64_t MAX_FILE_BYTES = uint64_t(256) << 20;
    static constexpr uint64_t MAX_IN_PROGRESS_BYTES = uint64_t(1) << 30;

    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        // These parsers are made by their constructor, never by the registry.
        Kr_1_1::BaseNode* create() const override { return nullptr; }
        void initStatics() const override { initClassStatics(); }
        void clearStatics() const override { clearClassStatics(); }
        static void initClassStatics() {}
        static void clearClassStatics() {}
    };

    FileFromDataStreamParser() = default;
    // Finished files are shared with the source; files in progress are copied, so that both
    // parsers may go on receiving chunks.
    FileFromDataStreamParser(const FileFromDataStreamParser& other);
    FileFromDataStreamParser& operator=(const FileFromDataStreamParser& other);
    ~FileFromDataStreamParser() override = default;

    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    // False for other types, payloads shorter than 2 bytes, a name without its zero byte,
    // other kinds, an end marker without chunks (logged) and a file dropped for its size
    // (logged).
    bool process(const VarnelBusLiteMessage& message) override;

    // A copy of the finished files; the blocks are shared.
    FileMap getFiles() const { return finished_; }
    // Replaces the block of a finished file; false, changing nothing, for an unknown name or
    // a null block.
    bool replaceFile(const Kr_1_1::String& name, Kr_1_1::SmartPtr<MemBlock> block);

    // Test control: smaller limits than the defaults.
    void setSizeLimits(uint64_t perFile, uint64_t inProgressTotal) noexcept
    {
        maxFile_ = perFile;
        maxInProgress_ = inProgressTotal;
    }

private:
    FileMap inProgress_;
    FileMap finished_;
    uint64_t inProgressBytes_ = 0;
    uint64_t maxFile_ = MAX_FILE_BYTES;
    uint64_t maxInProgress_ = MAX_IN_PROGRESS_BYTES;
};

} // namespace Tz
