/*
 * Reads and writes the keyword-block text through one format object per stream, which the scope
 * classes create, hang on the stream's pword slot and count. The reader holds one token of
 * look-ahead, and its skip methods leave it where a single nextKeyword() continues. The writer
 * tracks the open value and the stack of blocks to place line ends and indentation. Nested scopes
 * share this state, and the last scope to end restores the stream's locale and deletes the object.
 */
#include "host/storage/ModelFormat.h"

#include "host/storage/KeywordLexer.h"

#include <charconv>
#include <memory>

namespace Tz {

namespace {

using Traits = std::char_traits<char>;

// xalloc() returns a new index at each call, so the static keeps one slot number for all streams.
// Reader, writer and hook flags have separate slots, which lets an iostream carry both formats.
int inIndex()
{
    static const int index = std::ios_base::xalloc();
    return index;
}

int outIndex()
{
    static const int index = std::ios_base::xalloc();
    return index;
}

int hookIndex()
{
    static const int index = std::ios_base::xalloc();
    return index;
}

// copyfmt() copies the stream words; the copy must not share the format object.
void onStreamEvent(std::ios_base::event ev, std::ios_base& s, int index)
{
    // Only the pointer is cleared. The hook flags may stay as copied, because copyfmt() copies the
    // registered callbacks too.
    if (ev == std::ios_base::copyfmt_event)
        s.pword(index) = nullptr;
}

void ensureHook(std::ios_base& s, int index, long bit)
{
    long& registered = s.iword(hookIndex());
    // Callbacks cannot be unregistered, so the bit stops each new outermost scope from adding
    // another. Reader and writer use different bits.
    if (!(registered & bit)) {
        s.register_callback(onStreamEvent, index);
        registered |= bit;
    }
}

} // namespace

// ---- ModelInFormat ----

ModelInFormat::ModelInFormat(std::istream& is) : is_(is)
{
    nextKeyword();
}

ModelInFormat* ModelInFormat::of(std::istream& is)
{
    return static_cast<ModelInFormat*>(is.pword(inIndex()));
}

const Kr_1_1::String& ModelInFormat::keyword() const
{
    // The conversion is done once per token and only on demand. The returned reference shows a
    // later token after nextKeyword() and another call.
    if (!converted_) {
        keyword_ = token_.empty() ? Kr_1_1::String(L"") : Kr_1_1::String(std::string_view(token_));
        converted_ = true;
    }
    return keyword_;
}

bool ModelInFormat::nextKeyword()
{
    token_.clear();
    converted_ = false;
    std::streambuf* sb = is_.rdbuf();
    // The last token of a stream already sets eofbit but is still delivered; the following call
    // stops here with an empty keyword.
    if (!sb || !is_.good())
        return false;
    // Raw mode keeps the quotes, so a quoted "}" is three characters long and is not taken for the
    // end of a block.
    switch (keyword::readToken(sb, token_, true)) {
    case keyword::Scan::End:
        is_.setstate(std::ios_base::eofbit);
        return false;
    case keyword::Scan::Bad:
        token_.clear();
        is_.setstate(std::ios_base::eofbit | std::ios_base::failbit);
        return false;
    case keyword::Scan::Token:
        break;
    }
    if (sb->sgetc() == Traits::eof())
        is_.setstate(std::ios_base::eofbit);
    return true;
}

void ModelInFormat::readBeforeBuf()
{
    std::streambuf* sb = is_.rdbuf();
    if (!sb || !is_.good())
        return;
    const int c = sb->sgetc();
    // At most one separator is taken, with CR LF counting as one, since further blanks may belong
    // to the payload. After "{\n  ab" the stream stands at the two blanks.
    if (c == ' ' || c == '\t' || c == '\n') {
        sb->sbumpc();
    } else if (c == '\r') {
        sb->sbumpc();
        if (sb->sgetc() == '\n')
            sb->sbumpc();
    }
}

void ModelInFormat::skipRestOfLine()
{
    std::streambuf* sb = is_.rdbuf();
    if (!sb || !is_.good())
        return;
    int c = sb->sbumpc();
    while (c != Traits::eof() && c != '\n')
        c = sb->sbumpc();
    if (c == Traits::eof())
        is_.setstate(std::ios_base::eofbit);
}

void ModelInFormat::skipValue()
{
    skipRestOfLine();
}

bool ModelInFormat::failSkip()
{
    token_.clear();
    converted_ = false;
    is_.setstate(std::ios_base::failbit);
    return false;
}

bool ModelInFormat::skipBlock()
{
    std::streambuf* sb = is_.rdbuf();
    std::string tok;
    if (!sb || !is_.good() || !hasKeyword())
        return failSkip();
    if (keyword::readToken(sb, tok, true) != keyword::Scan::Token)
        return failSkip();
    // For "Key 12 {" the first token is 12 and the next must be "{"; for "Key {" the brace has
    // been read already.
    if (tok != "{") {
        // The optional size.
        if (keyword::readToken(sb, tok, true) != keyword::Scan::Token || tok != "{")
            return failSkip();
    }
    return skipBlockContent();
}

bool ModelInFormat::skipItem()
{
    std::streambuf* sb = is_.rdbuf();
    if (!sb || !is_.good() || !hasKeyword())
        return failSkip();
    std::string tok;
    std::string last;
    for (;;) {
        int c = sb->sgetc();
        // Line feed is left out here because it ends the item; readToken() alone would run on into
        // the next line.
        while (c == ' ' || c == '\t' || c == '\r')
            c = sb->snextc();
        if (c == Traits::eof()) {
            is_.setstate(std::ios_base::eofbit);
            break;
        }
        if (c == '\n') {
            sb->sbumpc();
            break;
        }
        // A trailing comment does not replace the last token, so "Key { # note" still counts as a
        // block.
        if (c == '#') {
            skipRestOfLine();
            break;
        }
        if (keyword::readToken(sb, tok, true) != keyword::Scan::Token) {
            is_.setstate(std::ios_base::eofbit);
            return failSkip();
        }
        last = tok;
    }
    // The comparison uses raw text, so a value written as "{" in quotes does not open a block.
    if (last != "{")
        return true;
    return skipBlockContent();
}

bool ModelInFormat::skipBlockContent()
{
    std::streambuf* sb = is_.rdbuf();
    std::string tok;
    // The caller has consumed the opening brace. For the content "a { b } }" the depth goes 1, 2,
    // 1, 0.
    int depth = 1;
    for (;;) {
        if (keyword::readToken(sb, tok, true) != keyword::Scan::Token) {
            is_.setstate(std::ios_base::eofbit);
            return failSkip();
        }
        if (tok == "{") {
            ++depth;
        } else if (tok == "}") {
            if (--depth == 0)
                break;
        } else if (tok[0] == '#') {
            // The character that ended the token is still unread, so a lone "#" loses only its own
            // line. The first character exists because a raw token is never empty.
            int c = sb->sbumpc();
            while (c != Traits::eof() && c != '\n')
                c = sb->sbumpc();
        }
    }
    // Makes the closing brace the current keyword, as if nextKeyword() had just read it.
    token_.assign(1, '}');  // not = "}": GCC 12 warns falsely at -O3
    converted_ = false;
    if (sb->sgetc() == Traits::eof())
        is_.setstate(std::ios_base::eofbit);
    return true;
}

// ---- ModelOutFormat ----

ModelOutFormat::ModelOutFormat(std::ostream& os) : os_(os) {}

ModelOutFormat* ModelOutFormat::of(std::ostream& os)
{
    return static_cast<ModelOutFormat*>(os.pword(outIndex()));
}

void ModelOutFormat::writeIndent()
{
    static const char spaces[] = "                                ";
    // Two blanks for each open block: at depth 3 a key is indented by six. The loop repeats the
    // fixed run of blanks for deeper nesting.
    size_t n = blocks_.size() * 2;
    while (n > 0) {
        const size_t k = std::min(n, sizeof spaces - 1);
        os_.write(spaces, static_cast<std::streamsize>(k));
        n -= k;
    }
}

void ModelOutFormat::startValue(std::string_view key)
{
    // A value left open is ended first, so two keys never share a line.
    if (value_ != Value::None)
        endValue();
    if (key.empty()) {
        value_ = Value::Suppressed;
        return;
    }
    writeIndent();
    os_.write(key.data(), static_cast<std::streamsize>(key.size()));
    value_ = Value::Open;
}

void ModelOutFormat::startValue(const Kr_1_1::String& key)
{
    startValue(std::string_view(key.toUtf8()));
}

void ModelOutFormat::endValue()
{
    // A suppressed value has written no key and so gets no line feed either.
    if (value_ == Value::Open)
        os_.put('\n');
    value_ = Value::None;
}

void ModelOutFormat::openBlock(std::string_view key, const uint64_t* size)
{
    if (value_ != Value::None)
        endValue();
    if (key.empty()) {
        os_.setstate(std::ios_base::failbit);
        // The refused block is still recorded, so its endBlock() removes this entry and not that
        // of the enclosing block.
        blocks_.push_back(false);
        return;
    }
    writeIndent();
    std::string line(key);
    if (size) {
        // Room enough for the largest 64-bit size, which has 20 digits.
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, *size);
        line.push_back(' ');
        line.append(digits, r.ptr);
    }
    line += " {\n";
    os_.write(line.data(), static_cast<std::streamsize>(line.size()));
    blocks_.push_back(true);
}

