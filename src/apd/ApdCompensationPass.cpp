#include "apd/ApdCompensationPass.h"

#include "apd/ApdArtifactsCompSetup.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "core/Points.h"
#include "host/model/Models.h"
#include "host/model/PtDataAccessLock.h"
#include "scan/Scan2DataBase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

namespace Tz {

namespace {

constexpr const char* SOURCE = "ApdArtifactsCompensation";
constexpr const char* APPLY = "Tz::ApdArtifactsCompensation::applyToScan";

void skipped(const wchar_t* why, int line)
{
    Models::appendLogMsgExt(Kr_1_1::String(L"APD artifacts compensation skipped: ") + Kr_1_1::String(why),
                            host::log::Warning, SOURCE, line, APPLY);
}

// Image columns [start, end) covered by at least one block, each once.
std::vector<std::pair<int, int>> blockColumns(const ApdArtifactsCompSetup& setup)
{
    std::vector<std::pair<int, int>> spans;
    for (const auto& b : setup.getBlocks())
        spans.emplace_back(b->startCol, b->endCol);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }
    return merged;
}

} // namespace

void applyApdArtifactsToScan(ApdArtifactsCompensation& comp, Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    comp.setLastApplyReport({});
    // The compensation's models are the plain setups its factory makes.
    const auto* setup = dynamic_cast<const ApdArtifactsCompSetup*>(comp.getCompSetup());
    const ColRowConverter* converter = comp.getConverter();
    if (!scan || !setup || !converter || setup->getBlocks().empty() || !comp.getPreparedState() || !comp.isActive())
        return;
    // The signal round trip of apply is the identity on reflectances of 0 and above, so the
    // pass adds the correction to the reflectance; it needs the factors all the same.
    if (!comp.hasUsableFactors()) {
        skipped(L"no signal-to-reflectance factors.", __LINE__);
        return;
    }
    const int n = converter->getNumRows();
    const int e = converter->getIndexEndFirstHalf() + 1;
    const Kr_1_1::SVec2d<int> grid = scan->sizeColRows();
    const Kr_1_1::SVec2d<int> subsample = scan->validateLoadSubsample();
    if (grid.y != n || grid.x < 2 * e || subsample.x > 1) {
        skipped(L"the loaded grid does not match the calibration.", __LINE__);
        return;
    }
    PtDataAccessLock lock(scan->scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2);
    if (!lock.isLocked()) {
        skipped(L"the scan's points are locked.", __LINE__);
        return;
    }

    const auto start = std::chrono::steady_clock::now();
    // The block columns once each, side by side in a row buffer; a block lies inside one span.
    const std::vector<std::pair<int, int>> spans = blockColumns(*setup);
    std::vector<int> columns;
    for (const auto& [from, to] : spans)
        for (int x = from; x < to; ++x)
            columns.push_back(x);
    struct BlockAt {
        const ApdArtifactsCompSetup::ArtifactBlock* block;
        size_t offset;  // of its first column in the buffer
    };
    std::vector<BlockAt> blocks;
    for (const auto& b : setup->getBlocks())
        blocks.push_back({b.get(), size_t(std::lower_bound(columns.begin(), columns.end(), b->startCol) - columns.begin())});
    const size_t w = columns.size();
    std::vector<double> correction(w);
    int64_t visited = 0, changed = 0;
    // Row by row (the stores keep their points so), each half's image row at once: its
    // corrector is looked up once per block, and its corrections are known before the points
    // are read, as the plain correctors do not use the reflectance. Points without a
    // correction are not read.
    for (int r = 0; r < n; ++r) {
        for (const bool second : {false, true}) {
            const int y = second ? n - 1 - r : n + r;
            std::fill(correction.begin(), correction.end(), 0.0);
            for (const BlockAt& b : blocks) {
                std::span<const ApdArtifactsCompSetup::VariablePair> pairs;
                const ApdArtifactsCompSetup::ImageCorrectorBase* c = b.block->correctorOfRow(y, pairs);
                if (!c)
                    continue;
                const int bw = b.block->width();
                for (int k = 0; k < bw; ++k)
                    correction[b.offset + size_t(k)] += c->correction(pairs, 0.0, k);
            }
            visited += static_cast<int64_t>(w);
            for (size_t i = 0; i < w; ++i) {
                const double c = correction[i];
                if (c == 0.0 || !std::isfinite(c))
                    continue;
                const SelectItem item = scan->hitTestInGrid(r, second ? columns[i] + e : columns[i], grid);
                // Only the colour bytes: the distance stores would compute the point's position.
                const Scan2DataBase::Color old = scan->getColor(item);
                const double reflectance = scanPtReflection(old);
                const auto v = static_cast<uint16_t>(std::clamp(std::round(reflectance + c), 0.0, 2047.0));
                const Scan2DataBase::Color color(static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8), 0,
                                                 0);
                if (color == old)
                    continue;
                scan->setColor(item, color);
                ++changed;
            }
        }
    }
    ApdArtifactsCompensation::ApplyReport report;
    report.applied = true;
    report.blocks = static_cast<int>(setup->getBlocks().size());
    report.visitedPoints = visited;
    report.changedPoints = changed;
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    comp.setLastApplyReport(report);
}

} // namespace Tz
