/*
 * Checks the parser that rebuilds files from bus messages. Content messages append their bytes to
 * a file in progress under its name, and an end marker turns that into a finished file, which is
 * when it becomes visible. The tests follow interleaved and resent files, messages that are
 * refused, the size limits, and the replacement of a finished file. Copies of a parser carry their
 * unfinished files along and then continue separately.
 */
#include "../support/BusMessages.h"

#include "bus/FileFromDataStreamParser.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kr_1_1::String;
using Tz::FileFromDataStreamParser;
using Tz::VarnelBusLiteMessage;
using kelvo::test::makeMessage;

namespace {

// Builds a payload of a kind byte, the zero-terminated name and the data. Kind 0 adds contents and
// kind 1 ends the file.
VarnelBusLiteMessage fil(uint8_t kind, const std::string& name, const std::vector<uint8_t>& piece = {})
{
    std::vector<uint8_t> p = {kind};
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    p.insert(p.end(), piece.begin(), piece.end());
    return makeMessage("FIL", p);
}

// Returns two marker bytes for a missing file, so that it cannot be mistaken for an empty one.
std::vector<uint8_t> contents(const FileFromDataStreamParser& parser, const char* name)
{
    auto files = parser.getFiles();
    auto it = files.find(String(name));
    if (it == files.end())
        return {0xDE, 0xAD};
    return std::vector<uint8_t>(it->second->data(), it->second->data() + it->second->length());
}

} // namespace

