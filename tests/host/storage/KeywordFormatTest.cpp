/*
 * Writes values, blocks and comments in a keyword text format and reads them back, checking exact
 * bytes, round trips and the response to bad input. A WriteToScope or ReadFromScope attaches a
 * writer or reader to a stream for its lifetime, and DataOutFormat and DataInFormat move single
 * values through that same stream. Reading revolves around a current keyword: a handler takes its
 * values from the stream, then the loop calls nextKeyword. writeDocument and readDocument are
 * counterparts and must agree on the order of values, and expectSame compares their results.
 */
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using Kr_1_1::String;
using Tz::DataInFormat;
using Tz::DataOutFormat;
using Tz::ModelInFormat;
using Tz::ModelOutFormat;
using Tz::ReadFromScope;
using Tz::WriteToScope;

namespace {

using Vec3 = Kr_1_1::Vec3d<double>;
using Cell = Kr_1_1::SVec2d<int>;
using Delay = Kr_1_1::SVec3d<unsigned short>;
using Homogeneous = Kr_1_1::Vec4d<double>;

// Checked at compile time: three and four component vectors satisfy their own concepts, and a two
// component cell is not taken for a three component one.
static_assert(Tz::KeywordVector3<Vec3> && Tz::KeywordVector4<Homogeneous> && !Tz::KeywordVector3<Cell>);
// A point record is not a vector, although it has x, y and z.
static_assert(!Tz::KeywordVector<Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>>);

// Compares representations instead of values, so 0.0 and -0.0 differ here although == calls them
// equal.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads until the end of the current block: stops at "}" or at the end, never consuming it.
template <class F>
void forEachInBlock(ModelInFormat& in, F&& onKeyword)
{
    // The callback has to move the reader on itself; one that neither calls nextKeyword nor makes
    // the stream fail would loop forever.
    while (in.hasKeyword() && !in.isEndOfBlock())
        onKeyword(in.keywordText());
}

// A record that writes and reads its own nested block, as the scanner parameter record does.
struct Record {
    String name;
    int attr = 0;
    double value = 0;

    void writeTo(std::ostream& os, const Tz::WriteContextBase* ctx) const
    {
        WriteToScope scope(os, ctx);
        ModelOutFormat& out = scope.writer();
        out.startBlock("ScannerParam");
        out.startValue("Name");
        DataOutFormat<String>::put(os, name);
        out.endValue();
        // 17 significant digits are enough to bring back any double exactly, which the bitwise
        // comparison of value depends on. The setting belongs to the stream, not to this block.
        os.precision(17);
        out.startValue("Attr");
        DataOutFormat<int>::put(os, attr);
        // The reader takes this constant into a local variable and drops it, but must read it to
        // reach the value behind it.
        DataOutFormat<int>::put(os, 9);
        DataOutFormat<double>::put(os, value);
        out.endValue();
        out.endBlock();
    }