void ModelOutFormat::startBlock(std::string_view key)
{
    openBlock(key, nullptr);
}

void ModelOutFormat::startBlock(const Kr_1_1::String& key)
{
    openBlock(key.toUtf8(), nullptr);
}

void ModelOutFormat::startBlockWithSize(std::string_view key, uint64_t size, bool)
{
    openBlock(key, &size);
}

void ModelOutFormat::startBlockWithSize(const Kr_1_1::String& key, uint64_t size, bool)
{
    openBlock(key.toUtf8(), &size);
}

void ModelOutFormat::endBlock()
{
    if (value_ != Value::None)
        endValue();
    // A block opened by an earlier writer of this stream is closed as well.
    bool written = true;
    if (!blocks_.empty()) {
        written = blocks_.back();
        // Popped before the indentation is written, which puts the brace in the same column as the
        // block's key.
        blocks_.pop_back();
    }
    if (!written)
        return;
    // Separates the brace from a payload that may lack a final line feed; after ordinary values it
    // leaves an empty line.
    os_.put('\n');
    writeIndent();
    os_.write("}\n", 2);
}

// ---- scopes ----

ReadFromScope::ReadFromScope(std::istream& is, const ReadContextBase* ctx) : is_(is), ctx_(ctx)
{
    ensureHook(is, inIndex(), 1);
    format_ = ModelInFormat::of(is);
    if (!format_) {
        // The locale is switched before the reader is made, since the reader's constructor already
        // takes a token from the stream.
        std::locale old = is.imbue(std::locale::classic());
        auto f = std::make_unique<ModelInFormat>(is);
        f->savedLocale_ = old;
        format_ = f.release();
        is.pword(inIndex()) = format_;
    }
    ++format_->scopes_;
}

