/*
 * Streams an HTML page to disk as the calls come in, so elements stand in call order and nothing
 * can be changed afterwards. The constructor decides once, through enabled, whether anything is
 * written, and the add methods test that flag before touching the stream. The destructor ends the
 * page and closes the file.
 */
#include "cameracalib/HtmlReport.h"

#include "host/base/File.h"
#include "host/model/Models.h"

#include <filesystem>

namespace Tz {

namespace {

// A plain file name: not empty, not absolute, no separator and no "..".
bool isPlainFileName(const Kr_1_1::String& name)
{
    if (name.isEmpty())
        return false;
    const std::wstring& w = name.wstr();
    if (w.find(L'/') != std::wstring::npos || w.find(L'\\') != std::wstring::npos)
        return false;
    // A ".." is refused anywhere in the name, so "a..b.html" fails too. A null character is
    // refused because a system call taking a C string would end the name there.
    if (w.find(L"..") != std::wstring::npos || w.find(L'\0') != std::wstring::npos)
        return false;
    return !std::filesystem::path(w).is_absolute();
}

} // namespace

HtmlReport::HtmlReport(const Kr_1_1::String& dir, Kr_1_1::String name)
{
    const std::optional<Kr_1_1::Directory> d = Kr_1_1::Directory::fromString(dir);
    if (!d || !isPlainFileName(name))
        return;
    // Set only after both inputs have passed; the early return above leaves the default false.
    enabled = true;
    if (!d->exists())
        d->create();
    directory = d->toString();
    fileName = std::move(name);
    // Truncation replaces an earlier report of the same name.
    stream.open(d->nativePath() / std::filesystem::path(fileName.wstr()), std::ios::out | std::ios::trunc);
    if (!stream.is_open()) {
        // With failbit set, each later << does nothing, so the add methods need no check of their
        // own for a failed open.
        stream.setstate(std::ios::failbit);
        Models::appendLogMsgExt("HtmlReport: the report cannot be written: " + directory.toUtf8() + fileName.toUtf8(),
                                3, "HtmlReport", __LINE__);
        return;
    }
    stream << "<html>\n";
}

HtmlReport::~HtmlReport()
{
    if (enabled)
        stream << "</html>\n";
    stream.close();
}

void HtmlReport::addTitle1(const Kr_1_1::String& text)
{
    if (enabled)
        stream << "<h1>" << text << "</h1><br>\n";
}

void HtmlReport::addTitle2(const Kr_1_1::String& text)
{
    if (enabled)
        stream << "<h2>" << text << "</h2><br>\n";
}

void HtmlReport::addLine(const Kr_1_1::String& text)
{
    if (enabled)
        stream << text << "<br>\n";
}

void HtmlReport::addHLine()
{
    if (enabled)
        stream << "<hr>\n";
}

void HtmlReport::addTable(const char* colour, const Kr_1_1::String& text)
{
    if (enabled)
        stream << "<table bgcolor=\"" << colour << "\">\n"
               << "<td>" << text << "</td>\n"
               << "</table>\n";
}

void HtmlReport::addErrorLine(const Kr_1_1::String& text)
{
    // Stands outside any test of enabled; addTable makes that test for the output alone.
    ++errorCount;
    addTable("#FF1010", text);
}

void HtmlReport::addColoredLine(const Kr_1_1::String& text, bool good)
{
    addTable(good ? "#10FF10" : "#FF1010", text);
}

void HtmlReport::addAnchor(const Kr_1_1::String& name)
{
    if (enabled)
        stream << "<a name=\"" << name << "\">\n";
}

void HtmlReport::addAnchorRef(const Kr_1_1::String& target, const Kr_1_1::String& text)
{
    if (enabled)
        stream << "<a href=\"#" << target << "\">" << text << "</a><br>\n";
}

void HtmlReport::addPictureRef(const Kr_1_1::String& name)
{
    if (enabled)
        stream << "<img src=\"" << name << "\"/><br> \n";
}

void HtmlReport::addCommentedLines(const std::vector<Kr_1_1::String>& lines)
{
    if (!enabled)
        return;
    stream << "<!--\n";
    for (const Kr_1_1::String& line : lines)
        stream << line << "\n";
    stream << "//-->\n";
}

} // namespace Tz
