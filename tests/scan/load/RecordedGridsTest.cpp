// `kelvo raw-record` over grids and modes, signed and not, loaded back: every column loaded,
// no line filtered, no section lost, and every cell the generator's distance and grey value.
#include "host/services/SignerSettings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/ServiceScope.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/ScanLineGenerator.h"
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

// Instrumented builds run the grids of up to this many recorded points; the others run them
// all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t MAX_POINTS = 1500000;
#else
// With this limit the size check in the grid loop can't be exceeded, so no grid is left out for
// its size. With 1,500,000 the 20000 x 100 grid is left out, as 2 * 20000 * 100 = 4,000,000, while
// 500 x 1000 with 1,000,000 points still runs.
constexpr uint64_t MAX_POINTS = UINT64_MAX;
#endif

// The settings of one recording. `lines` is what the tool gets as --cols, which isn't always the
// number of columns that come back: a mode 0 line loads as two columns, so {3, 7, 0} gives 14
// columns and {3, 7, 1} gives 7.
struct Grid {
    int rows, lines, mode;
    bool sign;
    int columns() const { return mode == 0 ? 2 * lines : lines; }
};

// Writes the settings the tool signs with. The public key of the signing pair is also entered as
// the trusted verification key, so a recording made with these settings can be verified against
// the same pair.
std::string settingsFile(const std::filesystem::path& dir)
{
    const std::filesystem::path p = dir / "settings.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before its path is handed to another process.
    std::ofstream(p) << "{\"signingKey\": \"" << kelvo::test::keyFile("signer", ".pk8.der")
                     << "\", \"signingPublicKey\": \"" << kelvo::test::keyFile("signer", ".pub.pem")
                     << "\", \"trustedVerificationKeys\": [{\"key\": \"" << kelvo::test::keyFile("signer", ".pub.pem")
                     << "\", \"hash\": \"SHA-256\"}]}";
    return p.string();
}

// Runs the tool through the shell and returns the shell helper's result, which callers compare
// with 0. `settings` is read for signed grids alone, so an unsigned recording may pass an empty
// path. The tool's output is discarded, so a failure shows up in the returned value and not in the
// test log.
int record(const std::filesystem::path& folder, const Grid& g, const std::string& settings)
{
    std::string cmd = std::string(KELVO_TOOL_FILE) + " raw-record " + kelvo::test::quote(folder) + " --rows " +
                      std::to_string(g.rows) + " --cols " + std::to_string(g.lines) + " --mode " +
                      std::to_string(g.mode);
    if (g.sign)
        cmd += " --sign --settings " + kelvo::test::quote(settings);
    return kelvo::test::shell(cmd + " > /dev/null 2>&1");
}

// The folder loaded as `raw-load --no-filter` loads it.
Kr_1_1::SmartPtr<Scan2DataBase> load(const std::filesystem::path& folder, int& result)
{
    Kr_1_1::SmartPtr<Scan2DataBase> scan(new Scan2DataXYZ());
    scan->fileInfo.stringPath = Kr_1_1::String(folder.string());
    result = scan->loadParamsOfScanData();
    // The scan is returned on failure too, so a caller can still query it. `result` can be 0 here
    // when the parameters are missing, so it doesn't prove by itself that cells were loaded.
    if (result != 0 || !scan->scanDataParam)
        return scan;
    // The scan gets a duplicate of the parameters it has just read, set before loadData so that
    // the load runs with that record.
    Kr_1_1::SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(scan->scanDataParam->duplicate()));
    scan->setScannerParam(Kr_1_1::SmartPtr<const ScannerParam>(copy.get()));
    result = scan->loadData(0);
    return scan;
}

