// The empty distance calibration element a saved or recorded scan carries.
#include "calib/distance/Scan2DataDistCalibStreamReader.h"

#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace Tz;
using Kr_1_1::String;

// The element must exist but be empty, and each failure has its own code: 27 for missing file
// information, 17 when the file cannot be opened.
TEST(DistCalibEmptyData, CreatesTheEmptyElement)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-distcalib-XXXXXX").string();
    // mkdtemp() replaces the X characters in the string itself, so the path is taken from it only
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const String storage(dir.string());
    const std::filesystem::path element = dir / "Scans" / "1" / "DistCalib";
    std::filesystem::create_directories(element.parent_path());
    // Old content is put there first, so a size of 0 proves that the file was emptied.
    std::ofstream(element) << "old";
    FileInfo info(storage);
    EXPECT_EQ(Scan2DataDistCalibStreamReader::writeEmptyData(&info), 0);
    EXPECT_EQ(std::filesystem::file_size(element), 0u);
    EXPECT_EQ(info.getElementName(), String(L"Scans\\1\\DistCalib"));
    EXPECT_EQ(Scan2DataDistCalibStreamReader::writeEmptyData(nullptr), 27);

    host::testkit::LogCapture log;
    // From here on opening for writing fails, which must also log exactly one error.
    host::testkit::FaultScope fault("storage.open.write");
    EXPECT_EQ(Scan2DataDistCalibStreamReader::writeEmptyData(&info), 17);
    EXPECT_TRUE(log.expectOne(1, String(L"Error opening file ") + storage,
                              String(L"Tz::Scan2DataDistCalibStreamReader::writeEmptyData")));
    std::filesystem::remove_all(dir);
}
