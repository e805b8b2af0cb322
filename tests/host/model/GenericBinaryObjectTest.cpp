// Payload and data objects: their attributes 10 to 12 and their streams under their lock.
#include "host/model/TreeObjects.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using Tz::GenericBinaryObjectV2;

namespace {

// Reads from the current position to the end and keeps zero bytes and line ends as they are.
std::string readAll(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

// A directory tree for one test, named after the process id so that parallel test processes do not
// meet. The destructor also clears up when an ASSERT leaves the test early.
struct Scratch {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gbo_" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(dir / "sub"); }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

} // namespace

TEST(GenericBinaryObject, AttributesAndDataStream)
{
    // The explicit length 5 is needed: without it the string would end at the zero byte after the
    // a. The zero and the CR LF pair also show that the stream changes no bytes.
    const std::string bytes("a\0b\r\n", 5);
    const auto o = GenericBinaryObjectV2::createFrom(std::vector<char>(bytes.begin(), bytes.end()),
                                                     Kr_1_1::String(L"application/json"), Kr_1_1::String(L"KIND"),
                                                     Kr_1_1::String(L"Orvix/x.json"), Kr_1_1::String(L""), false);
    EXPECT_EQ(o->getAttrValue<Kr_1_1::String>(10).toUtf8(), "application/json");
    EXPECT_EQ(o->getAttrValue<Kr_1_1::String>(11).toUtf8(), "KIND");
    EXPECT_EQ(o->getAttrValue<Kr_1_1::String>(12).toUtf8(), "Orvix/x.json");
    // The name is the last component of the path in attribute 12.
    EXPECT_EQ(o->getName().toUtf8(), "x.json");
    EXPECT_TRUE(o->isDataObject());
    auto lock = o->getLock();
    auto s = o->getStream(lock);
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(*s), bytes);
    s->clear();
    // Offset 2 is the b after the a and the zero byte, so a stream read to its end can still be
    // repositioned.
    s->seekg(2);
    EXPECT_EQ(s->get(), 'b');
    // Another object's lock, or a released one, opens nothing.
    const auto other = GenericBinaryObjectV2::createFrom(std::vector<char>{'z'}, Kr_1_1::String(L"t"),
                                                         Kr_1_1::String(L"k"), Kr_1_1::String(L"p"),
                                                         Kr_1_1::String(L""), false);
    // The lock is still held here, but by o, and that is what makes the call fail.
    EXPECT_FALSE(other->getStream(lock));
    lock.unlock();
    EXPECT_FALSE(o->getStream(lock));
}

// The same nine-character directory path, sub/f.txt, is read once as a plain file and once as an
// entry of an archive.
TEST(GenericBinaryObject, FileAndArchiveStreams)
{
    Scratch s;
    std::ofstream(s.dir / "sub" / "f.txt", std::ios::binary) << "file bytes";
    Tz::FileInfo file;
    std::string windows = (s.dir / "sub" / "f.txt").string();
    // Backslashes are put in on purpose: the object has to open a path in Windows form on this
    // system too.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    file.stringPath = Kr_1_1::String(windows);
    const auto f = GenericBinaryObjectV2::createFrom(file, Kr_1_1::String(L"txt"), Kr_1_1::String(L"c"),
                                                     Kr_1_1::String(L"sub/f.txt"), Kr_1_1::String(L""), false, false);
    {
        // Declared before the stream, so the lock is released only after the stream is gone.
        const auto lock = f->getLock();
        const auto stream = f->getStream(lock);
        ASSERT_TRUE(stream);
        EXPECT_EQ(readAll(*stream), "file bytes");
    }
    const std::string zip = (s.dir / "a.zip").string();
    // Changing into the directory first makes the entry's name sub/f.txt, without the temporary
    // path. The test needs the zip program and stops here if the call fails.
    ASSERT_EQ(std::system(("cd '" + s.dir.string() + "' && zip -q -r a.zip sub").c_str()), 0);
    Tz::FileInfo entry;
    entry.stringPath = Kr_1_1::String(zip);
    // The entry is named with a backslash although the archive was packed from a path with
    // slashes, so the lookup must treat both alike.
    entry.streamName = Kr_1_1::String(L"sub\\f.txt");
    const auto a = GenericBinaryObjectV2::createFrom(entry, Kr_1_1::String(L"txt"), Kr_1_1::String(L"c"),
                                                     Kr_1_1::String(L"sub/f.txt"), Kr_1_1::String(L""), false, true);
    {
        const auto lock = a->getLock();
        const auto stream = a->getStream(lock);
        ASSERT_TRUE(stream);
        EXPECT_EQ(readAll(*stream), "file bytes");
    }
    // With the file gone a valid lock no longer gives a stream, which shows that the file is
    // opened on request and not kept from creation.
    std::filesystem::remove(s.dir / "sub" / "f.txt");
    const auto lock = f->getLock();
    EXPECT_FALSE(f->getStream(lock));
}