    // Entered at its block key; returns with its "}" current.
    int readFrom(std::istream& is, const Tz::ReadContextBase* ctx)
    {
        ReadFromScope scope(is, ctx);
        ModelInFormat& in = scope.reader();
        // The check comes before anything is consumed, so a caller at the wrong keyword gets 22
        // and keeps its place.
        if (in.keywordText() != "ScannerParam")
            return 22;
        // The first step goes from the block key to "{", the second to the first keyword inside.
        in.nextKeyword();
        in.nextKeyword();
        int result = 0;
        forEachInBlock(in, [&](const std::string& k) {
            if (k == "Name") {
                DataInFormat<String>::get(is, name);
            } else if (k == "Attr") {
                int type = 0;
                DataInFormat<int>::get(is, attr);
                DataInFormat<int>::get(is, type);
                DataInFormat<double>::get(is, value);
            } else {
                in.skipItem();
            }
            // A failed read is noted as 18. The nextKeyword that follows then finds nothing on the
            // failed stream, which ends the loop.
            if (is.fail())
                result = 18;
            in.nextKeyword();
        });
        // The last nextKeyword can fail as well, after result was set, so the stream is asked once
        // more.
        return is.fail() ? 18 : result;
    }
};

// Sample values picked for the edges of the format: integer limits, doubles that need full
// precision, special floating-point values, text that needs escaping and raw bytes. A
// default-constructed Document is the original that the tests write.
struct Document {
    String header{L"v1"};
    double storageFactor = 100000.0;
    int dataMode = 37;
    // Mixes non-ASCII UTF-8 with a quote, a backslash, a tab and both line end characters, so that
    // the value would break if one of them were written unescaped or decoded wrongly.
    String info{std::string_view("Gr\xC3\xBC\xC3\x9F \"q\" \\ tab\t nl\n cr\r end")};
    bool flag = true;
    uint64_t count = std::numeric_limits<uint64_t>::max();
    int64_t smallest = std::numeric_limits<int64_t>::min();
    uint8_t byte = 255;
    // The sum is 0.30000000000000004, which would come back as 0.3 from fewer than 17 digits.
    double exact = 0.1 + 0.2;
    double specials[4] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), -0.0};
    float ratio = 0.1f;
    Tz::Uuid id = Tz::Uuid::generate();
    Tz::Time when{2024, 2, 29, 23, 59, 58, 123};
    Vec3 position{1.5, -2, 3e-300};
    Cell cell{4, -5};
    Delay delay{0, 65535, 4464};
    Homogeneous plane{0.25, -0.5, 1, -7};
    // The length is passed explicitly, because the literal contains a NUL that would otherwise end
    // the string after "raw".
    std::string bytes = std::string("raw\0nul", 7);
    Record record{String(L"Scan 001"), 1105, -1.5707963267948966};
    std::vector<std::pair<double, double>> table{{0.5, 0.001}, {1.5, 0.002}, {2.5, 0.003}};
    // A closing brace on a line of its own, a NUL and an opening brace: a reader that scanned
    // these bytes for keywords would take the payload for the end of its block.
    std::string payload = std::string("\n}\0{\n", 5);
    int after = 1;
};

// Writes the document. With `noise`, values with an empty key are written too; they must
// leave no trace.
void writeDocument(std::ostream& os, const Document& d, bool noise)
{
    WriteToScope scope(os);
    ModelOutFormat& out = scope.writer();
    // Writes one keyword with as many values as are passed, in order. The fold calls putValue for
    // each between startValue and endValue.
    auto value = [&](const char* key, auto&&... v) {
        out.startValue(key);
        (Tz::putValue(os, v), ...);
        out.endValue();
    };
    auto suppressed = [&] {
        if (!noise)
            return;
        // The empty key has to silence the values put before endValue too, not just the key. It is
        // tried at the start of a block, after other values and after a nested block.
        out.startValue(String());
        DataOutFormat<int>::put(os, 0);
        DataOutFormat<String>::put(os, String(L"x"));
        out.endValue();
    };

    os.precision(8);
    value("Header", d.header);
    // Goes straight to the stream. The braces and the lone quote would upset the reader if it took
    // the comment for keywords.
    os << "# a comment, with { and } and \"\n";
    out.startBlock("Scan2DataBase");
    suppressed();
    value("StorageDistFact", d.storageFactor);
    value("DataMode", d.dataMode);
    value("ScanInfo", d.info);
    value("Flag", d.flag);
    value("Count", d.count);
    value("Smallest", d.smallest);
    value("Byte", d.byte);
    // From here on the doubles are compared exactly, so the precision rises from 8 to 17 digits.
    os.precision(17);
    value("Exact", d.exact);
    value("Specials", d.specials[0], d.specials[1], d.specials[2], d.specials[3]);
    value("Ratio", d.ratio);
    value("Id", d.id);
    value("When", d.when);
    value("Position", d.position);
    value("Cell", d.cell);
    value("Delay", d.delay);
    value("Plane", d.plane);
    value("Bytes", d.bytes);
    suppressed();
    // A caller's own formatting inside a scope uses the classic locale too.
    os << "  Direct " << 1234567 << ' ' << 0.25 << '\n';
    // The reader does not know this key. Its string contains a brace, so skipping must respect
    // quotes to find the real end of the item.
    value("Unknown", 1, 2, String(L"three }"));
    out.startBlock("UnknownBlock");
    value("Inner", String(L"}"));
    out.startBlock("Nested");
    out.endBlock();
    out.endBlock();

    // The record writes a block of its own inside this one, so two closing braces follow each
    // other and the reader has to account for both.
    out.startBlock("ScanParameter");
    d.record.writeTo(os, nullptr);
    out.endBlock();

    // The record set 17 digits on the same stream, so the table states the precision it wants.
    os.precision(8);
    // The entry count stands between the key and the brace, where the reader picks it up before it
    // enters the block.
    out.startBlockWithSize("DeltaDistData", d.table.size(), true);
    for (auto [x, y] : d.table) {
        DataOutFormat<double>::put(os, x);
        os << ' ';
        DataOutFormat<double>::put(os, y);
        os << '\n';
    }
    out.endBlock();

    // Two bytes per cell declared, fewer written: the size never finds the end.
    out.startBlockWithSize("Payload", 2 * 4, true);
    // An unformatted write, so the NUL and the braces reach the stream as they are.
    os.write(d.payload.data(), static_cast<std::streamsize>(d.payload.size()));
    out.endBlock();
    suppressed();
    out.endBlock();
    // Lies behind the closing brace of the main block, so it is read correctly just when the
    // reader has left that block at the right place.
    value("After", d.after);
}

