/*
 * Forwards each call to one member of the section passed in, so a test can fill a section by hand,
 * run a single step and look at the result without a whole reader run. The struct has no state of
 * its own: what one call changes stays in the section for the next.
 */
#pragma once
// The stream reader's steps on a scan line section, for tests that drive them on hand-made
// sections.
#include "bus/reader/ScanLineDistSection.h"

namespace Tz {

struct ScanLineDistSectionAccess {
    using SectionList = ScanLineDistSection::SectionList;

    static bool fillFrom(ScanLineDistSection& s, const ScanLineHw<ScanPtHwStage0>& line, uint64_t (&range)[2],
                         ScanHalf half, uint64_t vertPulses, uint64_t horPulses,
                         const ScanPtPhaseToDistanceEvaluationInterf* evaluator = nullptr)
    {
        return s.fillFrom(line, range, half, vertPulses, horPulses, evaluator);
    }
    // Gives the section's own vector, not a copy: edits take effect at once, and references to
    // elements end when the vector reallocates.
    static std::vector<ScanPtHwStage1>& points(ScanLineDistSection& s) { return s.points; }
    static bool compress(const ScanLineDistSection& s, const SectionList& sections, uint32_t first, uint32_t last,
                         int& reflectance, double& distance)
    {
        return s.compressScanPoints(sections, first, last, reflectance, distance);
    }
    static void noiseCompression(ScanLineDistSection& s, SectionList& others, uint32_t factor)
    {
        s.makeNoiseCompression(others, factor);
    }
    static void subsampling(ScanLineDistSection& s, const Kr_1_1::SVec2d<int>& sub) { s.makeSubsampling(sub); }
    static double encV(const ScanLineDistSection& s, uint64_t i) { return s.getEncV(i); }
    static double encHAngle(const ScanLineDistSection& s, uint64_t i) { return s.getEncHAngle(i); }
    // Assigns just these two fields; nothing that was computed from earlier values is refreshed
    // here.
    static void setEncV(ScanLineDistSection& s, double start, double step)
    {
        s.encVStart = start;
        s.encVStep = step;
    }
    // The index is passed on unchecked, so i should lie within points.
    static void setFilteredOut(ScanLineDistSection& s, uint64_t i, bool filtered) { s.setFilteredOut(i, filtered); }
    static void setReflection(ScanLineDistSection& s, uint64_t i, uint32_t value) { s.setReflection(i, value); }
    static void setScanHalf(ScanLineDistSection& s, ScanHalf half) { s.scanHalf = half; }
};

} // namespace Tz
