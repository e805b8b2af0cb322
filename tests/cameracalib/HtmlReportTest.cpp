/*
 * Writes small HTML reports into a temporary folder and compares the files byte for byte with the
 * expected text. A report opens its file on construction, appends fragments as methods are called
 * and writes the closing tag on destruction, so each report sits in a block of its own and is read
 * after that block ends. A report without a usable directory and name is disabled: it touches no
 * file but still counts errors.
 */
#include "cameracalib/HtmlReport.h"

#include "host/testkit/LogCapture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Tz;

namespace {

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Kr_1_1::String str(const std::filesystem::path& p)
{
    return Kr_1_1::String(p.string());
}

} // namespace

TEST(HtmlReport, EmptyReportAndEveryFragment)
{
    kelvo::test::TempFolder dir;
    {
        HtmlReport r(dir.str(), Kr_1_1::String(L"empty.html"));
        EXPECT_TRUE(r.isEnabled());
        EXPECT_TRUE(r.isOpen());
        // The directory is stored with a slash at its end, so a file name can be appended
        // directly.
        EXPECT_EQ(r.directory, Kr_1_1::String(dir.path().string() + "/"));
    }
    EXPECT_EQ(readFile(dir.path() / "empty.html"), "<html>\n</html>\n");
    {
        HtmlReport r(dir.str(), Kr_1_1::String(L"all.html"));
        r.addTitle1(Kr_1_1::String(L"Calibration"));
        r.addTitle2(Kr_1_1::String(L"Picture 1"));
        r.addLine(Kr_1_1::String(L"a line"));
        r.addHLine();
        r.addErrorLine(Kr_1_1::String(L"bad"));
        r.addColoredLine(Kr_1_1::String(L"good"), true);
        r.addColoredLine(Kr_1_1::String(L"not good"), false);
        r.addAnchor(Kr_1_1::String(L"p1"));
        r.addAnchorRef(Kr_1_1::String(L"p1"), Kr_1_1::String(L"to picture 1"));
        r.addPictureRef(Kr_1_1::String(L"p1.jpg"));
        r.addCommentedLines({Kr_1_1::String(L"x=1"), Kr_1_1::String(L"y=2")});
        // An empty list still writes the opening and closing marks of the HTML comment.
        r.addCommentedLines({});
        // Only addErrorLine counts. The "not good" line gets the same red table but is no error,
        // so the count is 1.
        EXPECT_EQ(r.getErrorCount(), 1);
    }
    const std::string expected = "<html>\n"
                                 "<h1>Calibration</h1><br>\n"
                                 "<h2>Picture 1</h2><br>\n"
                                 "a line<br>\n"
                                 "<hr>\n"
                                 "<table bgcolor=\"#FF1010\">\n<td>bad</td>\n</table>\n"
                                 "<table bgcolor=\"#10FF10\">\n<td>good</td>\n</table>\n"
                                 "<table bgcolor=\"#FF1010\">\n<td>not good</td>\n</table>\n"
                                 "<a name=\"p1\">\n"
                                 "<a href=\"#p1\">to picture 1</a><br>\n"
                                 "<img src=\"p1.jpg\"/><br> \n"
                                 "<!--\nx=1\ny=2\n//-->\n"
                                 "<!--\n//-->\n"
                                 "</html>\n";
    EXPECT_EQ(readFile(dir.path() / "all.html"), expected);
    // The single quotes keep the shell from splitting the path. A missing xmllint gives a non-zero
    // status too, so the test needs the tool installed.
    const std::string cmd = "xmllint --html --noout '" + (dir.path() / "all.html").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "xmllint (libxml2-utils) refuses the report";
}

TEST(HtmlReport, DisabledReportsOnlyCount)
{
    kelvo::test::TempFolder dir;
    // Counts the folder's entries beforehand; the same number at the end shows that no disabled
    // report left a file.
    const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    // A name must be a plain file name: empty, "..", or with a slash in it, it disables the report
    // and so cannot lead out of the directory.
    for (const Kr_1_1::String& name : {Kr_1_1::String(L""), Kr_1_1::String(L"../up.html"), Kr_1_1::String(L"a/b.html"),
                                      Kr_1_1::String(L"/tmp/abs.html"), Kr_1_1::String(L"..")}) {
        HtmlReport r(dir.str(), name);
        EXPECT_FALSE(r.isEnabled()) << name.toUtf8();
        r.addErrorLine(Kr_1_1::String(L"1"));
        r.addErrorLine(Kr_1_1::String(L"2"));
        r.addErrorLine(Kr_1_1::String(L"3"));
        r.addColoredLine(Kr_1_1::String(L"4"), false);
        r.addLine(Kr_1_1::String(L"5"));
        EXPECT_EQ(r.getErrorCount(), 3);
    }
    {
        HtmlReport r;
        EXPECT_FALSE(r.isEnabled());
        r.addErrorLine(Kr_1_1::String(L"x"));
        EXPECT_EQ(r.getErrorCount(), 1);
    }
    {
        // A good file name does not help when the directory is empty.
        HtmlReport r(Kr_1_1::String(L""), Kr_1_1::String(L"r.html"));
        EXPECT_FALSE(r.isEnabled());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before);
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "up.html"));
}

TEST(HtmlReport, MissingDirectoryIsCreatedAndAnUnopenableFileIsSaid)
{
    kelvo::test::TempFolder dir;
    // Two levels are missing, and one has a space in its name, so the directories must be created
    // recursively.
    const auto sub = dir.path() / "reports" / "run 1";
    {
        HtmlReport r(str(sub), Kr_1_1::String(L"r.html"));
        EXPECT_TRUE(r.isOpen());
        r.addLine(Kr_1_1::String(L"x"));
    }
    EXPECT_EQ(readFile(sub / "r.html"), "<html>\nx<br>\n</html>\n");

    // A folder where the file should be: enabled, writes dropped, one log line.
    std::filesystem::create_directory(dir.path() / "taken.html");
    // Capturing starts after the first report, so the count below belongs to the one that cannot
    // be opened.
    host::testkit::LogCapture log;
    {
        HtmlReport r(dir.str(), Kr_1_1::String(L"taken.html"));
        EXPECT_TRUE(r.isEnabled());
        EXPECT_FALSE(r.isOpen());
        r.addLine(Kr_1_1::String(L"dropped"));
        r.addErrorLine(Kr_1_1::String(L"counted"));
        EXPECT_EQ(r.getErrorCount(), 1);
    }
    // The failure is logged once, on opening; the two dropped writes add no records.
    EXPECT_EQ(log.count(3), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken.html"));
}
