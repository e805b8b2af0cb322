/*
 * Supplies the attribute and field lists that describe the scanner record, its fields and the
 * settings records. Each function keeps one list as a function-local static, built on the first
 * call (the language makes that thread-safe), and returns a pointer to its first row. No length is
 * returned, so a reader has to stop at the closing row. Attribute lists go through Table, which
 * adds that row itself; field lists are plain arrays that spell it out. An index has meaning just
 * within its own list: 1001 is CalibDistFile for the sensors but CameraType in camera().
 */
#include "host/scanner/ScannerDefinitions.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace host::scanner::defs {

using namespace Tz;

namespace {

// One line of a list as written below, before Table turns it into an AttrDefinition. It is local
// to this file and is not the host::scanner::Row that ScannerParam.cpp uses as a key.
struct Row {
    uint32_t index;
    const char* name;
    int32_t code;
    // Rows written with three values get null here, which means no default. A default is given as
    // text whatever the type, so a number appears as "10" and a two-component value as "0.01
    // 0.01".
    const char* defaultText = nullptr;
};

// A closed definition table: the rows, then the row with the next index, a null name, 54
// and flags 1.
class Table {
public:
    // Rows keep the order in which they are written, and repeated indices are neither merged nor
    // reported, so each index should appear once per list. Every row gets flags 1.
    Table(std::initializer_list<Row> rows)
    {
        // Starting from 0 means that an empty list would be closed by a row with index 1.
        uint32_t last = 0;
        for (const Row& r : rows) {
            defs_.push_back({r.index, Kr_1_1::String(r.name), r.code, 1, r.defaultText});
            // The highest index is tracked rather than the last one written, so the closing index
            // stays above all the others even if rows are out of order. For indices 7, 1404, 30
            // the closing row gets 1405.
            last = std::max(last, r.index);
        }
        // The closing row must come after the loop, both to be last in the vector and because its
        // index depends on every row before it. Without it a reader walking the list would run
        // past the end of the vector.
        defs_.push_back({last + 1, Kr_1_1::String(), ATTR_END, 1, nullptr});
    }
    // The pointer is into the vector's own storage. It stays valid because each Table here is a
    // static const object that does not change after construction and lives until the program
    // ends.
    const AttrDefinition* data() const { return defs_.data(); }

private:
    std::vector<AttrDefinition> defs_;
};

// Short names for the type codes, to keep the lists readable as columns. A leading V before
// another name marks the list form: VS2 is a list of what V2 holds once, VV3 a list of V3. V2, V3
// and V4 themselves are single vectors. Types used just in the calibration and artifact lists have
// no short name and are written out there.
constexpr int32_t I = ATTR_INT32, B = ATTR_BOOL, U = ATTR_UINT32, D = ATTR_DOUBLE, S = ATTR_STRING,
                  V3 = ATTR_VEC3D, V4 = ATTR_VEC4D, V2 = ATTR_SVEC2D, UID = ATTR_UUID, T = ATTR_TIME,
                  VD = ATTR_VEC_DOUBLE, VI = ATTR_VEC_INT32, VU = ATTR_VEC_UINT32, VS2 = ATTR_VEC_SVEC2D,
                  VV3 = ATTR_VEC_VEC3D, VV4 = ATTR_VEC_VEC4D, M4 = ATTR_MAT4D, DELAY = ATTR_SVEC3D_UINT16,
                  VSTR = ATTR_VEC_STRING;

// The sensor values the getter table keeps in both sensor classes.
#define TZ_SENSOR_STAND_IN_ROWS                                                                     \
    {1001, "CalibDistFile", S}, {1003, "MeasurementRate", D}, {1004, "MeasurementRateBase", D},     \
    {1005, "SensorRevisionHw", I}, {1006, "SerialNumber", S}, {1007, "SensorId", S},                \
    {1008, "SensorTypeName", S}, {1009, "SensorInfo", S}, {1010, "Range", D},                        \
    {1011, "LimitedRangeTRAVO", D}, {1012, "MinGreyVal", I}, {1013, "RefDistanceDeviation", D},      \
    {1014, "LaserMode", I}, {1015, "RawDistDelay", DELAY}, {1016, "DistanceEvaluationType", I, "-1"}, \
    {1017, "RevisionFW", S}

} // namespace