// Reads the document back into a fresh one; returns the number of "}" the block loops saw
// (each must be left for the caller).
Document readDocument(std::istream& is, int& endsSeen, std::vector<std::string>& skipped)
{
    Document d;
    // Nothing may survive from the defaults.
    d.header = String();
    d.storageFactor = 0;
    d.dataMode = 0;
    d.info = String();
    d.flag = false;
    d.count = 0;
    d.smallest = 0;
    d.byte = 0;
    d.exact = 0;
    // 1 is none of the four special values, so an entry that was not read shows up.
    for (double& s : d.specials)
        s = 1;
    d.ratio = 0;
    d.id = Tz::Uuid();
    d.when = Tz::Time();
    d.position = {};
    d.cell = {};
    d.delay = {};
    d.plane = {};
    d.bytes.clear();
    d.record = Record{};
    d.table.clear();
    d.payload.clear();
    d.after = 0;
    ReadFromScope scope(is);
    ModelInFormat& in = scope.reader();
    endsSeen = 0;

    // Handles one keyword outside the blocks. A branch may leave the reader on its key with the
    // values consumed or on a closing brace; the nextKeyword at the end moves on from either.
    auto topLevel = [&](const std::string& k) {
        if (k == "Header") {
            DataInFormat<String>::get(is, d.header);
        } else if (k == "After") {
            DataInFormat<int>::get(is, d.after);
        } else if (in.isComment()) {
            // Drops the line as raw text, so braces and quotes in the comment are not interpreted.
            in.skipRestOfLine();
        } else if (k == "Scan2DataBase") {
            in.nextKeyword();  // the key
            in.nextKeyword();  // "{"
            forEachInBlock(in, [&](const std::string& key) {
                if (key == "StorageDistFact") {
                    // Values come from the stream behind the current keyword, which stays current
                    // until nextKeyword.
                    DataInFormat<double>::get(is, d.storageFactor);
                } else if (key == "DataMode") {
                    DataInFormat<int>::get(is, d.dataMode);
                } else if (key == "ScanInfo") {
                    DataInFormat<String>::get(is, d.info);
                } else if (key == "Flag") {
                    DataInFormat<bool>::get(is, d.flag);
                } else if (key == "Count") {
                    DataInFormat<uint64_t>::get(is, d.count);
                } else if (key == "Smallest") {
                    DataInFormat<int64_t>::get(is, d.smallest);
                } else if (key == "Byte") {
                    DataInFormat<uint8_t>::get(is, d.byte);
                } else if (key == "Exact") {
                    DataInFormat<double>::get(is, d.exact);
                } else if (key == "Specials") {
                    for (double& s : d.specials)
                        DataInFormat<double>::get(is, s);
                } else if (key == "Ratio") {
                    DataInFormat<float>::get(is, d.ratio);
                } else if (key == "Id") {
                    DataInFormat<Tz::Uuid>::get(is, d.id);
                } else if (key == "When") {
                    DataInFormat<Tz::Time>::get(is, d.when);
                } else if (key == "Position") {
                    DataInFormat<Vec3>::get(is, d.position);
                } else if (key == "Cell") {
                    DataInFormat<Cell>::get(is, d.cell);
                } else if (key == "Delay") {
                    DataInFormat<Delay>::get(is, d.delay);
                } else if (key == "Plane") {
                    DataInFormat<Homogeneous>::get(is, d.plane);
                } else if (key == "Bytes") {
                    DataInFormat<std::string>::get(is, d.bytes);
                } else if (key == "ScanParameter") {
                    // The record's content is its own nested block.
                    in.nextKeyword();
                    in.nextKeyword();
                    // The two steps before this passed "{" and reached "ScannerParam", the key
                    // readFrom requires.
                    EXPECT_EQ(d.record.readFrom(is, nullptr), 0);
                    EXPECT_TRUE(in.isEndOfBlock());
                    ++endsSeen;
                    // readFrom stops on the brace of its own block. One step further is the brace
                    // of ScanParameter, and the shared nextKeyword below then leaves that one
                    // behind.
                    in.nextKeyword();
                    EXPECT_TRUE(in.isEndOfBlock());
                } else if (key == "DeltaDistData") {
                    int n = 0;
                    DataInFormat<int>::get(is, n);
                    in.nextKeyword();
                    EXPECT_TRUE(in.isStartOfBlock());
                    // The failure test ends the loop early when the declared count is larger than
                    // the entries present.
                    for (int i = 0; i < n && !is.fail(); ++i) {
                        double x = 0, y = 0;
                        DataInFormat<double>::get(is, x);
                        DataInFormat<double>::get(is, y);
                        // Leaves the line of this pair, so the next read starts on the following
                        // one.
                        in.skipRestOfLine();
                        d.table.emplace_back(x, y);
                    }
                    in.nextKeyword();
                    EXPECT_TRUE(in.isEndOfBlock());
                } else if (key == "Payload") {
                    uint64_t declared = 0;
                    DataInFormat<uint64_t>::get(is, declared);
                    // Eight bytes are declared but five follow. The length to read is therefore
                    // fixed below and not taken from the size.
                    EXPECT_EQ(declared, 8u);
                    in.nextKeyword();
                    // nextKeyword has made "{" current. This call readies the stream for a raw
                    // read that must deliver the payload's first byte, a newline, instead of
                    // skipping it as white space.
                    in.readBeforeBuf();
                    d.payload.resize(5);
                    is.read(d.payload.data(), 5);
                    // After exactly five raw bytes the next keyword is the real closing brace;
                    // reading fewer would leave the brace inside the payload to be found first.
                    in.nextKeyword();
                    EXPECT_TRUE(in.isEndOfBlock());
                } else {
                    skipped.push_back(key);
                    // Skipping covers plain values and whole blocks. UnknownBlock, with its nested
                    // block and its quoted brace, counts as one item and gives one entry in
                    // skipped.
                    EXPECT_TRUE(in.skipItem());
                }
                in.nextKeyword();
            });
            EXPECT_TRUE(in.isEndOfBlock());
            ++endsSeen;
        } else {
            skipped.push_back(k);
            in.skipItem();
        }
        in.nextKeyword();
    };
    // The stream state is tested as well, so a bad value ends the loop. The checks that follow
    // show that the reader then has no keyword left.
    while (in.hasKeyword() && !is.fail())
        topLevel(in.keywordText());
    EXPECT_FALSE(in.hasKeyword());
    EXPECT_TRUE(in.keyword().isEmpty());
    return d;
}

