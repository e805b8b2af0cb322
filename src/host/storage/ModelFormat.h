#pragma once
// The keyword-block text format of the host: every keyword reader and writer of a project
// uses it.
//
//   Key value ...            one value per line (values: DataOutFormat / DataInFormat)
//   Key {                    an unsized block
//     ...
//   }
//   Key <size> {             a sized block: the payload (text table or raw bytes) follows
//   <payload>                the "{\n" directly
//   }
//
// Tokens are separated by blank, tab, CR or LF; "}" is a one-character keyword; a token
// starting with '#' is a comment that runs to the end of the line. Streams in a scope use
// the classic "C" locale.
//
// Scopes attach one reader or writer per stream; nested scopes on the same stream share it,
// so a nested reader sees the keyword its caller stopped at. A reader entered at a block key
// steps over the key and "{", reads the content and returns with that block's "}" current;
// its caller consumes the "}" with one nextKeyword(). One nextKeyword() follows each value.
#include "host/base/BaseNode.h"
#include "host/base/String.h"

#include <cstdint>
#include <istream>
#include <locale>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Tz {

class ReadContextBase : public Kr_1_1::BaseNode {
public:
    ReadContextBase() = default;
    virtual int getFormat() const { return 1; }
};

class WriteContextBase : public Kr_1_1::BaseNode {
public:
    enum : int { WRITE_ONLY_MARKED = 0x1, WRITE_DEFAULT_VALUES = 0x2 };

    explicit WriteContextBase(int flags = 0) : flags_(flags) {}
    virtual int getFormat() const { return 1; }
    int getFlags() const noexcept { return flags_; }

    // Write only attributes marked changed.
    void setWriteOnlyMarked(bool on) noexcept { set(WRITE_ONLY_MARKED, on); }
    bool isWriteOnlyMarked() const noexcept { return flags_ & WRITE_ONLY_MARKED; }
    // Also write defined attributes that hold no value.
    void setWriteDefaultValues(bool on) noexcept { set(WRITE_DEFAULT_VALUES, on); }
    bool isWriteDefaultValues() const noexcept { return flags_ & WRITE_DEFAULT_VALUES; }

private:
    void set(int bit, bool on) noexcept { flags_ = on ? (flags_ | bit) : (flags_ & ~bit); }
    int flags_;
};

struct ModelFormat {
    static constexpr wchar_t END_OF_BLOCK = L'}';
    static constexpr wchar_t START_OF_BLOCK = L'{';
    static constexpr wchar_t COMMENT = L'#';
    // The one format number.
    static constexpr int FORMAT = 1;
};

class ModelInFormat : public ModelFormat {
public:
    // Reads the first token at once.
    explicit ModelInFormat(std::istream& is);
    ModelInFormat(const ModelInFormat&) = delete;
    ModelInFormat& operator=(const ModelInFormat&) = delete;

    // The current keyword; empty at the end of the stream or after a stream failure.
    const Kr_1_1::String& keyword() const;
    // The same as UTF-8 text (no conversion).
    const std::string& keywordText() const noexcept { return token_; }
    bool hasKeyword() const noexcept { return !token_.empty(); }
    bool isEndOfBlock() const noexcept { return token_.size() == 1 && token_[0] == '}'; }
    bool isStartOfBlock() const noexcept { return token_.size() == 1 && token_[0] == '{'; }
    bool isComment() const noexcept { return !token_.empty() && token_[0] == '#'; }

    // Reads the next token; false when there is none (the end, or a failed stream).
    bool nextKeyword();
    // With "{" current: consumes the one line feed or blank after it, so the stream is at the
    // first payload byte.
    void readBeforeBuf();
    // Consumes the stream up to and including the next line feed. The keyword stays.
    void skipRestOfLine();
    // Skips the current keyword's value (the rest of its line).
    void skipValue();
    // With a block key current: skips an optional size, "{" and the nested tokens up to the
    // matching "}", which becomes current. Text blocks only. False (and failbit) when the
    // block is malformed or unterminated.
    bool skipBlock();
    // Skips whatever the current keyword carries: its value, or (when its line ends in "{")
    // its unsized text block, whose "}" becomes current. Either way one nextKeyword() then
    // moves past it. False (and failbit) for an unterminated block.
    bool skipItem();