// Attributes of the record itself, as opposed to those of its fields, which have their own lists.
// OffsetOfFirstSavedRow is the one row with a default, 4294967295; that is the largest uint32
// value, so the row has to stay U, as an int32 could not hold it. The closing row gets index 1405.
const AttrDefinition* record()
{
    static const Table t{
        {7, "OversampledCols", I},
        {8, "OversampledRows", I},
        {12, "HorAngleLimit", D},
        {15, "RowStepsPerPi", I},
        {29, "ScanGroupId", UID},
        {30, "ScanGroupName", S},
        {32, "ScanType", S},
        {33, "ScanLinesPerHalf", I},
        {34, "SequenceId", UID},
        {40, "ScannerId", S},
        {45, "SensorValue45", D},
        {46, "DistOffset", D},
        {47, "DistFactor", D},
        {72, "GpsText", S},
        {73, "GpsPresent", I},
        {74, "InclinometerOn", B},
        {75, "AltimeterOn", B},
        {76, "CompassOn", B},
        {97, "TrafoInitialized", B},
        {98, "AutoContrast", I},
        {106, "PayloadIndexName", S},
        {107, "PixelAspectRatio", D},
        {110, "UseAlternativeValues", I},
        {1101, "NumRows", I},
        {1102, "NumCols", I},
        {1103, "ONumRows", I},
        {1104, "ONumCols", I},
        {1105, "RowStartAngle", D},
        {1106, "RowEndAngle", D},
        {1107, "ColStartAngle", D},
        {1108, "ColEndAngle", D},
        {1109, "ColAccAngle", D},
        {1110, "OffsetOfFirstSavedRow", U, "4294967295"},
        {1201, "Temperature", D},
        {1202, "LaserPower", D},
        {1203, "LaserCurrent", D},
        {1204, "MotorCurrent", D},
        {1205, "Position", V3},
        {1206, "Axis", V3},
        {1207, "Angle", D},
        {1208, "Time", T},
        {1209, "GPSNMEA", S},
        {1301, "OperatorName", S},
        {1302, "OperatorCompany", S},
        {1303, "OperatorInfo", S},
        {1311, "OperationName", S},
        {1312, "OperationCompany", S},
        {1313, "OperationDivision", S},
        {1314, "OperationSubDivision", S},
        {1315, "OperationArea", S},
        {1316, "OperationInfo", S},
        {1401, "ColorMode", I},
        {1402, "LocalStorage", B},
        {1403, "ApplyDefaultFilter", I},
        {1404, "OversampleInUse", B},
    };
    return t.data();
}

// The indices equal the constants NUMBERS to SECOND_TEXTS (1 to 5) of MessagesField, so both must
// change together. The five lists are parallel: an entry added to or removed from one needs the
// same change in the other four, or later entries no longer line up.
const AttrDefinition* messages()
{
    static const Table t{
        {1, "MessageNumbers", VI},
        {2, "MessageSeverities", VI},
        {3, "MessageTextForms", VI},
        {4, "MessageFirstTexts", VSTR},
        {5, "MessageSecondTexts", VSTR},
    };
    return t.data();
}