// The doubles most exposed to rounding are compared by bits, the rest by ==. The record is
// compared member by member because it defines no equality of its own.
void expectSame(const Document& a, const Document& b)
{
    EXPECT_EQ(a.header, b.header);
    EXPECT_TRUE(sameBits(a.storageFactor, b.storageFactor));
    EXPECT_EQ(a.dataMode, b.dataMode);
    EXPECT_EQ(a.info, b.info);
    EXPECT_EQ(a.flag, b.flag);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.smallest, b.smallest);
    EXPECT_EQ(a.byte, b.byte);
    EXPECT_TRUE(sameBits(a.exact, b.exact));
    EXPECT_EQ(b.specials[0], a.specials[0]);
    EXPECT_EQ(b.specials[1], a.specials[1]);
    // NaN is unequal to itself, so neither == nor a fixed bit pattern is used.
    EXPECT_TRUE(std::isnan(b.specials[2]));
    EXPECT_TRUE(sameBits(a.specials[3], b.specials[3]));  // -0 keeps its sign
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.when, b.when);
    EXPECT_EQ(a.when.msOfDay(), b.when.msOfDay());
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.cell, b.cell);
    EXPECT_EQ(a.delay, b.delay);
    EXPECT_EQ(a.plane, b.plane);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.record.name, b.record.name);
    EXPECT_EQ(a.record.attr, b.record.attr);
    EXPECT_TRUE(sameBits(a.record.value, b.record.value));
    EXPECT_EQ(a.table, b.table);
    EXPECT_EQ(a.payload, b.payload);
    EXPECT_EQ(a.after, b.after);
}

