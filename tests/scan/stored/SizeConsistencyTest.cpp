// The size diagnostic of a saved scan: its own sizes and the rectangles of its stored streams.
#include "StoredFixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Tz {
namespace {

using namespace storedtest;

// Saves a scan with grey but no normals and reads its size report line by line.
TEST(SizeConsistency, SizesAndStreamRectangles)
{
    kelvo::test::TempFolder dir;
    auto scan = sceneXYZ(64, 128);
    scan->setColorMode(0x01);
    ASSERT_EQ(saveInto(*scan, dir.str()), 0);
    std::istringstream text(scan->getSizeConsistencyInformation().toUtf8());
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);)
        lines.push_back(l);
    // Stops here when the report is too short, as the fixed indices below would run past the end.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "vd(128, 64), is(128, 64), ls(1, 0)");
    EXPECT_EQ(lines[1], dir.str().toUtf8());
    // Returns the first line that starts with the prefix. A missing line gives an empty string, so
    // the comparison fails and shows it.
    auto line = [&](const std::string& prefix) {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return l;
        return std::string();
    };
    // The halves meet at column 128 / 2 = 64. Streams that were not saved show up as empty
    // rectangles.
    EXPECT_EQ(line("rr0"), "rr0(0, 0, 64, 64), rr1(64, 0, 128, 64)");
    EXPECT_EQ(line("cr0"), "cr0(0, 0, 0, 0), cr1(0, 0, 0, 0)");
    EXPECT_EQ(line("dr0"), "dr0(0, 0, 64, 64), dr1(64, 0, 128, 64)");
    EXPECT_EQ(line("nr0"), "nr0(0, 0, 0, 0), nr1(0, 0, 0, 0)");
}

} // namespace
} // namespace Tz