// Values for the two axes mostly stand in neighbouring rows, X before Y, as with ScaleX at 26 and
// ScaleY at 27. The indices have gaps, so a position in the list is not an index: TiltPhi is the
// second row but has index 9.
const AttrDefinition* inclinometer()
{
    static const Table t{
        {7, "TiltTheta", D},          {9, "TiltPhi", D},
        {11, "FitConstantX", D},      {13, "FitConstantY", D},
        {15, "OffsetX", D},           {17, "OffsetY", D},
        {20, "TemperatureMean", D},   {21, "TemperatureMin", D},
        {22, "TemperatureMax", D},    {23, "TemperatureStdDev", D},
        {24, "CalibTemperature", D},  {25, "TemperatureLimit", D},
        {26, "ScaleX", D},            {27, "ScaleY", D},
        {28, "PhaseX", D},            {29, "PhaseY", D},
        {30, "PhaseCorrectionX", D},  {31, "PhaseCorrectionY", D},
        {32, "ScaleCorrectionX", D},  {33, "ScaleCorrectionY", D},
        {34, "WeightX", D},           {35, "WeightY", D},
        {36, "Calibrated", I},        {37, "TemperatureStable", I},
        {39, "EncoderMargin", I},     {44, "TiltAxis", V3},
        {45, "TiltAxisAngle", D},     {46, "EvaluationStatus", I},
        {53, "Latitude", D},          {54, "Height", D},
        {58, "SingleAxisScale", D},   {59, "SingleAxisOffset", D},
        {60, "CollectAllStates", B},
    };
    return t.data();
}

// Shares many indices with sensorTOF(), but the block from DistOffset to AngleDistLength1 lies at
// 138 to 155 here and at 89 to 106 there, 49 lower. Code that reads one of these by number must
// therefore know which sensor class it has; ScannerParam::isTOF() tells.
const AttrDefinition* sensorPhaseShift()
{
    // The shared rows from the macro come last and bring the highest index, 1017, so the closing
    // row is 1018. Row 1017 must stay in step with SensorField::REVISION_FW_INDEX.
    // DistanceEvaluationType defaults to -1, which matches none of the DistanceEvaluationType
    // values 0 to 3 in ScannerHWBase, so an untouched attribute can be told from a chosen one.
    static const Table t{
        {16, "DistFactor", D},
        {18, "SensorValue18", D},
        {28, "SensorType", I},
        {50, "AccessoryCalibrationScan", I},
        {51, "ProcessingOption", I, "1"},
        {82, "CalibVersion", I},
        {83, "ApdSelectionValue", I},
        {101, "FpgaSamplingFrequency", D},
        {108, "ScanMode", I},
        {110, "Phase1TableSelection", B},
        {138, "DistOffset", D},
        {139, "DistCalibAngle", D},
        {140, "DistCalibLength", D},
        {141, "AddtlAmplOffset", D},
        {142, "AddtlAmplFactor", D},
        {143, "AmpMin", D},
        {144, "AmpMax", D},
        {145, "AmpAtRefSignal", D},
        {146, "RefSignal", D},
        {147, "AmpPerDb", D},
        {148, "Lambda", D},
        {149, "DeltaDistTable", VS2},
        {150, "ReflDistUseReflectance", B},
        {151, "ReflDistTable", VS2},
        {152, "AngleDistAngle2", D},
        {153, "AngleDistLength2", D},
        {154, "AngleDistAngle1", D},
        {155, "AngleDistLength1", D},
        {156, "HorLaserAdjustment", D},
        {157, "HorLaserAdjustmentAlt", D},
        {158, "HorLaserAdjustmentByVelocity", VS2},
        {159, "VertLaserAdjustment", D},
        {160, "VertLaserAdjustmentAlt", D},
        {161, "VertLaserAdjustmentByVelocity", VS2},
        {162, "LaserOffset", V3},
        {163, "BeamWaistRadius", D},
        {164, "Wavelength", D},
        {165, "SmearFactor", D},
        {176, "CalibFlags", I},
        {183, "PhaseReference", D},
        {184, "SensorNumber", U},
        {186, "Phase1UseReflectance", B},
        {187, "Phase1Table", VS2},
        {193, "Phase1TableValue", I},
        {196, "Phase1TableAlt", VS2},
        {202, "Phase1TableAltValue", I},
        {203, "Phase1ActiveTable", VS2},
        {209, "ReflectanceCap", I},
        {219, "DistCalibLengthEnabled", B},
        {275, "IntensityReferenceDistance", D},
        {276, "HalfDisplEnabled", B},
        {277, "HalfDisplDifferential", B},
        {278, "HalfDisplSecondHalf", B},
        {279, "HalfDisplDistances1", VD},
        {280, "HalfDisplAngles1", VD},
        {281, "HalfDisplCorrections1", VD},
        {282, "HalfDisplDistances2", VD},
        {283, "HalfDisplAngles2", VD},
        {284, "HalfDisplCorrections2", VD},
        {285, "HalfDisplIntensityFactors", VD},
        {300, "CompassHeading", D},
        {307, "AltimeterHeight", D},
        {317, "WavePeriods", VD},
        {318, "WaveSignalAxis", VD},
        {319, "WaveAmplitudes", VD},
        {320, "WavePhases", VD},
        {321, "WaveTableStep", D},
        {322, "WaveCarriedValue", D},
        {331, "ApdDeterminationMode", I},
        {332, "ApdDeterminationBlocked", B},
        {333, "ApdDeterminationSelection", VI},
        {334, "ApdCompensationVersion", S},
        TZ_SENSOR_STAND_IN_ROWS,
    };
    return t.data();
}

