/*
 * Collects file pieces under their name in inProgress_ and moves a file to finished_ when its end
 * marker arrives. Both maps hold shared blocks, so finishing a file hands over a pointer and
 * copies no contents. inProgressBytes_ follows the lengths stored in inProgress_ and must change
 * with an append, a drop and a finish, because the total limit rests on it.
 */
#include "bus/FileFromDataStreamParser.h"

#include "bus/BusLog.h"
#include "bus/VarnelBusLiteMessage.h"
#include "core/LibraryModule.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace Tz {

namespace {
constexpr const char* SOURCE = "FileFromDataStreamParser";
constexpr const char* FUNCTION = "Tz::FileFromDataStreamParser::process";
} // namespace

const Kr_1_1::TzClass* FileFromDataStreamParser::Class()
{
    static const ClassCreator record("FileFromDataStreamParser", Kr_1_1::BaseNode::Class(), libraryModule(), 0);
    return &record;
}

const Kr_1_1::TzClass* FileFromDataStreamParser::getClassType() const { return Class(); }

FileFromDataStreamParser::FileFromDataStreamParser(const FileFromDataStreamParser& other)
    : VarnelBusLiteMessageProcessor(other), Kr_1_1::BaseNode(other), finished_(other.finished_),
      inProgressBytes_(other.inProgressBytes_), maxFile_(other.maxFile_), maxInProgress_(other.maxInProgress_)
{
    // process appends to these blocks in place, so a shared one would take the pieces of both
    // parsers.
    for (const auto& [name, block] : other.inProgress_)
        inProgress_.emplace(name, Kr_1_1::SmartPtr<MemBlock>(new MemBlock(*block)));
}

FileFromDataStreamParser& FileFromDataStreamParser::operator=(const FileFromDataStreamParser& other)
{
    if (this != &other) {
        // The copy is complete before the first swap, so an exception while copying leaves this
        // parser as it was.
        FileFromDataStreamParser copy(other);
        inProgress_.swap(copy.inProgress_);
        finished_.swap(copy.finished_);
        inProgressBytes_ = copy.inProgressBytes_;
        maxFile_ = copy.maxFile_;
        maxInProgress_ = copy.maxInProgress_;
    }
    return *this;
}

bool FileFromDataStreamParser::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    const uint16_t length = message.getLength();
    if (!message.isCMD("FIL") || !p || length < 2)
        return false;
    const uint8_t kind = p[0];
    // The search starts after the kind byte and covers length - 1 bytes, so the name cannot run
    // past the payload.
    const void* zero = std::memchr(p + 1, 0, length - 1u);
    if (!zero)
        return false;  // outside the format: the name has no end inside the payload
    const size_t nameLength = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (p + 1));
    const Kr_1_1::String name =
        Kr_1_1::String::fromLatin1(std::string_view(reinterpret_cast<const char*>(p + 1), nameLength));

    if (kind == 0) {
        // Kind byte and closing zero take 2 bytes: in a payload of 10 with a 3-character name the
        // piece starts at 5 and has 5 bytes. An empty piece still creates the entry.
        const uint8_t* piece = p + nameLength + 2;
        const size_t pieceLength = length - (nameLength + 2);
        auto it = inProgress_.find(name);
        if (it == inProgress_.end())
            it = inProgress_.emplace(name, Kr_1_1::SmartPtr<MemBlock>(new MemBlock(pieceLength))).first;
        MemBlock& block = *it->second;
        const uint64_t newLength = block.length() + pieceLength;
        // Reaching a limit exactly is allowed: with maxFile_ 100, 90 + 10 passes and 90 + 11 drops
        // the file. The refused piece is not counted yet, so only the stored length is taken back,
        // and that before erase.
        if (newLength > maxFile_ || inProgressBytes_ + pieceLength > maxInProgress_) {
            inProgressBytes_ -= block.length();
            inProgress_.erase(it);
            Kr_1_1::String text(L"Dropped file ");
            text += name;
            text += newLength > maxFile_ ? Kr_1_1::String::format(" from the data stream: it exceeds %llu bytes",
                                                                  static_cast<unsigned long long>(maxFile_))
                                         : Kr_1_1::String::format(
                                               " from the data stream: the files in progress exceed %llu bytes",
                                               static_cast<unsigned long long>(maxInProgress_));
            bus::log(bus::LOG_ERROR, text, SOURCE, __LINE__, FUNCTION);
            return false;
        }
        // At least doubling keeps many small pieces from moving the contents each time: capacity
        // 100 and a new length of 150 give 200.
        if (block.capacity() < newLength)
            block.reallocate(std::max<size_t>(newLength, block.capacity() * 2));
        if (pieceLength > 0)
            std::memcpy(block.data() + block.length(), piece, pieceLength);
        block.setLength(newLength);
        inProgressBytes_ += pieceLength;
        return true;
    }
    if (kind == 1) {
        auto it = inProgress_.find(name);
        if (it == inProgress_.end()) {
            Kr_1_1::String text(L"Found stream end marker for file ");
            text += name;
            text += L" without file contents";
            bus::log(bus::LOG_ERROR, text, SOURCE, 51, FUNCTION);
            return false;
        }
        inProgressBytes_ -= it->second->length();
        // A finished file of the same name is replaced; maps handed out earlier keep the old
        // block.
        finished_[name] = it->second;
        inProgress_.erase(it);
        return true;
    }
    return false;
}

bool FileFromDataStreamParser::replaceFile(const Kr_1_1::String& name, Kr_1_1::SmartPtr<MemBlock> block)
{
    auto it = finished_.find(name);
    if (it == finished_.end() || !block)
        return false;
    it->second = std::move(block);
    return true;
}

} // namespace Tz