ReadFromScope::~ReadFromScope()
{
    if (--format_->scopes_ > 0)
        return;
    // copyfmt() may have cleared the slot in the meantime, so it is reset only if it still holds
    // this reader.
    if (is_.pword(inIndex()) == format_)
        is_.pword(inIndex()) = nullptr;
    is_.imbue(format_->savedLocale_);
    // The look-ahead token goes with the reader and is not put back into the stream.
    delete format_;
}

WriteToScope::WriteToScope(std::ostream& os, const WriteContextBase* ctx) : os_(os), ctx_(ctx)
{
    // Bit 2 marks the writer's hook; the reader's uses bit 1.
    ensureHook(os, outIndex(), 2);
    format_ = ModelOutFormat::of(os);
    if (!format_) {
        std::locale old = os.imbue(std::locale::classic());
        auto f = std::make_unique<ModelOutFormat>(os);
        f->savedLocale_ = old;
        format_ = f.release();
        os.pword(outIndex()) = format_;
    }
    ++format_->scopes_;
}

WriteToScope::~WriteToScope()
{
    // Inner scopes only count down. The last one ends no open value or block, so callers finish
    // those themselves.
    if (--format_->scopes_ > 0)
        return;
    if (os_.pword(outIndex()) == format_)
        os_.pword(outIndex()) = nullptr;
    // Restored before the delete, because the saved locale lives in the format object.
    os_.imbue(format_->savedLocale_);
    delete format_;
}

} // namespace Tz
