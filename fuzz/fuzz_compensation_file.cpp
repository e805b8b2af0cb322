// Compensation data: the bytes as a compensation data file (importData) and as the stored
// distance calibration element of a project (readData).
//
// Input: one byte, then the data. An even byte imports the data as a file, an odd one reads
// it as element content.
//
// Checked: the result is one of 0, 17, 18, 22, 32 and 38, and no distance table holds more
// than 1,000,000 entries.
#include "FuzzTarget.h"

#include "support/CompensationFile.h"

#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/Scan2DataDistCalibStreamReader.h"

#include "host/model/Models.h"
#include "host/storage/FileInfo.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using kelvo::test::CompensationFile;
using Tz::CompensationBase;

namespace {

// The path is built on the first call and kept for the life of the process, so each file input
// overwrites the one before it. The process id in the name keeps fuzzers running side by side from
// writing into each other's file.
std::filesystem::path scratchFile()
{
    static const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("kelvo_fuzz_compensation_" + std::to_string(::getpid()) + ".cal");
    return p;
}

bool known(int r) { return r == 0 || r == 17 || r == 18 || r == 22 || r == 32 || r == 38; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no mode to pick, and size - 1 below would wrap round to a huge
    // length.
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalibStreamReader> reader(new Tz::Scan2DataDistCalibStreamReader);
    int result;
    if (data[0] % 2 == 0) {
        {
            // The inner block closes the stream, and so flushes it, before importData opens the
            // file by name. Truncating matters because the path is reused: the tail of a longer
            // earlier input would otherwise stay behind the new bytes.
            std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        Tz::FileInfo info(Kr_1_1::String(scratchFile().string()));
        result = reader->importData(&info);
    } else {
        std::istringstream in(bytes);
        result = reader->readData(in, nullptr);
    }
    // These checks also run after a failed read, so both compensations must exist and keep their
    // table limits whatever the result was.
    KELVO_FUZZ_CHECK(known(result));
    const auto dist = reader->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION);
    // The kind is checked first because the static_cast in the next check relies on it.
    KELVO_FUZZ_CHECK(dist && dist->isKindOf(Tz::DistBasedDistCompensation::Class()));
    KELVO_FUZZ_CHECK(static_cast<const Tz::DistBasedDistCompensation&>(*dist).getDeltaDistTable().size() <=
                     static_cast<size_t>(Tz::DistBasedDistCompensation::MAX_TABLE_ENTRIES));
    const auto refl = reader->getCompensation(CompensationBase::REFL_BASED_DIST_COMPENSATION);
    KELVO_FUZZ_CHECK(refl && refl->isKindOf(Tz::ReflBasedDistCompensation::Class()));
    KELVO_FUZZ_CHECK(static_cast<const Tz::ReflBasedDistCompensation&>(*refl).getTable().size() <=
                     static_cast<size_t>(Tz::ReflBasedDistCompensation::MAX_TABLE_ENTRIES));
    host::clearLog();
    return 0;
}

// Each seed starts with the byte that the target takes off again: '\0' is even and goes to
// importData, '\1' is odd and goes to readData. File seeds mostly use text(), element seeds use
// body().
void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    CompensationFile full;
    full.value("CalibVersion", 5).value("CalibFlags", 1).value("DistOffset", 0.0123).value("DistFactor", 0.5);
    full.value("FileName", "scanner.cal").value("TriggerOffset", 1e-4).value("MirrorAdjustment", 2e-4);
    full.value("DistCalibAngle", 0.1).value("DistCalibLength", 0.002).value("CosLambda", 1.2);
    full.comment("a comment").deltaDist({{0, 0}, {5, 0.002}, {10, 0.001}, {20, 0.004}});
    full.raw("ReflDistData 1 {").raw("  1 2").raw("}");
    // The copy is taken once full has all its entries, so both seeds carry the same data and
    // differ only in header and line ends.
    CompensationFile crlf = full;
    crlf.crlf = true;
    crlf.header = "# Tz Calibration ";
    CompensationFile repaired;
    repaired.header = "# TRAVO Compensation Data";
    // The third point lies just 0.001 after the second, yet its value jumps from 0.001 to 0.5.
    repaired.deltaDist({{0, 0}, {1, 0.001}, {1.001, 0.5}, {2, 0.002}});
    const CompensationFile empty;
    for (const auto& [name, file] : {std::pair<const char*, const CompensationFile*>{"full", &full},
                                     {"crlf", &crlf},
                                     {"repaired", &repaired},
                                     {"header", &empty}}) {
        // The count form of the string constructor is needed here: a literal "\0" would convert to
        // an empty string and the mode byte would be lost.
        seeds.add(std::string("file_") + name, std::string(1, '\0') + file->text());
        seeds.add(std::string("element_") + name, std::string(1, '\1') + file->body());
    }
    seeds.add("file_truncated", std::string(1, '\0') + full.truncated(full.text().size() / 2));
    // A body under the file mode byte reaches importData without its header line.
    seeds.add("file_no_header", std::string(1, '\0') + full.body());
    seeds.add("element_unknown", std::string(1, '\1') + "DistOffset 0.5\nColour 3\n");

    // Reflectance tables: good, negative and huge counts, truncated.
    CompensationFile refl;
    refl.value("DistOffset", 0.001).reflDeltaDist({{0, 0.002}, {500, 0.001}, {2047, 0}});
    seeds.add("file_refl", std::string(1, '\0') + refl.text());
    seeds.add("element_refl", std::string(1, '\1') + refl.body());
    seeds.add("file_refl_truncated", std::string(1, '\0') + refl.truncated(refl.text().size() - 8));
    // The count is written raw so that it can disagree with the single row that follows: -1 is
    // below any valid count, and 1000001 is one more than the 1,000,000 entries allowed.
    for (const auto& [name, count] : {std::pair<const char*, const char*>{"negative", "-1"}, {"huge", "1000001"}}) {
        CompensationFile bad;
        bad.raw(std::string("ReflDeltaDistData ") + count + " {").raw("0 0.002").raw("}");
        seeds.add(std::string("file_refl_") + name, std::string(1, '\0') + bad.text());
    }
}