// std::locale throws for a name that is not installed, so both common spellings are tried. An
// empty result lets the test skip itself instead of failing.
std::optional<std::locale> germanLocale()
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
        try {
            return std::locale(name);
        } catch (const std::runtime_error&) {
        }
    }
    return std::nullopt;
}

// Changes the global locale for one scope. std::locale::global returns the previous locale, which
// is kept and put back by the destructor. Streams built earlier keep the locale they had.
struct GlobalLocale {
    explicit GlobalLocale(const std::locale& l) : old(std::locale::global(l)) {}
    ~GlobalLocale() { std::locale::global(old); }
    std::locale old;
};

} // namespace

TEST(KeywordFormat, DocumentRoundTrip)
{
    const Document original;
    std::stringstream ss;
    writeDocument(ss, original, true);
    ASSERT_TRUE(ss.good());
    // The writer was attached to the stream for the scope inside writeDocument alone, so none may
    // be found now.
    EXPECT_EQ(Tz::ModelOutFormat::of(ss), nullptr);

    int ends = 0;
    std::vector<std::string> skipped;
    const Document back = readDocument(ss, ends, skipped);
    expectSame(original, back);
    EXPECT_EQ(ends, 2);  // ScanParameter's and Scan2DataBase's, each left for its caller
    // Listed in document order. "Direct" was written by hand into the stream and still reads as a
    // keyword with values.
    EXPECT_EQ(skipped, (std::vector<std::string>{"Direct", "Unknown", "UnknownBlock"}));
    EXPECT_FALSE(ss.fail());
    // Reaching the end is not an error: eofbit is set while failbit stays clear.
    EXPECT_TRUE(ss.eof());
    EXPECT_EQ(Tz::ModelInFormat::of(ss), nullptr);
}

TEST(KeywordFormat, EmptyKeySuppressesTheWholeValue)
{
    const Document d;
    std::ostringstream with, without;
    writeDocument(with, d, true);
    writeDocument(without, d, false);
    // The same document with and without the suppressed values must match byte for byte, so not
    // even a space or an empty line may remain.
    EXPECT_EQ(with.str(), without.str());
}

TEST(KeywordFormat, BytesAreTheSameUnderAGermanGlobalLocale)
{
    std::optional<std::locale> de = germanLocale();
    if (!de)
        GTEST_SKIP() << "no de_DE locale installed";
    const Document d;
    std::ostringstream c;
    writeDocument(c, d, false);
    // Establishes that the reference text is in classic form. German formatting would group the
    // thousands with dots and write 0,25.
    EXPECT_NE(c.str().find("  Direct 1234567 0.25\n"), std::string::npos);

    // Placed after the reference was written, because streams take the global locale when they are
    // constructed.
    GlobalLocale global(*de);
    std::ostringstream german;  // takes the global locale
    ASSERT_EQ(german.getloc().name(), de->name());
    writeDocument(german, d, false);
    EXPECT_EQ(german.str(), c.str());
    EXPECT_EQ(german.getloc().name(), de->name());  // restored after the scope

    // This stream starts with the German locale too, so parsing is covered as well as writing.
    std::istringstream in(german.str());
    int ends = 0;
    std::vector<std::string> skipped;
    expectSame(d, readDocument(in, ends, skipped));
}

