#pragma once
// A plain HTML file documenting a calibration or mapping run, written piece by piece in the
// order the calibration code produces it. A disabled report writes nothing and only counts
// error lines; callers test `enabled` before preparing expensive content, and write extra
// lines and pictures into `stream` and `directory` themselves.
#include "host/base/String.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace Tz {

class HtmlReport {
public:
    // A disabled report.
    HtmlReport() = default;
    // An enabled report of the file fileName in directory (created when missing), starting
    // with "<html>\n". A directory that gives no path, or a file name that is empty, absolute,
    // or holds a separator or "..", leaves the report disabled. A file that cannot be opened
    // leaves it enabled with its writes dropped (isOpen() false), with one log line.
    HtmlReport(const Kr_1_1::String& directory, Kr_1_1::String fileName);
    // Writes "</html>\n" when enabled and closes the file.
    ~HtmlReport();
    HtmlReport(const HtmlReport&) = delete;
    HtmlReport& operator=(const HtmlReport&) = delete;

    void addTitle1(const Kr_1_1::String& text);
    void addTitle2(const Kr_1_1::String& text);
    void addLine(const Kr_1_1::String& text);
    void addHLine();
    // Counts also when disabled.
    void addErrorLine(const Kr_1_1::String& text);
    void addColoredLine(const Kr_1_1::String& text, bool good);
    void addAnchor(const Kr_1_1::String& name);
    void addAnchorRef(const Kr_1_1::String& target, const Kr_1_1::String& text);
    void addPictureRef(const Kr_1_1::String& fileName);
    void addCommentedLines(const std::vector<Kr_1_1::String>& lines);

    bool isEnabled() const noexcept { return enabled; }
    bool isOpen() const { return stream.is_open() && stream.good(); }
    int getErrorCount() const noexcept { return errorCount; }

    std::ofstream stream;
    int32_t errorCount = 0;
    // The directory's text form, ending in '/': a picture's path is it followed by the name.
    Kr_1_1::String directory{L""};
    Kr_1_1::String fileName{L""};
    bool enabled = false;

private:
    void addTable(const char* colour, const Kr_1_1::String& text);
};

} // namespace Tz