TEST(BusFileParser, ReassemblesFiles)
{
    host::testkit::LogCapture log;
    FileFromDataStreamParser parser;
    EXPECT_TRUE(parser.process(fil(0, "a.bin", {1, 2, 3})));
    EXPECT_TRUE(parser.process(fil(0, "b.bin", {9})));
    EXPECT_TRUE(parser.process(fil(0, "a.bin", {4, 5})));
    // An empty piece is accepted and leaves the contents as they are.
    EXPECT_TRUE(parser.process(fil(0, "b.bin", {})));
    EXPECT_TRUE(parser.process(fil(0, "b.bin", {8, 7})));
    EXPECT_TRUE(parser.getFiles().empty());
    EXPECT_TRUE(parser.process(fil(1, "a.bin")));
    EXPECT_EQ(contents(parser, "a.bin"), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(parser.getFiles().size(), 1u);  // b.bin has no end marker yet
    EXPECT_TRUE(parser.process(fil(1, "b.bin")));
    EXPECT_EQ(contents(parser, "b.bin"), (std::vector<uint8_t>{9, 8, 7}));

    // Resending a name: the old contents stay until the new file ends.
    EXPECT_TRUE(parser.process(fil(0, "a.bin", {6})));
    EXPECT_EQ(contents(parser, "a.bin"), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(parser.process(fil(1, "a.bin")));
    EXPECT_EQ(contents(parser, "a.bin"), (std::vector<uint8_t>{6}));

    // The copy shares the finished blocks.
    auto files = parser.getFiles();
    // Two calls return separate maps, but the same block behind the name.
    EXPECT_EQ(files[String("a.bin")].get(), parser.getFiles()[String("a.bin")].get());
    EXPECT_TRUE(log.records().empty());
}

TEST(BusFileParser, RefusedMessages)
{
    host::testkit::LogCapture log;
    FileFromDataStreamParser parser;
    // The end marker needs at least one content message before it. This is the one refusal in this
    // test that is logged; the malformed messages below are refused silently.
    EXPECT_FALSE(parser.process(fil(1, "a.bin")));
    EXPECT_TRUE(log.expectOne(1, String("Found stream end marker for file a.bin without file contents"),
                              String("Tz::FileFromDataStreamParser::process"), 51));
    EXPECT_EQ(log.records()[0].source, String("FileFromDataStreamParser"));
    log.clear();

    // Just a kind byte, with no name after it.
    EXPECT_FALSE(parser.process(makeMessage("FIL", {0})));
    EXPECT_FALSE(parser.process(fil(2, "a.bin", {1})));
    EXPECT_FALSE(parser.process(makeMessage("FIL", {0, 'a', 'b'})));  // no terminating zero
    std::vector<uint8_t> wrongType = {0, 'a', 0, 1};
    EXPECT_FALSE(parser.process(makeMessage("FIX", wrongType)));
    EXPECT_TRUE(parser.getFiles().empty());
    EXPECT_TRUE(log.records().empty());

    // A file without its end marker never shows.
    EXPECT_TRUE(parser.process(fil(0, "open.bin", {1})));
    EXPECT_TRUE(parser.getFiles().empty());
    // Names are 8-bit text.
    EXPECT_TRUE(parser.process(fil(0, "\xE9t\xE9.bin", {1})));
    EXPECT_TRUE(parser.process(fil(1, "\xE9t\xE9.bin")));
    // Byte 0xE9 becomes the character U+00E9. The first entry is the right one because open.bin is
    // unfinished and therefore not in the map.
    EXPECT_EQ(parser.getFiles().begin()->first, String(L"\u00e9t\u00e9.bin"));
}

TEST(BusFileParser, SizeLimits)
{
    EXPECT_EQ(FileFromDataStreamParser::MAX_FILE_BYTES, 256u << 20);
    EXPECT_EQ(FileFromDataStreamParser::MAX_IN_PROGRESS_BYTES, 1u << 30);

    host::testkit::LogCapture log;
    FileFromDataStreamParser parser;
    // At most 100 bytes for one file and 150 for all files in progress together.
    parser.setSizeLimits(100, 150);
    EXPECT_TRUE(parser.process(fil(0, "big.bin", std::vector<uint8_t>(60, 1))));
    // 60 + 41 = 101 bytes exceeds the limit for one file. The whole file is given up, not just
    // this piece.
    EXPECT_FALSE(parser.process(fil(0, "big.bin", std::vector<uint8_t>(41, 1))));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, 1);
    EXPECT_NE(log.records()[0].text.find(String("big.bin")), std::wstring::npos);
    // Dropped: its end marker finds nothing.
    EXPECT_FALSE(parser.process(fil(1, "big.bin")));

    log.clear();
    EXPECT_TRUE(parser.process(fil(0, "x", std::vector<uint8_t>(80, 1))));
    // 80 + 70 = 150 exactly meets the shared limit and is still accepted.
    EXPECT_TRUE(parser.process(fil(0, "y", std::vector<uint8_t>(70, 1))));
    EXPECT_FALSE(parser.process(fil(0, "y", std::vector<uint8_t>(1, 1))));  // 151 bytes in progress
    EXPECT_TRUE(log.find(String("y")).has_value());
    EXPECT_TRUE(parser.process(fil(1, "x")));
    // Finished files no longer count.
    EXPECT_TRUE(parser.process(fil(0, "z", std::vector<uint8_t>(100, 1))));
}

TEST(BusFileParser, ReplaceFileAndCopies)
{
    FileFromDataStreamParser parser;
    parser.process(fil(0, "ref.jpg", {1, 2}));
    parser.process(fil(1, "ref.jpg"));
    parser.process(fil(0, "part.bin", {3}));

    const uint8_t replacement[] = {7, 7, 7};
    Kr_1_1::SmartPtr<Tz::MemBlock> block(new Tz::MemBlock(replacement, 3));
    EXPECT_TRUE(parser.replaceFile(String("ref.jpg"), block));
    // The parser keeps the given block itself rather than a copy of its bytes.
    EXPECT_EQ(parser.getFiles()[String("ref.jpg")].get(), block.get());
    EXPECT_FALSE(parser.replaceFile(String("part.bin"), block));  // still in progress
    EXPECT_FALSE(parser.replaceFile(String("none"), block));
    // A null block is refused, so a finished name keeps a usable block.
    EXPECT_FALSE(parser.replaceFile(String("ref.jpg"), nullptr));
    EXPECT_EQ(parser.getFiles().size(), 1u);

    // Copies go on independently with their files in progress.
    FileFromDataStreamParser copy(parser);
    // The copy starts with its own {3}. Were the unfinished bytes shared, the 4 and the 5 would
    // end up in the same file.
    copy.process(fil(0, "part.bin", {4}));
    copy.process(fil(1, "part.bin"));
    parser.process(fil(0, "part.bin", {5}));
    parser.process(fil(1, "part.bin"));
    EXPECT_EQ(contents(copy, "part.bin"), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(contents(parser, "part.bin"), (std::vector<uint8_t>{3, 5}));

    FileFromDataStreamParser assigned;
    assigned = parser;
    // Both ref.jpg and part.bin are finished by now.
    EXPECT_EQ(assigned.getFiles().size(), 2u);

    const Kr_1_1::TzClass* cls = FileFromDataStreamParser::Class();
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->getName(), String("FileFromDataStreamParser"));
    EXPECT_EQ(cls->getBase(), Kr_1_1::BaseNode::Class());
    EXPECT_EQ(cls->getVersion(), 0);
    // The class record offers no way to create a parser; it just identifies the type.
    EXPECT_EQ(cls->create(), nullptr);
    EXPECT_EQ(parser.getClassType(), cls);
    EXPECT_EQ(FileFromDataStreamParser::Class(), cls);
}