TEST(KeywordFormat, WrittenBytes)
{
    std::ostringstream os;
    {
        WriteToScope scope(os);
        ModelOutFormat& out = scope.writer();
        os.precision(8);
        out.startBlock("Scan2DataBase");
        out.startValue("DataMode");
        DataOutFormat<int>::put(os, 1);
        out.endValue();
        out.startValue("DataRect");
        // A value puts a space before itself, and the caller adds another between numbers. That is
        // why the expected line has two spaces between them but one after the key.
        for (int v : {0, 0, 10, 20}) {
            DataOutFormat<int>::put(os, v);
            if (v != 20)
                os << ' ';
        }
        out.endValue();
        out.startValue(String());  // a token without a key
        DataOutFormat<int>::put(os, 0);
        out.endValue();
        out.startValue("Factor");
        // Precision 8 cuts one third to 0.33333333.
        DataOutFormat<double>::put(os, 1.0 / 3.0);
        out.endValue();
        out.startBlockWithSize("DeltaDistData", 2, true);
        // No startValue is active inside the sized block, so nothing separates or ends these
        // numbers except what the caller writes.
        DataOutFormat<double>::put(os, 1.5);
        os << ' ';
        DataOutFormat<double>::put(os, 1234.0);
        os << '\n';
        out.endBlock();
        out.endBlock();
    }
    // Keywords are indented by two spaces per level, while the raw table line is not. endBlock
    // writes a line break before its brace, which leaves an empty line where the content already
    // ended with one.
    EXPECT_EQ(os.str(),
              "Scan2DataBase {\n"
              "  DataMode 1\n"
              "  DataRect 0  0  10  20\n"
              "  Factor 0.33333333\n"
              "  DeltaDistData 2 {\n"
              "1.5 1234\n"
              "\n"
              "  }\n"
              "\n"
              "}\n");
    // Without a writer a value is written bare.
    std::ostringstream bare;
    DataOutFormat<String>::put(bare, String(L"a b"));
    EXPECT_EQ(bare.str(), "\"a b\"");
}

TEST(KeywordFormat, NestedScopesShareOneReaderAndDetachAtTheEnd)
{
    std::istringstream is("A 1\nB {\n}\n");
    {
        ReadFromScope outer(is);
        EXPECT_EQ(outer->keyword(), String(L"A"));
        {
            ReadFromScope inner(is);
            EXPECT_EQ(&inner.reader(), &outer.reader());
            int v = 0;
            DataInFormat<int>::get(is, v);
            EXPECT_EQ(v, 1);
            // Moves the shared reader, so the outer scope finds B as its keyword without a step of
            // its own.
            inner->nextKeyword();
        }
        EXPECT_EQ(outer->keyword(), String(L"B"));
        // Starts at the block key and stops on the closing brace without passing it. The
        // nextKeyword below then finds the end of the input.
        EXPECT_TRUE(outer->skipBlock());
        EXPECT_TRUE(outer->isEndOfBlock());
        EXPECT_EQ(outer->keyword().size(), 1u);
        EXPECT_EQ(outer->keyword()[0], Tz::ModelFormat::END_OF_BLOCK);
        EXPECT_FALSE(outer->nextKeyword());
    }
    EXPECT_EQ(ModelInFormat::of(is), nullptr);
    // A new scope on the exhausted stream must cope with having no first keyword.
    ReadFromScope empty(is);
    EXPECT_TRUE(empty->keyword().isEmpty());
}