    int format() const noexcept { return FORMAT; }
    std::istream& stream() const noexcept { return is_; }

    // The reader attached to a stream, or null.
    static ModelInFormat* of(std::istream& is);

private:
    friend class ReadFromScope;

    bool failSkip();
    bool skipBlockContent();

    std::istream& is_;
    std::string token_;
    mutable Kr_1_1::String keyword_;
    mutable bool converted_ = false;
    int scopes_ = 0;
    std::locale savedLocale_;
};

class ModelOutFormat : public ModelFormat {
public:
    explicit ModelOutFormat(std::ostream& os);
    ModelOutFormat(const ModelOutFormat&) = delete;
    ModelOutFormat& operator=(const ModelOutFormat&) = delete;

    // Writes the indentation and the key. An empty key suppresses the whole value: nothing
    // up to endValue() reaches the stream.
    void startValue(const Kr_1_1::String& key);
    void startValue(std::string_view keyUtf8);
    // Ends the line of a value.
    void endValue();
    // "key {\n". Block keys must not be empty: an empty one writes nothing and sets failbit.
    void startBlock(const Kr_1_1::String& key);
    void startBlock(std::string_view keyUtf8);
    // "key <size> {\n"; the payload follows directly. The size and the flag are for the
    // record only: readers never use them to find the end.
    void startBlockWithSize(const Kr_1_1::String& key, uint64_t size, bool flag);
    void startBlockWithSize(std::string_view keyUtf8, uint64_t size, bool flag);
    // "\n}\n".
    void endBlock();

    bool inValue() const noexcept { return value_ == Value::Open; }
    bool isSuppressed() const noexcept { return value_ == Value::Suppressed; }
    int depth() const noexcept { return static_cast<int>(blocks_.size()); }
    int format() const noexcept { return FORMAT; }
    std::ostream& stream() const noexcept { return os_; }

    // The writer attached to a stream, or null.
    static ModelOutFormat* of(std::ostream& os);

private:
    friend class WriteToScope;
    enum class Value { None, Open, Suppressed };

    void writeIndent();
    void openBlock(std::string_view key, const uint64_t* size);

    std::ostream& os_;
    Value value_ = Value::None;
    std::vector<bool> blocks_;  // false for a refused block
    int scopes_ = 0;
    std::locale savedLocale_;
};

// Attaches the stream's keyword reader for the scope's lifetime (the outermost scope makes
// it, and it goes when the outermost scope ends).
class ReadFromScope {
public:
    explicit ReadFromScope(std::istream& is, const ReadContextBase* ctx = nullptr);
    ReadFromScope(const ReadFromScope&) = delete;
    ReadFromScope& operator=(const ReadFromScope&) = delete;
    ~ReadFromScope();

    ModelInFormat& reader() const noexcept { return *format_; }
    ModelInFormat& getReader() const noexcept { return *format_; }
    ModelInFormat* operator->() const noexcept { return format_; }
    const ReadContextBase* getContext() const noexcept { return ctx_; }
    // The context's format number (1 without a context).
    int getFormat() const { return ctx_ ? ctx_->getFormat() : ModelFormat::FORMAT; }

private:
    std::istream& is_;
    ModelInFormat* format_;
    const ReadContextBase* ctx_;
};

class WriteToScope {
public:
    explicit WriteToScope(std::ostream& os, const WriteContextBase* ctx = nullptr);
    WriteToScope(const WriteToScope&) = delete;
    WriteToScope& operator=(const WriteToScope&) = delete;
    ~WriteToScope();

    ModelOutFormat& writer() const noexcept { return *format_; }
    ModelOutFormat& getWriter() const noexcept { return *format_; }
    ModelOutFormat* operator->() const noexcept { return format_; }
    const WriteContextBase* getContext() const noexcept { return ctx_; }
    int getFormat() const { return ctx_ ? ctx_->getFormat() : ModelFormat::FORMAT; }

private:
    std::ostream& os_;
    ModelOutFormat* format_;
    const WriteContextBase* ctx_;
};

} // namespace Tz