// The same index can carry another value and type than in sensorPhaseShift(): 101 is the bool
// ReflDistUseReflectance here but the double FpgaSamplingFrequency there. Lambda shows the shift
// between the lists, 99 here and 148 there. ScanMode (108) and the laser adjustment rows from 156
// to 161 keep the same numbers in both.
const AttrDefinition* sensorTOF()
{
    static const Table t{
        {16, "DistFactor", D},
        {18, "SensorValue18", D},
        {28, "SensorType", I},
        {50, "AccessoryCalibrationScan", I},
        {51, "ProcessingOption", I, "1"},
        {82, "CalibVersion", I},
        {83, "ApdSelectionValue", I},
        {89, "DistOffset", D},
        {90, "DistCalibAngle", D},
        {91, "DistCalibLength", D},
        {92, "AddtlAmplOffset", D},
        {93, "AddtlAmplFactor", D},
        {94, "AmpMin", D},
        {95, "AmpMax", D},
        {96, "AmpAtRefSignal", D},
        {97, "RefSignal", D},
        {98, "AmpPerDb", D},
        {99, "Lambda", D},
        {100, "DeltaDistTable", VS2},
        {101, "ReflDistUseReflectance", B},
        {102, "ReflDistTable", VS2},
        {103, "AngleDistAngle2", D},
        {104, "AngleDistLength2", D},
        {105, "AngleDistAngle1", D},
        {106, "AngleDistLength1", D},
        {108, "ScanMode", I},
        {156, "HorLaserAdjustment", D},
        {157, "HorLaserAdjustmentAlt", D},
        {158, "HorLaserAdjustmentByVelocity", VS2},
        {159, "VertLaserAdjustment", D},
        {160, "VertLaserAdjustmentAlt", D},
        {161, "VertLaserAdjustmentByVelocity", VS2},
        {162, "LaserOffset", V3},
        {183, "PhaseReference", D},
        {184, "SensorNumber", U},
        TZ_SENSOR_STAND_IN_ROWS,
    };
    return t.data();
}

