// Stored APD artifacts from an edited record: the record's text form through
// ScannerParam::readFrom, the artifacts compensation read from its sensor field and built over
// the calibration of an APD scene, and the corrections of 64 pixels.
//
// Checked: the model's blocks lie inside the image, are powers of two wide and hold only
// artifacts of the image; a pixel outside every block gets no correction; apply of a point
// outside the calibration's rows changes nothing.
#include "FuzzTarget.h"

#include "synthetic/ApdScene.h"

#include "apd/ApdArtifactsCompSetup.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "host/model/Models.h"
#include "host/storage/ModelFormat.h"

#include <bit>
#include <sstream>
#include <string>

namespace {

constexpr int ROWS = 48, LINES = 320;

kelvo::test::ApdScene& scene()
{
    static const std::unique_ptr<kelvo::test::ApdScene> s = kelvo::test::ApdScene::preset(ROWS, LINES, 1);
    return *s;
}

// A record that holds only a sensor field with the artifacts.
std::string recordText(const std::set<Tz::ApdArtifact>& artifacts, const Kr_1_1::String& version = {})
{
    Kr_1_1::SmartPtr<Tz::ScannerParam> r(new Tz::ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    Kr_1_1::SmartPtr<Tz::SensorFieldPhaseShift> f(new Tz::SensorFieldPhaseShift());
    r->setField(Tz::ScannerParam::SENSOR_FIELD, f.get(), Kr_1_1::String(L""), 16);
    if (!version.isNull())
        f->set<Kr_1_1::String>(334, version);
    KELVO_FUZZ_CHECK(Tz::ApdArtifact::writeArtifactsToScannerParam(r, artifacts));
    std::ostringstream os;
    Tz::WriteContextBase ctx;
    r->writeTo(os, ctx);
    return os.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kelvo::test::ApdScene& s = scene();
    const Tz::Scan2DataDistCalib* calib = s.distCalib.get();
    Kr_1_1::SmartPtr<Tz::ScannerParam> record(new Tz::ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
    Tz::ReadContextBase ctx;
    record->readFrom(is, ctx);  // what a refused file left is read all the same
    const auto field = record->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD);
    Kr_1_1::SmartPtr<Tz::ApdArtifactsCompensation> comp(
        new Tz::ApdArtifactsCompensation(Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift>(field.get()), calib));
    comp->updateCachedValues(calib);
    bool changed = false;
    comp->initData(changed);

    if (const auto* setup = dynamic_cast<const Tz::ApdArtifactsCompSetup*>(comp->getCompSetup())) {
        KELVO_FUZZ_CHECK(setup->getWidth() == LINES && setup->getHeight() == 2 * ROWS);
        std::vector<bool> covered(LINES, false);
        for (const auto& b : setup->getBlocks()) {
            KELVO_FUZZ_CHECK(b->startCol >= 0 && b->endCol <= LINES && std::has_single_bit(unsigned(b->width())));
            for (uint64_t i : b->artifactIndices) {
                const Tz::ApdArtifact& a = setup->getArtifacts().at(i);
                KELVO_FUZZ_CHECK(a.firstCol >= b->startCol && a.lastCol <= b->endCol);
            }
            for (int x = b->startCol; x < b->endCol; ++x)
                covered[size_t(x)] = true;
        }
        for (int k = 0; k < 64; ++k) {
            const int y = (k * 37) % (2 * ROWS), x = (k * 53) % LINES;
            const double c = setup->calcCorrectionForPixel(800.0, y, x);
            KELVO_FUZZ_CHECK(covered[size_t(x)] || c == 0.0);
        }
    }
    double d = 1.0, signal = 0.5;
    comp->apply(d, signal, -1, LINES / 4, 0.0);
    comp->apply(d, signal, ROWS, LINES / 4, 0.0);
    KELVO_FUZZ_CHECK(signal == 0.5 && d == 1.0);
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    kelvo::test::ApdScene& s = scene();
    seeds.add("preset", recordText(s.truth, Kr_1_1::String(L"1.0")));
    seeds.add("none", recordText({}));

    // Every field of the record in use, and more artifacts than blocks can hold.
    std::set<Tz::ApdArtifact> rich;
    for (Tz::ApdArtifact a : s.truth) {
        a.rowsToIgnore = {3, 40};
        a.targetRows = {{10, 30}, {50, 60}};
        a.rows.insert(70);
        a.variables[70] = a.variables.begin()->second * 2.0;
        rich.insert(a);
    }
    seeds.add("rich", recordText(rich));
    std::set<Tz::ApdArtifact> many;
    for (int i = 0; i < 12; ++i) {
        Tz::ApdArtifact a(5 + 25 * i, 9 + 25 * i, i % 2 ? Tz::ApdArtifactOrigin::Sun : Tz::ApdArtifactOrigin::HighReflectivity,
                          i % 3 ? Tz::ApdArtifactType::PerColumn : Tz::ApdArtifactType::Uniform, {i, 90 - i});
        for (int r : a.rows)
            a.variables[r] = Eigen::MatrixXd::Constant(1, a.type == Tz::ApdArtifactType::Uniform ? 1 : 4, -3.0 * i);
        many.insert(a);
    }
    seeds.add("many", recordText(many));
    // Artifacts that reach past the image, and none with two rows.
    Tz::ApdArtifact wide(300, 330, Tz::ApdArtifactOrigin::Sun, Tz::ApdArtifactType::Uniform, {0, 95});
    wide.variables = {{0, Eigen::MatrixXd::Constant(1, 1, 7.0)}, {95, Eigen::MatrixXd::Constant(1, 1, 7.0)}};
    Tz::ApdArtifact single(20, 25, Tz::ApdArtifactOrigin::Sun, Tz::ApdArtifactType::PerColumn, {5});
    single.variables = {{5, Eigen::MatrixXd::Constant(1, 5, 1.0)}};
    seeds.add("outside", recordText({wide, single}));
}
