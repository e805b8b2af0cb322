#pragma once
// Compensation data files for the reader's tests and the fuzz seeds: a header line, then
// keyword lines, comments and data blocks (written by the compensations' own writeData).
//
//   kelvo::test::CompensationFile f;
//   f.value("DistFactor", 0.5).comment("measured 2024").deltaDist({{0, 0}, {10, 0.002}});
//   f.crlf = true;
//   f.write(path);          // or f.text(), f.truncated(n)
#include "calib/distance/CompensationBase.h"
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"

#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::test {

struct CompensationFile {
    std::string header = "# Varnel Compensation Data";
    // Every line ends in CR LF instead of LF.
    bool crlf = false;
    std::vector<std::string> lines;

    CompensationFile& raw(const std::string& line)
    {
        lines.push_back(line);
        return *this;
    }
    CompensationFile& value(const std::string& key, double v)
    {
        std::ostringstream s;
        s.precision(17);
        s << key << ' ' << v;
        return raw(s.str());
    }
    CompensationFile& value(const std::string& key, int v) { return raw(key + ' ' + std::to_string(v)); }
    CompensationFile& value(const std::string& key, const std::string& text)
    {
        return raw(key + " \"" + text + '"');
    }
    CompensationFile& comment(const std::string& text) { return raw("# " + text); }
    // The block "DeltaDistData" as the distance compensation writes it.
    CompensationFile& deltaDist(const Tz::CompensationBase::Table& table)
    {
        return block(Tz::DistBasedDistCompensation(table, nullptr, 0));
    }
    // The block "ReflDeltaDistData" as the reflectance-based compensation writes it.
    CompensationFile& reflDeltaDist(const Tz::CompensationBase::Table& table)
    {
        return block(Tz::ReflBasedDistCompensation(true, table, nullptr, 0));
    }
    CompensationFile& block(const Tz::CompensationBase& c)
    {
        std::ostringstream s;
        {
            Tz::WriteToScope scope(s);
            c.writeData(s, Tz::ModelFormat::FORMAT, scope.writer(), nullptr);
        }
        std::string block = s.str();
        while (!block.empty() && block.back() == '\n')
            block.pop_back();
        std::istringstream in(block);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return *this;
    }

    std::string text() const
    {
        const std::string eol = crlf ? "\r\n" : "\n";
        std::string t = header + eol;
        for (const std::string& l : lines)
            t += l + eol;
        return t;
    }
    // The first n bytes of text().
    std::string truncated(size_t n) const { return text().substr(0, n); }
    // Only the keyword data, as the stored element of a project holds it.
    std::string body() const
    {
        const std::string t = text();
        return t.substr(t.find('\n') + 1);
    }

    static void writeBytes(const std::filesystem::path& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    void write(const std::filesystem::path& path) const { writeBytes(path, text()); }
};

} // namespace kelvo::test