// MirrorAxisAdjustment comes as a group of three: a plain value, an Alt value and a ByVelocity
// list of number pairs. The mirror and sensor lists use the same pattern. The tilt rows repeat as
// list, start count and switch, 45 to 47 for X and 48 to 50 for Y.
const AttrDefinition* basis()
{
    static const Table t{
        {16, "HorEncoderSteps", I},
        {35, "MirrorAxisAdjustment", D},
        {36, "MirrorAxisAdjustmentAlt", D},
        {37, "MirrorAxisAdjustmentByVelocity", VS2},
        {38, "HorEncoderIndex", I},
        {41, "TiltEndCount", I},
        {44, "AxisOffset", V3},
        {45, "TiltXValues", VD},
        {46, "TiltXStartCount", I},
        {47, "TiltXEnabled", B},
        {48, "TiltYValues", VD},
        {49, "TiltYStartCount", I},
        {50, "TiltYEnabled", B},
        {1001, "HorSpeedFactor", D},
    };
    return t.data();
}

// Holds two groups of three, TriggerOffset at 24 to 26 and MirrorAdjustment at 27 to 29. The two
// EncoderIndexOfFirstRow values are unsigned, unlike the int32 VertEncoderSteps, so code that
// mixes them has to mind the sign conversion.
const AttrDefinition* mirror()
{
    static const Table t{
        {16, "VertEncoderSteps", I},
        {24, "TriggerOffset", D},
        {25, "TriggerOffsetAlt", D},
        {26, "TriggerOffsetByVelocity", VS2},
        {27, "MirrorAdjustment", D},
        {28, "MirrorAdjustmentAlt", D},
        {29, "MirrorAdjustmentByVelocity", VS2},
        {32, "TriggerSubsample", I},
        {1001, "TriggerMode", I},
        {1002, "VerticalResolutionFactor", I},
        {1003, "MirrorVelocity", D},
        {1004, "EncoderIndexOfFirstRow0", U},
        {1005, "EncoderIndexOfFirstRow1", U},
    };
    return t.data();
}

// Some names also occur in record() under other numbers: GpsPresent is 77 here and 73 there, while
// 73 here is AltimeterPresent. The two Localizer masks are single unsigned values, whereas the
// translation and rotation they are named after are three-component vectors.
const AttrDefinition* pc()
{
    static const Table t{
        {29, "Oversample", I},
        {31, "JumpCorrectionParameters", VU},
        {73, "AltimeterPresent", I},
        {76, "CompassPresent", I},
        {77, "GpsPresent", I},
        {81, "LargePictures", I},
        {107, "LocalizerTranslation", V3},
        {108, "LocalizerRotation", V3},
        {109, "LocalizerTranslationMask", U},
        {110, "LocalizerRotationMask", U},
        {128, "HashingOff", B},
        {129, "OnTheFlyHashingOff", B},
        {130, "HashingAvailable", I},
    };
    return t.data();
}

// CmosCameraField::setData() writes a saved value back over an existing attribute only if the type
// codes agree. Changing a type here therefore makes values saved under the old type be passed over
// on restore, where the attribute already exists with the new one. Names ending in 0 and 1 are
// pairs with the same type, such as ChipScale0 and ChipScale1.
const AttrDefinition* camera()
{
    static const Table t{
        {1, "LayoutSelector", I},
        {2, "CalibVersion", I},
        {3, "Rotations0", V3},
        {4, "Rotations1", V3},
        {5, "Translation0", V3},
        {6, "Translation1", V3},
        {7, "ChipScale0", V3},
        {8, "ChipScale1", V3},
        {9, "ImagePlaneOffset0", V3},
        {10, "ImagePlaneOffset1", V3},
        {11, "Width", I},
        {12, "Height", I},
        {15, "WeightTableTolerance", D},
        {23, "Distortion", VD},
        {24, "ExtraParameters", VD},
        {25, "ImagePlaneTilt0", V3},
        {26, "ImagePlaneTilt1", V3},
        {44, "BasicOpticParameters", VD},
        {47, "TurnFlag", I},
        {49, "SkippedPictures", VI},
        {50, "HdrExposureTimes", VD},
        {52, "HdrMode", I},
        {53, "ExposureMode1", I},
        {54, "ExposureMode2", I},
        {83, "ReferencePictureNumber", I},
        {86, "CameraOffset", V3},
        {87, "CameraAngles", V3},
        {88, "CameraMatrix", M4},
        {89, "DistortionCoefficients", VD},
        {1001, "CameraType", I},
    };
    return t.data();
}