TEST(KeywordFormat, MalformedInputSetsFailbitAndKeepsTheTarget)
{
    // read returns true when the target kept its value. The lambdas below capture nothing, so they
    // convert to this plain function pointer.
    struct Case {
        const char* text;
        bool (*read)(std::istream&);
    };
    // The target starts at a value the input does not contain. Formatted extraction in the
    // standard library may store 0 or a limit on failure, which this comparison would reveal.
    auto intOf = [](std::istream& is) { int v = 7; DataInFormat<int>::get(is, v); return v == 7; };
    auto uintOf = [](std::istream& is) { unsigned v = 7; DataInFormat<unsigned>::get(is, v); return v == 7; };
    auto dblOf = [](std::istream& is) { double v = 7; DataInFormat<double>::get(is, v); return v == 7; };
    auto boolOf = [](std::istream& is) { bool v = true; DataInFormat<bool>::get(is, v); return v; };
    auto strOf = [](std::istream& is) { String v(L"k"); DataInFormat<String>::get(is, v); return v == String(L"k"); };
    auto uuidOf = [](std::istream& is) { Tz::Uuid v; DataInFormat<Tz::Uuid>::get(is, v); return v.isNil(); };
    auto timeOf = [](std::istream& is) { Tz::Time v; DataInFormat<Tz::Time>::get(is, v); return v == Tz::Time(); };
    auto vecOf = [](std::istream& is) { Vec3 v{1, 2, 3}; DataInFormat<Vec3>::get(is, v); return v == Vec3{1, 2, 3}; };
    auto delayOf = [](std::istream& is) { Delay v{1, 2, 3}; DataInFormat<Delay>::get(is, v); return v == Delay{1, 2, 3}; };
    // The rows cover wrong type, missing value, overflow and trailing characters. 99999999999 is
    // too large for a 32-bit int, 1.0 is no integer, -1 must not wrap around to a large unsigned,
    // and 70000 exceeds the 65535 of an unsigned short. In the vector rows two components are
    // valid, yet the whole vector has to stay as it was.
    const Case cases[] = {
        {"K abc", intOf},          {"K 99999999999", intOf},  {"K 1.0", intOf},     {"K", intOf},
        {"K -1", uintOf},          {"K 1.5x", dblOf},         {"K 1e999", dblOf},   {"K ", dblOf},
        {"K maybe", boolOf},       {"K \"open", strOf},       {"K", strOf},
        {"K 3f2c-not-a-uuid", uuidOf}, {"K 2024-13-01T00:00:00.000", timeOf}, {"K 1 2 x", vecOf}, {"K 1 2 70000", delayOf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream is(c.text);
        ReadFromScope scope(is);
        EXPECT_TRUE(c.read(is)) << "target changed";
        EXPECT_TRUE(is.fail());
        // After a failure the reader offers no further keyword, which is what ends loops such as
        // forEachInBlock.
        EXPECT_FALSE(scope->nextKeyword());
        EXPECT_TRUE(scope->keyword().isEmpty());
    }
    // Accepted spellings.
    std::istringstream ok("K +5 true bare-word 0x");
    ReadFromScope scope(ok);
    int i = 0;
    bool b = false;
    String s;
    DataInFormat<int>::get(ok, i);
    DataInFormat<bool>::get(ok, b);
    DataInFormat<String>::get(ok, s);
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(b);
    EXPECT_EQ(s, String(L"bare-word"));
    EXPECT_FALSE(ok.fail());
}

TEST(KeywordFormat, UnterminatedBlocksFailCleanly)
{
    // In the first text the quoted brace does not count and the last one closes the inner block,
    // so K remains open. The second has values but no block, the third ends after the key and the
    // fourth after the opening brace.
    for (const char* text : {"K {\n a \"}\" {\n}\n", "K 5\nNext 6\n", "K", "K {"}) {
        SCOPED_TRACE(text);
        std::istringstream is(text);
        ReadFromScope scope(is);
        EXPECT_FALSE(scope->skipBlock());
        EXPECT_TRUE(is.fail());
        EXPECT_FALSE(scope->hasKeyword());
    }
    // Here a value stands before the brace, and skipItem must also notice that the block is not
    // closed.
    std::istringstream open("K 1 {\n A 1\n");
    ReadFromScope scope(open);
    EXPECT_FALSE(scope->skipItem());
    EXPECT_TRUE(open.fail());
}

// A quoted value whose backslashes come before letters of escapes and before quotes (a
// Windows path) reads back as written, alone and as a keyword's value.
TEST(KeywordFormat, BackslashesAndQuotesRoundTrip)
{
    // In the first path the backslash before n must not turn into a line break. A backslash at the
    // end must not escape the closing quote, or the string would run on past it.
    for (const char* text : {"C:\\new\\\"x", "\\\\server\\share\\", "ends in a backslash\\", "\\", "\"", "\\\"\\n\\t\\r",
                             "a\\\\b"}) {
        SCOPED_TRACE(text);
        const String value{std::string_view(text)};
        std::stringstream bare;
        DataOutFormat<String>::put(bare, value);
        String back;
        // Neither a writer nor a reader is attached to this stream, so quoting and escaping have
        // to work without a scope.
        ASSERT_TRUE(DataInFormat<String>::get(bare, back));
        EXPECT_EQ(back.toUtf8(), std::string(text));

        std::stringstream doc;
        {
            WriteToScope scope(doc);
            scope.writer().startBlock("Block");
            scope.writer().startValue("Path");
            DataOutFormat<String>::put(doc, value);
            scope.writer().endValue();
            scope.writer().endBlock();
        }
        EXPECT_NE(doc.str().find("Path \""), std::string::npos) << doc.str();
        String read;
        {
            ReadFromScope scope(doc);
            ModelInFormat& in = scope.reader();
            // Path is two steps from Block, past the brace. The bound of four keeps a reader that
            // does not advance from hanging the test, and the assertion below reports it.
            for (int k = 0; k < 4 && in.keywordText() != "Path"; ++k)
                in.nextKeyword();
            ASSERT_EQ(in.keywordText(), "Path");
            ASSERT_TRUE(DataInFormat<String>::get(doc, read));
        }
        EXPECT_EQ(read.toUtf8(), std::string(text));
    }
}
