/*
 * Gives the writer tests a ready recording: a synthetic scan, a writer attached to it and a
 * temporary folder to write into. The constructor wires the calibrations and the scan to the
 * writer but opens nothing, so a test calls open() before it appends rows and close() before it
 * reads the result. The free functions turn written files into strings, hex text or sorted names
 * for comparison.
 */
#pragma once
// A writer bound to a synthetic recording scan, writing into a fresh folder.
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "rawscan/writer/Scan2DataWriteInterf.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/ScanLineGenerator.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Tz::writertest {

inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string hex(const std::string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps the shifted value within 0 to 15; a negative char would index
    // outside the digits. The byte 0xAF gives "AF".
    for (unsigned char c : s) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Every file below the folder, relative, '/'-joined, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& folder)
{
    // A folder that was never created gives an empty list, where the iterator would throw.
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder))
        return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out.push_back(std::filesystem::relative(e.path(), folder).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Recording {
    explicit Recording(int rows = 100, int cols = 40, int mode = 0, int oversample = 1)
        : rs(kelvo::test::makeRecordingScan(rows, cols, mode, oversample)), writer(new Scan2DataWriteInterf())
    {
        folder = tmp.path() / "scan.qsx";
        writer->setDistCalib(rs.distCalib.get());
        writer->setScanData(rs.scan.get());
        writer->setCalib(rs.calib.get());
        writer->setColOperationMode(static_cast<ScanLineCodeInfo::ColOperationMode>(mode));
    }
    Kr_1_1::String path() const { return Kr_1_1::String(folder.string()); }
    std::filesystem::path entry(const std::string& name) const { return folder / "Scans" / "1" / name; }
    std::string read(const std::string& name) const { return readFile(entry(name)); }
    int open() { return writer->open(path(), false); }

    // Members are destroyed in reverse order, so the fixture's hold on the writer ends before rs,
    // whose objects the writer was given, and before tmp.
    kelvo::test::TempFolder tmp;
    kelvo::test::RecordingScan rs;
    Kr_1_1::SmartPtr<Scan2DataWriteInterf> writer;
    std::filesystem::path folder;
};

} // namespace Tz::writertest