TEST(RecordedGrids, EveryCellLoadsAsRecorded)
{
    // Missing keys drop the signed grids and not the whole test: the unsigned ones need no key and
    // still run.
    const bool keys = kelvo::test::testKeysAvailable();
    host::testkit::AppSettingsScope app;
    // An optional keeps the signer settings in force until the end of the test, yet lets the scope
    // be left out when there are no keys. A scope opened inside the `if` would end before the
    // first load.
    std::optional<host::testkit::ServiceScope<SignerSettings>> signer;
    if (keys)
        signer.emplace(kelvo::test::makeSignerSettings());
    kelvo::test::TempFolder dir;
    const std::string settings = keys ? settingsFile(dir.path()) : std::string();
    const Grid grids[] = {
        {1, 1, 0, false},     {1, 1, 1, true},       {1, 1, 2, false},    {3, 7, 0, true},  {3, 7, 1, false},
        {3, 7, 2, true},      {500, 1000, 0, false}, {333, 5, 1, false},  {333, 5, 2, true}, {20000, 100, 0, true},
        {40000, 8, 1, true},  {40000, 8, 2, false},
    };
    for (const Grid& g : grids) {
        // The product is formed in 64 bits from the first factor on, so large rows and lines can't
        // overflow an int before the comparison.
        if ((g.sign && !keys) || 2ull * static_cast<uint64_t>(g.rows) * static_cast<uint64_t>(g.lines) > MAX_POINTS)
            continue;
        SCOPED_TRACE(testing::Message() << g.rows << " x " << g.lines << " mode " << g.mode << (g.sign ? " signed" : ""));
        // The folder number is the element's position in the array, which works because `g` is a
        // reference into `grids`. With a copy the pointer difference would be meaningless.
        const std::filesystem::path folder = dir.path() / ("g" + std::to_string(&g - grids));
        ASSERT_EQ(record(folder, g, settings), 0);
        // Opened anew for each grid and after the recording, so a message found below belongs to
        // this load.
        host::testkit::LogCapture log;
        int result = -1;
        const Kr_1_1::SmartPtr<Scan2DataBase> scan = load(folder, result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(scan->signatureRevision, g.sign ? 5 : 0);
        // The sizes are asserted rather than expected because the loops below index cells by them;
        // a smaller scan would be read out of range.
        ASSERT_EQ(scan->sizeRows(), g.rows);
        ASSERT_EQ(scan->sizeCols(), g.columns());
        EXPECT_EQ(scan->loadedColumnCount.load(), g.columns());
        EXPECT_EQ(scan->droppedColumnCount.load(), 0);
        EXPECT_EQ(scan->lostColumnCount.load(), 0);
        EXPECT_FALSE(log.find(Kr_1_1::String(L"filtered")));
        EXPECT_FALSE(log.find(Kr_1_1::String(L"exceeds expected")));
        // Bad cells are counted and the first is described, since one failure message per cell
        // could mean millions: 20000 x 100 in mode 0 has 4,000,000 cells.
        int wrong = 0;
        std::string first;
        for (int c = 0; c < g.columns(); ++c)
            for (int r = 0; r < g.rows; ++r) {
                const uint16_t grey = ScanLineGenerator::greyAt(r, c);
                // A saturated reflectance carries no distance.
                const double d =
                    grey == 2047 ? 0.0 : ScanLineGenerator::rawDistanceAt(r, c, g.rows, g.columns()) / 1000.0;
                // Distances are compared with a tolerance because they pass through a division by
                // 1000 and floating point; the grey value is an integer and must match exactly.
                if (std::fabs(scan->getDistance(r, c) - d) > 1e-6 || scan->getReflection(r, c) != grey) {
                    if (wrong++ == 0)
                        first = "cell (" + std::to_string(r) + ", " + std::to_string(c) + "): " +
                                std::to_string(scan->getDistance(r, c)) + " / " +
                                std::to_string(scan->getReflection(r, c)) + ", want " + std::to_string(d) + " / " +
                                std::to_string(grey);
                }
            }
        EXPECT_EQ(wrong, 0) << first;
        // Each recording is deleted once checked, so the large grids don't pile up on disk.
        std::filesystem::remove_all(folder);
    }
}

// The signature revision word of every MIF payload of a data stream set to `revision`.
int announceRevision(const std::filesystem::path& stream, uint32_t revision)
{
    std::string bytes = kelvo::test::readText(stream);
    int changed = 0;
    // A payload header takes nine bytes: "!", one byte of any value, "$MIF$" and a two-byte
    // length, low byte first. The bound keeps the whole header inside the data, so the length
    // bytes can be read without another check.
    for (size_t i = 0; i + 9 <= bytes.size(); ++i) {
        if (bytes.compare(i, 1, "!") != 0 || bytes.compare(i + 2, 5, "$MIF$") != 0)
            continue;
        const size_t length = static_cast<uint8_t>(bytes[i + 7]) | static_cast<uint8_t>(bytes[i + 8]) << 8;
        // Steps through whole four-byte words that end inside both the payload and the file. A
        // length of 10 gives the words at offsets 0 and 4, and the last two bytes are left alone.
        for (size_t w = i + 9; w + 4 <= i + 9 + length && w + 4 <= bytes.size(); w += 4) {
            uint32_t word = 0;
            for (int k = 0; k < 4; ++k)
                word |= uint32_t(static_cast<uint8_t>(bytes[w + k])) << (8 * k);
            // The top six bits mark the kind of word; 111110 is the one that carries the revision,
            // so a highest byte of 0xF8 to 0xFB passes.
            if ((word & 0xFC000000u) != 0xF8000000u)
                continue;
            // Clears bits 20 to 25 and puts the revision there: 0xF8000000 with revision 5 becomes
            // 0xF8500000. A revision above 63 would spill into the marker bits.
            word = (word & ~(0x3Fu << 20)) | revision << 20;
            for (int k = 0; k < 4; ++k)
                bytes[w + k] = static_cast<char>(word >> (8 * k));
            ++changed;
        }
    }
    kelvo::test::writeBytes(stream, bytes);
    return changed;
}

// A recording that announces a signature must carry a valid one: an unsigned recording edited
// to announce revision 5 is refused as a signed one with a flipped byte is.
TEST(RecordedGrids, AnAnnouncedSignatureMustVerify)
{
    KELVO_REQUIRE_TEST_KEYS();
    host::testkit::AppSettingsScope app;
    host::testkit::ServiceScope<SignerSettings> signer(kelvo::test::makeSignerSettings());
    kelvo::test::TempFolder dir;
    const std::string settings = settingsFile(dir.path());
    struct Case {
        bool sign;
        bool edit;
        int result;
    };
    // Both edits end in 258 by different ways: the unsigned recording has no signature to open,
    // the signed one has a signature that no longer matches its data.
    for (const Case c : {Case{false, false, 0}, Case{false, true, 258}, Case{true, false, 0}, Case{true, true, 258}}) {
        SCOPED_TRACE(testing::Message() << (c.sign ? "signed" : "unsigned") << (c.edit ? ", edited" : ""));
        const std::filesystem::path folder = dir.path() / (std::string(c.sign ? "s" : "u") + (c.edit ? "e" : ""));
        ASSERT_EQ(record(folder, Grid{50, 20, 0, c.sign}, settings), 0);
        const std::filesystem::path stream = folder / "Scans" / "1" / "DataStream0";
        if (c.edit && c.sign) {
            // Within the first 10,000 bytes, which the format-1 signature covers.
            kelvo::test::flipByte(stream, 5000, 0x01);
        } else if (c.edit) {
            // Asserted so that the case can't pass on an unedited stream. The count equals the 20
            // recorded lines, not the 40 columns they load as.
            ASSERT_EQ(announceRevision(stream, 5), 20);
        }
        host::testkit::LogCapture log;
        int result = -1;
        const Kr_1_1::SmartPtr<Scan2DataBase> scan = load(folder, result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(scan->hasValidData(), c.result == 0);
        if (c.edit && !c.sign) {
            const auto text = log.find(Kr_1_1::String(L"Failed to open signature stream of scan"));
            ASSERT_TRUE(text);
            EXPECT_EQ(text->level, 1);
        }
    }
}

// A data stream cut inside a frame loads the lines before the cut, and says so.
TEST(RecordedGrids, AStreamCutShortLoadsItsWholeLinesWithAWarning)
{
    host::testkit::AppSettingsScope app;
    kelvo::test::TempFolder dir;
    const std::filesystem::path folder = dir.path() / "cut";
    ASSERT_EQ(record(folder, Grid{300, 50, 0, false}, ""), 0);
    const std::filesystem::path stream = folder / "Scans" / "1" / "DataStream0";
    // Multiplies before dividing, as 2 / 5 in integers would be 0 and empty the file. A stream of
    // 1,001 bytes is cut to 400.
    std::filesystem::resize_file(stream, std::filesystem::file_size(stream) * 2 / 5);
    host::testkit::LogCapture log;
    int result = -1;
    const Kr_1_1::SmartPtr<Scan2DataBase> scan = load(folder, result);
    EXPECT_EQ(result, 0);
    // Uncut, 50 lines in mode 0 would give 100 columns. The exact number left depends on where the
    // cut falls, so the test asks for some but not 100, and for each remaining column to count as
    // loaded.
    EXPECT_GT(scan->sizeCols(), 0);
    EXPECT_LT(scan->sizeCols(), 100);
    EXPECT_EQ(scan->loadedColumnCount.load(), scan->sizeCols());
    const auto warning = log.find(Kr_1_1::String(L"Raw scan data ends inside a frame: the last "));
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, host::log::Warning);
    // A cut on a frame boundary decodes cleanly: the short column count is what tells.
    const auto columns = log.find(Kr_1_1::String(L"Raw scan data holds "));
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->level, host::log::Warning);
}

} // namespace
} // namespace Tz
