// `kelvo raw-record` over grids and modes, signed and not, loaded back: every column loaded,
// no line filtered, no section lost, and every cell the generator's distance and grey value.
#include "host/services/SignerSettings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/ServiceScope.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/ScanLineGenerator.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace Tz {
namespace {

using kelvo::test::ScanLineGenerator;

struct Grid {
    int rows, lines, mode;
    bool sign;
    int columns() const { return mode == 0 ? 2 * lines : lines; }
};

std::string settingsFile(const std::filesystem::path& dir)
{
    const std::filesystem::path p = dir / "settings.json";
    std::ofstream(p) << "{\"signingKey\": \"" << kelvo::test::keyFile("signer", ".pk8.der")
                     << "\", \"signingPublicKey\": \"" << kelvo::test::keyFile("signer", ".pub.pem")
                     << "\", \"trustedVerificationKeys\": [{\"key\": \"" << kelvo::test::keyFile("signer", ".pub.pem")
                     << "\", \"hash\": \"SHA-256\"}]}";
    return p.string();
}

int record(const std::filesystem::path& folder, const Grid& g, const std::string& settings)
{
    std::string cmd = std::string(KELVO_TOOL_FILE) + " raw-record " + kelvo::test::quote(folder) + " --rows " +
                      std::to_string(g.rows) + " --cols " + std::to_string(g.lines) + " --mode " +
                      std::to_string(g.mode);
    if (g.sign)
        cmd += " --sign --settings " + kelvo::test::quote(settings);
    return kelvo::test::shell(cmd + " > /dev/null 2>&1");
}

// The folder loaded as raw-load loads it.
Kr_1_1::SmartPtr<Scan2DataBase> load(const std::filesystem::path& folder, int& result)
{
    Kr_1_1::SmartPtr<Scan2DataBase> scan(new Scan2DataXYZ());
    scan->fileInfo.stringPath = Kr_1_1::String(folder.string());
    result = scan->loadParamsOfScanData();
    if (result != 0 || !scan->scanDataParam)
        return scan;
    Kr_1_1::SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(scan->scanDataParam->duplicate()));
    scan->setScannerParam(Kr_1_1::SmartPtr<const ScannerParam>(copy.get()));
    result = scan->loadData(0);
    return scan;
}

TEST(RecordedGrids, EveryCellLoadsAsRecorded)
{
    const bool keys = kelvo::test::testKeysAvailable();
    host::testkit::AppSettingsScope app;
    std::optional<host::testkit::ServiceScope<SignerSettings>> signer;
    if (keys)
        signer.emplace(kelvo::test::makeSignerSettings());
    kelvo::test::TempFolder dir;
    const std::string settings = keys ? settingsFile(dir.path()) : std::string();
    const Grid grids[] = {
        {1, 1, 0, false},     {1, 1, 1, true},       {1, 1, 2, false},    {3, 7, 0, true},  {3, 7, 1, false},
        {3, 7, 2, true},      {500, 1000, 0, false}, {333, 5, 1, false},  {333, 5, 2, true}, {20000, 100, 0, true},
        {40000, 8, 0, false}, {40000, 8, 1, true},   {40000, 8, 2, false},
    };
    for (const Grid& g : grids) {
        if (g.sign && !keys)
            continue;
        SCOPED_TRACE(testing::Message() << g.rows << " x " << g.lines << " mode " << g.mode << (g.sign ? " signed" : ""));
        const std::filesystem::path folder = dir.path() / ("g" + std::to_string(&g - grids));
        ASSERT_EQ(record(folder, g, settings), 0);
        host::testkit::LogCapture log;
        int result = -1;
        const Kr_1_1::SmartPtr<Scan2DataBase> scan = load(folder, result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(scan->signatureRevision, g.sign ? 5 : 0);
        ASSERT_EQ(scan->sizeRows(), g.rows);
        ASSERT_EQ(scan->sizeCols(), g.columns());
        EXPECT_EQ(scan->loadedColumnCount.load(), g.columns());
        EXPECT_EQ(scan->droppedColumnCount.load(), 0);
        EXPECT_EQ(scan->lostColumnCount.load(), 0);
        EXPECT_FALSE(log.find(Kr_1_1::String(L"filtered")));
        EXPECT_FALSE(log.find(Kr_1_1::String(L"exceeds expected")));
        int wrong = 0;
        std::string first;
        for (int c = 0; c < g.columns(); ++c)
            for (int r = 0; r < g.rows; ++r) {
                const uint16_t grey = ScanLineGenerator::greyAt(r, c);
                // A saturated reflectance carries no distance.
                const double d =
                    grey == 2047 ? 0.0 : ScanLineGenerator::rawDistanceAt(r, c, g.rows, g.columns()) / 1000.0;
                if (std::fabs(scan->getDistance(r, c) - d) > 1e-6 || scan->getReflection(r, c) != grey) {
                    if (wrong++ == 0)
                        first = "cell (" + std::to_string(r) + ", " + std::to_string(c) + "): " +
                                std::to_string(scan->getDistance(r, c)) + " / " +
                                std::to_string(scan->getReflection(r, c)) + ", want " + std::to_string(d) + " / " +
                                std::to_string(grey);
                }
            }
        EXPECT_EQ(wrong, 0) << first;
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace Tz
