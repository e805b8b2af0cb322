// The diagnostic text that puts the sizes of a scan, of its stored copies and of its stored
// streams side by side.
#include "scan/Scan2DataBase.h"

#include "host/model/Models.h"
#include "host/model/PointSetFactory.h"
#include "host/model/ProgressBar.h"

#include <sstream>

namespace Tz {

namespace {

void sizeLine(std::wostringstream& out, const Scan2DataBase& s)
{
    const auto& ls = s.validateLoadSubsample();
    out << L"vd(" << s.viewCols() << L", " << s.viewRows() << L"), is(" << s.numCols << L", " << s.numRows
        << L"), ls(" << ls.x << L", " << ls.y << L")";
}

// The line of the scan stored at the path, when it reads and is a scan.
bool storedCopyLine(std::wostringstream& out, const Kr_1_1::String& path)
{
    if (path.isEmpty())
        return false;
    Kr_1_1::SmartPtr<PointSetFactory> factory = Models::getPointSetFactory();
    if (!factory)
        return false;
    Kr_1_1::SmartPtr<PointSet> copy;
    {
        ProgressBar bar{Kr_1_1::String(L"")};
        copy = factory->readPointSet(path);
    }
    auto* scan = dynamic_cast<Scan2DataBase*>(copy.get());
    if (!scan)
        return false;
    sizeLine(out, *scan);
    return true;
}

} // namespace

Kr_1_1::String Scan2DataBase::getSizeConsistencyInformation()
{
    std::wostringstream out;
    sizeLine(out, *this);
    out << L"\n";
    const Kr_1_1::String first = fileInfo.stringPath;
    const Kr_1_1::String second = fileInfo.givenPath;
    out << first.wstr() << L"\n";
    if (storedCopyLine(out, first))
        out << L"\n";
    const Kr_1_1::String base(L"Scans\\1");
    const struct {
        const wchar_t* stream;
        const wchar_t* tag;
    } streams[] = {{L"Grey", L"r"}, {L"Color", L"c"}, {L"Dist", L"d"}, {L"Normal", L"n"}};
    for (const auto& s : streams) {
        for (int h = 0; h < 2; ++h) {
            CRect r(0, 0, 0, 0);
            readHeaderRectangle(base, Kr_1_1::String(s.stream), h, &r);
            out << s.tag << L"r" << h << L"(" << r.left << L", " << r.top << L", " << r.right << L", " << r.bottom
                << L")" << (h == 0 ? L", " : L"\n");
        }
    }
    out << second.wstr() << L"\n";
    storedCopyLine(out, second);
    return Kr_1_1::String(out.str());
}

} // namespace Tz