// No default is given for any row, so a new field says nothing about a correction until values are
// written. recordFields() does not list this field's class, so a new scanner record starts without
// it. The angle sets at 7, 8 and 12 are single four-component vectors, while candidateAngles at 6
// is a list of them.
const AttrDefinition* seamLineCorrection()
{
    static const Table t{
        {1, "correctionState", I},
        {2, "correctionRevision", I},
        {3, "seamLine0CandidateStatistics", VV3},
        {4, "seamLine1CandidateStatistics", VV3},
        {5, "candidateStatistics", VV3},
        {6, "candidateAngles", VV4},
        {7, "startAngles", V4},
        {8, "correctedAngles", V4},
        {9, "correctionAccepted", B},
        {10, "initialRegistrationAngle", D},
        {11, "initialRegistrationApplied", B},
        {12, "firstRunAngles", V4},
        {13, "firstRunAnglesStored", B},
        {14, "firstRunCalibVersion", I},
    };
    return t.data();
}

// Like the seam-line correction, this field is not among recordFields() and so is absent from a
// newly made record. Picture numbers are int32 and both exposure lists are doubles.
const AttrDefinition* exposureTable()
{
    static const Table t{
        {1, "PictureNumbers", VI},
        {2, "ExposureValues1", VD},
        {3, "ExposureValues2", VD},
    };
    return t.data();
}

// ScannerParam::init() creates these fields when it has no source. The third column holds class
// names, so a name must match a registered class. Slot 2 gets the phase-shift class; a
// time-of-flight sensor field has to be put there separately.
const FieldDefinition* recordFields()
{
    // Unlike Table, a plain array gets no closing row by itself. The last row must be kept by hand
    // at one above the highest index, so adding a field 7 means moving the closing row to 8.
    static const FieldDefinition t[] = {
        {0, Kr_1_1::String(L""), Kr_1_1::String(L"InclinometerField")},
        {1, Kr_1_1::String(L""), Kr_1_1::String(L"MessagesField")},
        {2, Kr_1_1::String(L""), Kr_1_1::String(L"SensorFieldPhaseShift")},
        {3, Kr_1_1::String(L""), Kr_1_1::String(L"BasisField")},
        {4, Kr_1_1::String(L""), Kr_1_1::String(L"MirrorField")},
        {5, Kr_1_1::String(L""), Kr_1_1::String(L"PcField")},
        {6, Kr_1_1::String(L""), Kr_1_1::String(L"CmosCameraField")},
        {7, Kr_1_1::String(), Kr_1_1::String()},
    };
    return t;
}

// Only the two ReflectanceQuantiles rows have defaults. Their text holds two numbers because the
// type is a two-component vector, so "0.05 0.05" fills both components. The closing row gets index
// 1014.
const AttrDefinition* appInterface()
{
    static const Table t{
        {26, "PreferColor", I},
        {42, "RecomputeColorMapping", I},
        {43, "SubsamplingFactors", VI},
        {44, "BlendColours", B},
        {45, "TwoPassColorization", B},
        {46, "VerboseColorizationLog", B},
        {47, "CompensationEntryCount", I},
        {48, "OutliersToRemove", I},
        {49, "MinValidFraction", D},
        {50, "MaxSlope", D},
        {51, "OutlierTolerance", I},
        {52, "ColorizationSubsampling", I},
        {159, "ReflectanceQuantiles1", V2, "0.01 0.01"},
        {160, "ReflectanceQuantiles2", V2, "0.05 0.05"},
        {198, "HighlightFilteredPoints", B},
        {307, "OrvixColorMask", I},
        {1001, "NumLoadingThreads", I},
        {1002, "NumWorkerThreads", I},
        {1010, "SoftwareDistanceEvaluation", B},
        {1011, "LogReferenceData", B},
        {1012, "RawDataMode", B},
        {1013, "KeepErrorPoints", B},
    };
    return t.data();
}

