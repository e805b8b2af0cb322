#pragma once
// The application settings records: the container "AppInterface" that
// Tz::Models::getApplicationSettings() holds, its field 2 (ScanSettings, with the colour
// adjustment and APD artifact settings as its fields 0 and 1) and field 14 (the seam-line
// settings), and the default filter settings.
#include "host/model/AttrContainer.h"

namespace Tz {

// The default filter set applied when a scan is loaded.
struct DefaultFilterSettings {
    bool filterOnLoad = false;
    int darkThreshold = 100;
    double strayDistTolerance = 0.05;  // m
    double strayNeighbourFraction = 0.5;
    int strayWindowSize = 5;
};

// Attributes: 26 prefer colour (int), 42 recompute the colour mapping (int), 43 subsampling
// factors (list of ints), 44-46 colouring switches (false, true, false), 47-52 colouring values (10, 1, 0.6, 0.001, 30, 4), 159 and 160 the
// reflectance statistics fractions (pairs of doubles), 198 highlight filtered points (bool,
// false by default: the filters colour the points they hit instead of deleting them), 307 the
// panoramic colour mask (int), 1001 the number of loading threads, 1002 the number of worker
// threads, and the four switches of raw data decoding (1010-1013, bool, all false by default).
class AppInterface : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;

    enum : uint32_t { SCAN_SETTINGS_FIELD = 2, SEAM_LINE_SETTINGS_FIELD = 14 };
    enum : uint32_t {
        // The point filters colour what they hit red instead of deleting it.
        HIGHLIGHT_FILTERED_POINTS = 198,
        // Distances from the phases instead of the scanner's own.
        SOFTWARE_DISTANCE_EVALUATION = 1010,
        // Log the reference measurement of every line (also the reference part statistics).
        LOG_REFERENCE_DATA = 1011,
        // Decode without jump correction and with the full reflectance range.
        RAW_DATA_MODE = 1012,
        // Keep the points that the scanner marked as errors.
        KEEP_ERROR_POINTS = 1013,
    };

    // Without a source: the definitions, 1001 = max(1, hw / 2) and 1002 = hw (hw the
    // hardware thread count, 0 when unknown), and fields 2 and 14.
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
    AttrContainer* duplicate(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT) const override;

    int getNumLoadingThreads() const;
    int getNumWorkerThreads() const;

    virtual const DefaultFilterSettings& getDefaultFilterSettings() const { return filters_; }
    void setDefaultFilterSettings(const DefaultFilterSettings& s) { filters_ = s; }

private:
    DefaultFilterSettings filters_;
};

// Attribute 1: intensity parts enabled; attribute 2: all filters and compensations off.
class ScanSettings : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
    enum : uint32_t { BITMAP_COLOR_ADJUSTMENT_FIELD = 0, APD_ARTIFACT_COMPENSATION_FIELD = 1 };
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
};

// The colour adjustment of bitmaps: attribute 1 (bool) enabled, attribute 2 (int) flags.
class BitmapColorAdjustmentSettings : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
    enum : uint32_t { ENABLED = 1, FLAGS = 2 };

    struct DataPackage {
        bool enabled = false;
        int32_t flags = 0;
    };
    // Both values; a missing attribute gives false or 0.
    DataPackage getData() const;
};

// Attributes 22-43 of the APD artifact compensation: 22-24 the determination on load, 25-43 the
// detection (sun 25-29, high-reflectivity targets 30-35, rows and type 36-43), with working
// defaults.
class ApdArtifactCompensationSettings : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
    enum : uint32_t {
        APD_COMPENSATION_ENABLED = 22,              // bool
        MAX_TOP_ROW_ANGLE_DEVIATION = 23,           // double, degrees
        MAX_VERTICAL_RANGE_DEVIATION = 24,          // double, degrees
        SUN_SMOOTHING_WINDOW_ANGLE = 25,            // double, degrees
        SUN_MIN_REF_REFL_EXCESS = 26,               // int
        SUN_REF_REFL_SPREAD_FACTOR = 27,            // double
        SUN_SKY_PROFILE_SPREAD_FACTOR = 28,         // double
        SUN_PEAK_CURVATURE_FRACTION = 29,           // double
        DIP_SPREAD_FACTOR = 30,                     // double
        SATURATED_REFL_THRESHOLD = 31,              // int
        BRIGHT_NEIGHBOURHOOD_REFL_THRESHOLD = 32,   // int
        MAX_PEAK_CANDIDATE_REFL = 33,               // int
        MIN_ROW_REFL_STEP = 34,                     // int
        ARTIFACT_TIME_WINDOW = 35,                  // double, seconds
        MIN_SKY_COLUMN_MARGIN = 36,                 // int
        MIN_SKY_RUN_LENGTH = 37,                    // int
        MAX_INTERPOLATION_ROW_SPACING = 38,         // int
        IGNORE_BLOCK_HEIGHT = 39,                   // int
        IGNORE_STEP_THRESHOLD = 40,                 // int
        MAX_IGNORED_BLOCK_FRACTION = 41,            // double
        UNIFORM_WIDTH_THRESHOLD = 42,               // int
        UNIFORM_REF_REFL_VARIATION = 43,            // int
    };
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
};

// Attributes 0-28 of the seam-line based angular compensation (18 = analysisEnabled,
// 27 = settingsRevision), with working defaults.
class SeamLineBasedAngularCompensationSettings : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
    enum : uint32_t { ANALYSIS_ENABLED = 18, SETTINGS_REVISION = 27 };
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
};

} // namespace Tz