// The slots are not consecutive: 2 and 14 are used, and the closing row is 15, one above the
// higher. A reader has to take the slot from the first column, not from the position in the array.
const FieldDefinition* appInterfaceFields()
{
    static const FieldDefinition t[] = {
        {2, Kr_1_1::String(L"ScanSettings"), Kr_1_1::String(L"ScanSettings")},
        {14, Kr_1_1::String(L""), Kr_1_1::String(L"SeamLineBasedAngularCompensationSettings")},
        {15, Kr_1_1::String(), Kr_1_1::String()},
    };
    return t;
}

// Both switches are without a default. The fields belonging to the same record are listed
// separately in scanSettingsFields().
const AttrDefinition* scanSettings()
{
    static const Table t{
        {1, "IntensityPartsEnabled", B},
        {2, "AllFiltersAndCompensationsOff", B},
    };
    return t.data();
}

// Slots start at 0 here, so the closing row has index 2, which equals the number of real rows.
// That does not hold for appInterfaceFields(), where two real rows end with 15.
const FieldDefinition* scanSettingsFields()
{
    static const FieldDefinition t[] = {
        {0, Kr_1_1::String(L""), Kr_1_1::String(L"BitmapColorAdjustmentSettings")},
        {1, Kr_1_1::String(L""), Kr_1_1::String(L"ApdArtifactCompensationSettings")},
        {2, Kr_1_1::String(), Kr_1_1::String()},
    };
    return t;
}

// The one attribute list that starts at index 0, so 0 has to be accepted as a real index. The
// settings name and the two reserved rows have no default. Several defaults depend on each other:
// the rough step 0.0001 is ten times the fine step 1e-05, the distances run from 1 to 50, and the
// angular filter runs from 0 to pi/2. Keep each minimum below its maximum when changing one.
const AttrDefinition* seamLineSettings()
{
    // Working defaults: a seam-line analysis made from them passes its own validation.
    static const Table t{
        {0, "settingsName", S},
        {1, "axisToOptimize", I, "0"},
        {2, "fineSearchStepWidth", D, "1e-05"},
        {3, "roughSearchStepWidth", D, "0.0001"},
        {4, "pointsPerIteration", I, "10"},
        {5, "minPointsPerScanHalf", I, "2"},
        {6, "minPointsPerHalfIteration", I, "2"},
        {7, "minAngularFilterThreshold", D, "0"},
        {8, "maxAngularFilterThreshold", D, "1.5707963267948966"},
        {9, "medianValueFilterFactor", D, "3"},
        {10, "minDistance", D, "1"},
        {11, "angularPointSpacing", D, "0"},
        {12, "maxResultDeviation", D, "0.01"},
        {13, "reserved13", I},
        {14, "maxRegistrationError", D, "0.01"},
        {15, "maxInitialAngleCorrection", D, "0.01"},
        {16, "maxInitialAngleDifference", D, "0.01"},
        {17, "useInitialRegistration", B, "0"},
        {18, "analysisEnabled", B, "0"},
        {19, "allowedSlopeDeviations", I, "1"},
        {20, "maxDistance", D, "50"},
        {21, "covarianceFilterEpsilon", D, "0.001"},
        {22, "reserved22", I},
        {23, "costFunction", I, "1"},
        {24, "minReflectance", I, "0"},
        {25, "maxAllowedParameterChange", D, "0.005"},
        {26, "analyseOverlapScans", B, "0"},
        {27, "settingsRevision", I, "0"},
        {28, "normalizeErrorsByDistance", B, "0"},
    };
    return t.data();
}

// Every row has a default, so a new settings record is complete without further input. The
// thresholds are ordered: BrightNeighbourhoodReflThreshold at 1800 lies below
// SaturatedReflThreshold at 2000, and MaxPeakCandidateRefl at 100 lies far below both. Indices run
// without a gap from 22 to 43, closed by 44.
const AttrDefinition* apdArtifactCompensationSettings()
{
    // Working defaults: the detection finds the artifacts of the synthetic APD scene with them.
    static const Table t{
        {22, "ApdCompensationEnabled", B, "1"},
        {23, "MaxTopRowAngleDeviation", D, "2"},
        {24, "MaxVerticalRangeDeviation", D, "2"},
        {25, "SunSmoothingWindowAngle", D, "2"},
        {26, "SunMinRefReflExcess", I, "20"},
        {27, "SunRefReflSpreadFactor", D, "3"},
        {28, "SunSkyProfileSpreadFactor", D, "3"},
        {29, "SunPeakCurvatureFraction", D, "0.1"},
        {30, "DipSpreadFactor", D, "4"},
        {31, "SaturatedReflThreshold", I, "2000"},
        {32, "BrightNeighbourhoodReflThreshold", I, "1800"},
        {33, "MaxPeakCandidateRefl", I, "100"},
        {34, "MinRowReflStep", I, "500"},
        {35, "ArtifactTimeWindow", D, "0.002"},
        {36, "MinSkyColumnMargin", I, "5"},
        {37, "MinSkyRunLength", I, "10"},
        {38, "MaxInterpolationRowSpacing", I, "100"},
        {39, "IgnoreBlockHeight", I, "10"},
        {40, "IgnoreStepThreshold", I, "40"},
        {41, "MaxIgnoredBlockFraction", D, "0.2"},
        {42, "UniformWidthThreshold", I, "24"},
        {43, "UniformRefReflVariation", I, "15"},
    };
    return t.data();
}

// Element widths differ from list to list (uint8 flags, uint16 reflectances, uint64 times, double
// distances), so code that reads a list must use the exact type given here. The From and To times
// share one type and can be compared directly.
const AttrDefinition* calibData()
{
    static const Table t{
        {1, "DualColorReference0", ATTR_VEC_PAIR_UINT16},
        {2, "DualColorReference1", ATTR_VEC_PAIR_UINT16},
        {3, "DualColorReference2", ATTR_VEC_PAIR_UINT16},
        {4, "DualColorReferenceValue", VD},
        {5, "AutomationTimeFrom", ATTR_VEC_UINT64},
        {6, "AutomationTimeTo", ATTR_VEC_UINT64},
        {7, "HalfFlags", ATTR_VEC_UINT8},
        {8, "ReferenceReflectance", ATTR_VEC_UINT16},
        {9, "ReferenceDistance", VD},
    };
    return t.data();
}

// One record describes a single column: Column holds its number as one int32, and the other two
// rows are lists of pairs, unsigned integers for the encoder and the VS2 pair type for the angles.
const AttrDefinition* calibDataColumn()
{
    static const Table t{
        {1, "Column", I},
        {2, "EncoderMeasures", ATTR_VEC_PAIR_UINT32},
        {3, "HorAngleSamples", VS2},
    };
    return t.data();
}

// Columns are given as a first and a last number, but rows as explicit lists, so the rows of an
// artifact need not be consecutive. Variables is one flat list of doubles for which
// VariablesPerColumn is stored alongside; the two have to be changed together.
const AttrDefinition* apdArtifactParams()
{
    static const Table t{
        {1, "FirstCol", I},
        {2, "LastCol", I},
        {3, "Rows", VI},
        {4, "RowsToIgnore", VI},
        {5, "Type", I},
        {6, "Origin", I},
        {7, "TargetRows", ATTR_VEC_PAIR_INT},
        {8, "VariablesPerColumn", I},
        {9, "Variables", VD},
    };
    return t.data();
}

} // namespace host::scanner::defs
