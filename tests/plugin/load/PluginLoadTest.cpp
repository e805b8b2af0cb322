// Loading and unloading the plug-in as the host does: this executable links only the host
// stand-in and reaches the library through its file, dlsym and the host's registries.
#include "host/base/Module.h"
#include "host/base/String.h"
#include "host/base/TzClass.h"
#include "host/model/Command.h"
#include "host/model/Models.h"
#include "host/model/Object.h"
#include "host/model/Operation.h"
#include "host/model/OperationRegistries.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/PointSetFactory.h"
#include "host/platform/Faults.h"
#include "host/platform/WinTypes.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/ModuleList.h"
#include "host/testkit/PluginLoader.h"
#include "host/testkit/RegistrySnapshot.h"
#include "scan/keywords/LegacyDistCalib.h"

#include <gtest/gtest.h>

#include <string_view>

#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using host::testkit::PluginLoader;
using host::testkit::RegistrySnapshot;
using Kr_1_1::String;
using Kr_1_1::TzClass;

// The three paths are compiled in. The first is the library under test. The second is a plug-in
// whose own registry entries must survive while the library unloads. The third is one that answers
// its attach with a refusal.
const std::string PLUGIN = KELVO_PLUGIN_FILE;
const std::string FAKE_ADDS = FAKE_PLUGIN_ADDS_FILE;
const std::string FAKE_REFUSES = FAKE_PLUGIN_REFUSES_FILE;

// The library's functions that the tests call, by symbol.
namespace sym {
using Key = const String& (*)(unsigned);
using Token = unsigned (*)(const String&);
using ModuleGetter = const Kr_1_1::Module* (*)();
using Names = std::vector<std::string> (*)();
using Rows = std::span<const int> (*)();
// These are Itanium ABI mangled names, so renaming a function, moving it to another namespace or
// changing its parameters changes the symbol and the lookup fails. The return type of an ordinary
// function is not part of the name: if an alias above disagrees with the library there, dlsym
// still finds the function and nothing reports the mismatch.
constexpr const char* KEY = "_ZN2Tz12KelvoStrings3keyEj";
constexpr const char* TOKEN = "_ZN2Tz12KelvoStrings5tokenERKN6Kr_1_16StringE";
constexpr const char* VIDIR = "_ZN2Tz7Modules8getViDirEv";
constexpr const char* VUVAZ2 = "_ZN2Tz7Modules9getVuVaz2Ev";
// The B5cxx11 part is the tag libstdc++ adds to a function whose return type holds its newer
// std::string, so this name depends on the standard library's string ABI setting.
constexpr const char* SPECIFICATIONS = "_ZN2Tz5Orvix19SourceSpecification5namesB5cxx11Ev";
constexpr const char* MISSING_ROWS = "_ZN2Tz5frame16missingClassRowsEv";
} // namespace sym

// F must be the exact function pointer type, since the cast from dlsym's untyped address checks
// nothing. A missing symbol fails the test with its name and null is returned; EXPECT does not
// stop the caller.
template <class F>
F symbol(void* handle, const char* name)
{
    auto f = reinterpret_cast<F>(::dlsym(handle, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

using Entry = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// The runtime class table of the library: row, class name, base class name.
struct Row {
    // Counted from 1, so the record of row n stands at ROWS[n - 1].
    int row;
    const char* name;
    const char* base;
};
// Entries must stay in row order without gaps, because the row number is used as an index: row 24
// is read as ROWS[23], FilterBase. A new class needs an entry here and its number in
// REGISTRATION_ORDER, placed after its base if that base is one of these classes too.
constexpr Row ROWS[] = {
    {1, "CBFit", "BaseNode"},
    {2, "ColorMapping", "AttrContainer"},
    {3, "CompensationBase", "BaseNode"},
    {4, "DistBasedDistCompensation", "CompensationBase"},
    {5, "ElectronicCompensation1", "CompensationBase"},
    {6, "ElectronicCompensation2", "CompensationBase"},
    {7, "FileFromDataStreamParser", "BaseNode"},
    {8, "FilterFirstLoad", "MultiFilterBase"},
    {9, "InclinationDataScanMeasurementEvaluator", "InclinationDataEvaluatorBase"},
    {10, "InclinationRunCompensationV6Base", "BaseNode"},
    {11, "InclinationDataEvaluatorBase", "BaseNode"},
    {12, "InclinationDataCalibrationEvaluator", "InclinationDataEvaluatorBase"},
    {13, "InclinationDataSinglePointEvaluator", "InclinationDataEvaluatorBase"},
    {14, "IntensityCompensation", "CompensationBase"},
    {15, "TzAxisMisalignmentCompensation", "AttrContainer"},
    {16, "EyeSafetyDistance", "BaseNode"},
    {17, "FilterBlock", "FilterBase"},
    {18, "FilterStreak", "FilterLineBase"},
    {19, "MultiFilterBase", "FilterBase"},
    {20, "FilterDarkPoints", "FilterBlock"},
    {21, "FilterStrayPreparation", "FilterStreak"},
    {22, "FilterStrayCombination", "MultiFilterBase"},
    {23, "FilterDistZone", "FilterBlock"},
    {24, "FilterBase", "BaseNode"},
    {25, "FilterStray", "FilterBlock"},
    {26, "FilterStrayWithDirections", "FilterStray"},
    {27, "FilterLineBase", "FilterBase"},
    {28, "Scan2DataBase", "PointSet"},
    {29, "RawScanLineRing", "BaseNode"},
    {30, "ScanPtCodeInfo", "BaseNode"},
    {31, "ScanLineCodeInfo", "BaseNode"},
    {32, "ScanLineRing", "BaseNode"},
    {33, "EncoderAngleMapperCalib", "EncoderAngleMapperInterface"},
    {34, "EncoderAngleMapperInterface", "BaseNode"},
    {35, "ScanDataRowToThetaConverter", "BaseNode"},
    {36, "ScanAreaEvaluation", "BaseNode"},
    {37, "RowAngleConverterStorage", "BaseNode"},
    {38, "EncoderAngleMapperHomogen", "EncoderAngleMapperInterface"},
    {39, "HorizontalAngleConverter", "BaseNode"},
    {40, "MultiWaveDataset", "CompensationBase"},
    {41, "MultiWaveCompensation", "CompensationBase"},
    {42, "ReflBasedDistCompensation", "CompensationBase"},
    {43, "ReflBasedPhase1DistCompensation", "CompensationBase"},
    {44, "ApdArtifactsCompensation", "CompensationBase"},
    {45, "Scan2DataCalib", "BaseNode"},
    {46, "Scan2DataDistCalib", "BaseNode"},
    {47, "Scan2DataDistCalibStreamReader", "BaseNode"},
    {48, "Scan2DataOptMem", "Scan2DataR"},
    {49, "Scan2DataR", "Scan2DataBase"},
    {50, "Scan2DataR2", "Scan2DataBase"},
    {51, "Scan2DataWriteInterf", "ScanLineCodeInfo"},
    {52, "Scan2DataXYZ", "Scan2DataBase"},
    {53, "ScanConsistencyTestResult", "AttrContainer"},
    {54, "ScanHalfDisplCompensation", "CompensationBase"},
    {55, "ScanHalfDisplCompensationChild", "CompensationBase"},
    {56, "ScanHalfDisplCompensationDistance", "ScanHalfDisplCompensationChild"},
    {57, "ScanHalfDisplCompensationIntensity", "ScanHalfDisplCompensationChild"},
    {58, "ScanLineDataInfosManager", "BaseNode"},
};
// Bases register before their derived classes, even where they stand later in the table.
constexpr int REGISTRATION_ORDER[] = {1,  2,  3,  4,  5,  6,  7,  24, 19, 8,  11, 9,  10, 12, 13, 14, 15, 16, 17, 27,
                                      18, 20, 21, 22, 23, 25, 26, 28, 29, 30, 31, 32, 34, 33, 35, 36, 37, 38, 39, 40,
                                      41, 42, 43, 44, 45, 46, 47, 49, 48, 50, 51, 52, 53, 54, 55, 56, 57, 58};
// The order matters twice: after loading, the library's commands are compared with this list one
// by one, and after unloading the names must have been removed from the last back to the first.
const wchar_t* const COMMANDS[] = {L"PtSetObject:ApdArtifactsDetection", L"Chessboard2:Detect",
                                   L"EnableSeamLineAnalysisForModelContext", L"DoSeamLineAnalysis",
                                   L"DisableSeamLineAnalysisForModelContext"};

// The registry is shared by the host and whatever plug-ins are loaded, so ownership is told by the
// module name in the record.
bool isLibraryRecord(const TzClass* c)
{
    return c->getModule().getModuleName() == String("kelvoscan");
}

// Keeps the registry's own order, which lets the caller check at which position each class was
// registered and not just that it is there.
std::vector<const TzClass*> libraryClasses()
{
    std::vector<const TzClass*> out;
    for (const TzClass* c : Kr_1_1::ClassRegistry::instance().classes())
        if (isLibraryRecord(c))
            out.push_back(c);
    return out;
}

// Keeps the dispatcher's order, which is compared with COMMANDS as a whole.
std::vector<String> libraryCommands()
{
    std::vector<String> out;
    for (Tz::CommandInterf* c : Tz::UIDispatcher::getCommands())
        if (c->getModule().getModuleName() == String("kelvoscan"))
            out.push_back(c->getName());
    return out;
}

// Looked up afresh at each call, since the record goes away with the library and a pointer kept
// across an unload would dangle. The answer is null while the library is not loaded.
const TzClass* scanClass()
{
    return Kr_1_1::ClassRegistry::instance().find(String("Scan2DataBase"));
}

// Each registry whose entries hold one of the scan class (the pre-processing one: of Object).
std::vector<std::string> registriesWithLibraryEntries()
{
    std::vector<std::string> out;
    const TzClass* scan = scanClass();
    for (const auto* ctx : Tz::Operation::ContextBase::all()) {
        // This registry is told apart by its name because its entries are held under the host's
        // Object class. Any entry for Object counts here, including one the host added itself, so
        // a test that counts registries must not leave such an entry behind.
        const bool preprocess = std::string(ctx->name()) == "PointSetOps::PreProcess::execPreprocess";
        // The test of cls guards the time when the library is absent: scan is null then, and an
        // entry without a class would otherwise match it. The break counts a registry once,
        // however many matching entries it holds.
        for (const auto& [cls, fn] : ctx->describe())
            if (cls && (preprocess ? cls == Tz::Object::Class() : cls == scan)) {
                out.push_back(ctx->name());
                break;
            }
    }
    return out;
}

// The host as it is before a plug-in loads: its modules and a point-set factory.
class PluginLoad : public ::testing::Test {
protected:
    // Each test gets a new factory, so the types a plug-in adds in one test cannot be found in the
    // next. A parameterised case may still take the factory away in its own set-up, which runs
    // later.
    void SetUp() override { Tz::Models::setPointSetFactory(Kr_1_1::SmartPtr<Tz::PointSetFactory>(new Tz::PointSetFactory)); }
    void TearDown() override { Tz::Models::setPointSetFactory(nullptr); }
};

TEST_F(PluginLoad, StaticRegistrationsAreInPlaceBeforeTheEntryRuns)
{
    // dlopen runs the library's static initialisers but does not call DllMain, which on this
    // platform is an ordinary exported function. That is what lets the test look at the state
    // between the two. RTLD_NOW resolves every function at this point, so an unresolved one fails
    // here and not in the middle of a check.
    void* h = ::dlopen(PLUGIN.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    // The plug-in's key table answers before anything else of the library has been called.
    EXPECT_EQ(symbol<sym::Key>(h, sym::KEY)(1), String("ImportCalib"));
    // The two functions are inverse to each other: this text is token 0 and "ImportCalib" above is
    // key 1. Past the end, key 2 answers a null string and an unknown text answers 0xFFFFFFFF.
    EXPECT_EQ(symbol<sym::Token>(h, sym::TOKEN)(String("OptimizeAngularCompensation")), 0u);
    EXPECT_TRUE(symbol<sym::Key>(h, sym::KEY)(2).isNull());
    // The text begins with the known key "ImportCalib", so a match on the prefix alone would
    // wrongly answer 1.
    EXPECT_EQ(symbol<sym::Token>(h, sym::TOKEN)(String("ImportCalibration")), 0xFFFFFFFFu);

    // The library itself names the table rows it has no class for. Leaving them out of the
    // registration order gives the expected list: if row 24 were missing, 7 would be followed
    // directly by 19.
    const std::span<const int> missing = symbol<sym::Rows>(h, sym::MISSING_ROWS)();
    std::vector<int> expected;
    for (int row : REGISTRATION_ORDER)
        if (std::find(missing.begin(), missing.end(), row) == missing.end())
            expected.push_back(row);
    const std::vector<const TzClass*> classes = libraryClasses();
    // Has to stop the test on a mismatch, because the loop below indexes expected by the position
    // in classes.
    ASSERT_EQ(classes.size(), expected.size()) << "missing rows: " << missing.size();
    for (size_t i = 0; i < classes.size(); ++i) {
        const Row& row = ROWS[expected[i] - 1];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(classes[i]->getName(), String(row.name)) << "position " << i;
        ASSERT_NE(classes[i]->getBase(), nullptr);
        EXPECT_EQ(classes[i]->getBase()->getName(), String(row.base));
        EXPECT_EQ(classes[i]->getVersion(), 0);
        // The registry makes nodes of the classes the host creates by name, and only of those.
        const Kr_1_1::SmartPtr<Kr_1_1::BaseNode> made(classes[i]->create());
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address.
        const bool byName = row.name == std::string_view("ColorMapping") ||
                            row.name == std::string_view("ScanConsistencyTestResult");
        EXPECT_EQ(made != nullptr, byName);
        if (made) {
            // A node made through a record must report that same record as its class, not that of
            // its base.
            EXPECT_EQ(made->getClassType(), classes[i]);
        }
    }
    EXPECT_EQ(libraryCommands(), std::vector<String>(std::begin(COMMANDS), std::end(COMMANDS)));
    // Nothing of the entry has run yet.
    EXPECT_EQ(symbol<sym::ModuleGetter>(h, sym::VIDIR)(), nullptr);
    // The scan class is already registered here, so an entry for it would be seen; an empty result
    // means that static initialisation adds classes and commands but no operations.
    EXPECT_TRUE(registriesWithLibraryEntries().empty());
    ::dlclose(h);
}

// One load: how the host is set up before it, what the attach answers, and what holds then.
struct LoadCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // Runs before the registries are recorded and before the library is opened. Modules put into
    // the vector stay owned by the test, and faults armed here stay armed through attach and
    // detach.
    std::function<void(std::vector<std::unique_ptr<Kr_1_1::Module>>& modules, host::testkit::FaultScope& faults)>
        setUp;
    // What DllMain must answer to the process attach. The detach is expected to answer TRUE in
    // either case.
    BOOL attach;
    // Runs between attach and detach, after a refused attach as well, so a case can look at what a
    // failed attach had already added. Null means there is nothing more to check.
    std::function<void(void* h, const std::vector<std::unique_ptr<Kr_1_1::Module>>& modules)> check;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The host's list is given plain pointers while the vector owns the modules. Growing the vector
// moves the unique_ptrs but not the modules, so the addresses stay good. The caller must restore
// the host's list before the vector is destroyed.
void listModules(std::vector<std::unique_ptr<Kr_1_1::Module>>& modules, std::initializer_list<const char*> names)
{
    std::vector<Kr_1_1::Module*> list;
    for (const char* n : names) {
        modules.push_back(std::make_unique<Kr_1_1::Module>(n));
        list.push_back(modules.back().get());
    }
    host::testkit::setModuleList(list);
}

// What a successful attach leaves behind. The two modules are compared by address, which tells
// apart modules whose names differ in case alone.
void expectLibraryEntries(void* h, const Kr_1_1::Module* viDir, const Kr_1_1::Module* vuVaz2)
{
    EXPECT_EQ(symbol<sym::ModuleGetter>(h, sym::VIDIR)(), viDir);
    EXPECT_EQ(symbol<sym::ModuleGetter>(h, sym::VUVAZ2)(), vuVaz2);
    // One of the 16 goes in after the step that needs the point-set factory: the case without a
    // factory stops at 15.
    EXPECT_EQ(registriesWithLibraryEntries().size(), 16u);
    // Looked up as the host looks operations up.
    const auto* filter = Tz::CompensatedColorizer::Operations::filterNullPoints.find(scanClass());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->first, scanClass());
    EXPECT_FALSE(filter->second());
    const auto* pre = Tz::PointSetOps::PreProcess::execPreprocess.find(Tz::Object::Class());
    ASSERT_NE(pre, nullptr);
    // The library's operation accepts a null object and answers 0.
    EXPECT_EQ(pre->second(nullptr), 0);
    EXPECT_TRUE(Tz::Models::getPointSetFactory()->hasType(String("Scan2DataBase")));
    EXPECT_TRUE(Tz::Picture::CustomData::customDataGenerator.count(100));
    EXPECT_EQ(symbol<sym::Names>(h, sym::SPECIFICATIONS)(), std::vector<std::string>{"StationaryScan"});
}

// The index into m follows the order of the names given to listModules. Main modules are matched
// without regard to case, so "vidir" is found as m[1], and of "ViDir" and "VIDIR" the first in the
// list wins, m[0]. The attach is refused when VuVaz2 is not listed, when a fault is armed in one
// of its steps, or when there is no factory.
const LoadCase LOAD_CASES[] = {
    {"LowerCaseMainModule",
     [](auto& m, auto&) { listModules(m, {"KrBase", "vidir", "VuVaz2"}); }, TRUE,
     [](void* h, const auto& m) { expectLibraryEntries(h, m[1].get(), m[2].get()); }},
    {"TwoMainModules",
     [](auto& m, auto&) { listModules(m, {"ViDir", "VuVaz2", "VIDIR"}); }, TRUE,
     [](void* h, const auto& m) { expectLibraryEntries(h, m[0].get(), m[1].get()); }},
    {"NoGeometryModule", [](auto& m, auto&) { listModules(m, {"ViDir", "KrBase"}); }, FALSE, nullptr},
    {"ModuleRecordFails", [](auto&, auto& f) { f.arm("module.internalInit"); }, FALSE, nullptr},
    {"MfcInitFails", [](auto&, auto& f) { f.arm("mfc.init"); }, FALSE, nullptr},
    {"NoPointSetFactory", [](auto&, auto&) { Tz::Models::setPointSetFactory(nullptr); }, FALSE,
     [](void* h, const auto&) {
         // The scan operations and the source kind went in before the factory failed.
         EXPECT_EQ(registriesWithLibraryEntries().size(), 15u);
         // The source kind is still listed after the refused attach, so removing it falls to the
         // detach that follows.
         EXPECT_EQ(symbol<sym::Names>(h, sym::SPECIFICATIONS)(), std::vector<std::string>{"StationaryScan"});
     }},
};

// SetUp comes from PluginLoad and runs before the test body, so the case without a factory removes
// one that had just been installed.
class PluginLoadCases : public PluginLoad, public ::testing::WithParamInterface<LoadCase> {
};

// Detach is called after a refused attach too, because the host does so, and it must undo whatever
// part of the attach was done.
TEST_P(PluginLoadCases, AttachThenDetachLeavesTheHostAsItWas)
{
    const LoadCase& c = GetParam();
    // Declared outside the inner block so that the modules outlive the library and are still there
    // when the host's list is restored.
    std::vector<std::unique_ptr<Kr_1_1::Module>> modules;
    {
        host::testkit::FaultScope faults;
        c.setUp(modules, faults);
        // Taken after the case's set-up, so that changes made by the set-up are not held against
        // the plug-in.
        const RegistrySnapshot before;
        void* h = ::dlopen(PLUGIN.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << ::dlerror();
        auto entry = symbol<Entry>(h, "DllMain");
        EXPECT_EQ(entry(h, DLL_PROCESS_ATTACH, nullptr), c.attach);
        if (c.check)
            c.check(h, modules);
        EXPECT_EQ(entry(h, DLL_PROCESS_DETACH, nullptr), TRUE);
        EXPECT_EQ(symbol<sym::ModuleGetter>(h, sym::VIDIR)(), nullptr);
        EXPECT_EQ(symbol<sym::ModuleGetter>(h, sym::VUVAZ2)(), nullptr);
        EXPECT_TRUE(symbol<sym::Names>(h, sym::SPECIFICATIONS)().empty());
        // The library is still open here, so it is the detach and not the close that must have
        // taken its entries out.
        EXPECT_TRUE(before.sameAs(RegistrySnapshot()));
        ::dlclose(h);
    }
    // Must come before modules goes out of scope, or the host's list would be left with pointers
    // to destroyed modules.
    host::testkit::restoreModuleList();
}

INSTANTIATE_TEST_SUITE_P(Table, PluginLoadCases, ::testing::ValuesIn(LOAD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Thread notices arrive through the same entry as the process ones. They must answer TRUE without
// registering anything a second time and without clearing the modules the attach had found.
TEST_F(PluginLoad, ThreadAttachAndDetachChangeNothing)
{
    PluginLoader plugin(PLUGIN);
    ASSERT_TRUE(plugin.isAttached()) << plugin.error();
    auto entry = plugin.function<BOOL(HINSTANCE, DWORD, LPVOID)>("DllMain");
    const RegistrySnapshot attached;
    const auto viDir = plugin.function<const Kr_1_1::Module*()>(sym::VIDIR)();
    EXPECT_EQ(entry(plugin.handle(), DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(entry(plugin.handle(), DLL_THREAD_DETACH, nullptr), TRUE);
    EXPECT_TRUE(attached.sameAs(RegistrySnapshot()));
    EXPECT_EQ(plugin.function<const Kr_1_1::Module*()>(sym::VIDIR)(), viDir);
    // Gives the comparison above its meaning, as two null pointers would be equal as well.
    EXPECT_NE(viDir, nullptr);
}

// Two plug-ins and the host share the registries here. The library is unloaded while the other
// plug-in stays, so removing by class or by clearing a list would take foreign entries along and
// be seen.
TEST_F(PluginLoad, UnloadingLeavesEveryRegistryAsBeforeButForOtherPluginsEntries)
{
    // The host's own entries before the plug-in comes: an Object pre-processing operation and
    // a custom-data generator under the scanner camera's key.
    using PreProcess = Tz::IOMessages::IOResult (*)(Tz::Object*);
    // The lambda captures nothing and so converts to a function pointer. Its address serves as the
    // identity of the host's entry in the checks after the unload and in the clean-up.
    static const PreProcess hostPreprocess = [](Tz::Object*) -> Tz::IOMessages::IOResult { return 5; };
    auto& preprocess = Tz::PointSetOps::PreProcess::execPreprocess;
    preprocess.add(Tz::Object::Class(), hostPreprocess);
    using Generator = Tz::Picture::CustomData* (*)(Tz::Picture*);
    static const Generator hostGenerator = [](Tz::Picture*) -> Tz::Picture::CustomData* { return nullptr; };
    Tz::Picture::CustomData::customDataGenerator[100] = hostGenerator;
    // The list of removed names keeps growing over the tests of one process, so just the increase
    // can be checked.
    const size_t removedBefore = Tz::UIDispatcher::getRemovedCommandNames().size();
    const RegistrySnapshot before;

    PluginLoader plugin(PLUGIN);
    ASSERT_TRUE(plugin.isAttached()) << plugin.error();
    // target answers null when the stored callable is of a type other than Generator. Either that
    // or a different address shows that the host's generator was replaced.
    const Generator* libraryGenerator = Tz::Picture::CustomData::customDataGenerator.at(100).target<Generator>();
    EXPECT_TRUE(!libraryGenerator || *libraryGenerator != hostGenerator);
    PluginLoader other(FAKE_ADDS);
    ASSERT_TRUE(other.isAttached()) << other.error();
    // The other plug-in hands out its functions by index until it answers null. Their addresses
    // are how its entries are recognised in the lists below.
    std::set<const void*> others;
    for (int i = 0; auto f = other.function<const void*(int)>("fakePluginFunction")(i); ++i)
        others.insert(f);
    ASSERT_EQ(others.size(), 2u);
    // The other plug-in's entry for the scan class stands before the library's.
    ASSERT_FALSE(Tz::CompensatedColorizer::Operations::filterNullPoints.entries().empty());
    EXPECT_TRUE(others.count(reinterpret_cast<const void*>(
        Tz::CompensatedColorizer::Operations::filterNullPoints.entries().front().second)));

    // Detach and close are separate steps here because the library's getters can be called while
    // it is still open; after close its symbols are gone.
    plugin.detach();
    EXPECT_EQ(plugin.function<const Kr_1_1::Module*()>(sym::VIDIR)(), nullptr);
    EXPECT_EQ(plugin.function<const Kr_1_1::Module*()>(sym::VUVAZ2)(), nullptr);
    EXPECT_TRUE(plugin.function<std::vector<std::string>()>(sym::SPECIFICATIONS)().empty());
    plugin.close();
    EXPECT_TRUE(plugin.isGone());

    // Every registry as before, apart from the other plug-in's entries and the key-100
    // generator, which the library replaced at load and removed at unload.
    RegistrySnapshot after;
    std::map<std::string, RegistrySnapshot::Entries> expected = before.lists();
    // The entry is taken out of the expectation because the unload removes the key altogether and
    // does not put the host's generator back.
    expected.erase("Picture::CustomData::customDataGenerator[100]");
    std::map<std::string, RegistrySnapshot::Entries> seen;
    for (auto [name, entries] : after.lists()) {
        // Just entries whose function belongs to the other plug-in are dropped. Had the library
        // removed the host's operation or left one of its own, the lists would differ.
        std::erase_if(entries, [&](const auto& e) { return others.count(e.second) != 0; });
        seen[name] = entries;
    }
    EXPECT_EQ(seen, expected);
    ASSERT_FALSE(preprocess.entries().empty());
    // Later entries stand before earlier ones, so the host's operation, added first of all, must
    // still be the last.
    EXPECT_EQ(preprocess.entries().back().second, hostPreprocess);

    // The library's commands and class records are gone, the seam-line commands first.
    EXPECT_TRUE(libraryCommands().empty());
    EXPECT_TRUE(libraryClasses().empty());
    for (const Row& row : ROWS)
        EXPECT_EQ(Kr_1_1::ClassRegistry::instance().find(String(row.name)), nullptr) << row.name;
    const std::vector<String> removed = Tz::UIDispatcher::getRemovedCommandNames();
    // The last five names are this unload's, from COMMANDS[4] back to COMMANDS[0]: the reverse of
    // the order in which they were registered.
    ASSERT_EQ(removed.size(), removedBefore + 5);
    const std::vector<String> order(removed.end() - 5, removed.end());
    EXPECT_EQ(order, (std::vector<String>{String(COMMANDS[4]), String(COMMANDS[3]), String(COMMANDS[2]),
                                          String(COMMANDS[1]), String(COMMANDS[0])}));

    other.unload();
    EXPECT_TRUE(other.isGone());
    // The registry outlives the test. Left in place, this entry would count as a pre-processing
    // entry in registriesWithLibraryEntries and upset later tests in the same process.
    std::erase_if(preprocess.entries(), [](const auto& e) { return e.second == hostPreprocess; });
}

// Scans of older projects read their distance calibration element while the library is
// attached, and only then.
TEST_F(PluginLoad, TheReaderOfOlderScansComesWithTheAttach)
{
    PluginLoader plugin(PLUGIN);
    ASSERT_TRUE(plugin.isAttached()) << plugin.error();
    // The symbol does not carry the return type, so the type given here has to agree with the
    // library's declaration of the function.
    const auto make = plugin.function<std::unique_ptr<Tz::LegacyDistCalibReader>()>("_ZN2Tz25makeLegacyDistCalibReaderEv");
    ASSERT_NE(make, nullptr);
    // The reader is destroyed at the end of this statement, before the detach and while the
    // library's code is still mapped.
    EXPECT_TRUE(make());
    plugin.detach();
    // The function can still be called after the detach, as the library stays open until unload,
    // but it makes no reader any more.
    EXPECT_FALSE(make());
    plugin.unload();
}

TEST_F(PluginLoad, UnloadsAndLoadsAgain)
{
    // The second round repeats the static registrations, which happens only if the first round
    // really removed the library from the process: a library that stayed mapped would not run its
    // initialisers again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const RegistrySnapshot before;
        PluginLoader plugin(PLUGIN);
        ASSERT_TRUE(plugin.isAttached()) << plugin.error();
        // Shows that the classes were there, so that the empty lists after the unload mean
        // something.
        EXPECT_FALSE(libraryClasses().empty());
        plugin.unload();
        EXPECT_TRUE(plugin.isGone());
        EXPECT_TRUE(libraryClasses().empty());
        EXPECT_TRUE(libraryCommands().empty());
        EXPECT_TRUE(before.sameAs(RegistrySnapshot()));
    }
}

// After a refusal the loader still calls the entry for the detach and closes the file within its
// constructor, so there is nothing left for the test to unload.
TEST_F(PluginLoad, ARefusedAttachIsDetachedAndClosedAtOnce)
{
    host::testkit::LogCapture log;
    PluginLoader plugin(FAKE_REFUSES);
    EXPECT_FALSE(plugin.isAttached());
    EXPECT_TRUE(plugin.refused());
    EXPECT_TRUE(plugin.isGone());
    std::vector<std::string> calls;
    // Records of the loader or the host may be in the same log; the source narrows them to what
    // the plug-in's entry wrote, in the order of its calls.
    for (const auto& r : log.records())
        if (r.source == String("FakePlugin"))
            calls.push_back(r.text.toUtf8());
    EXPECT_EQ(calls, (std::vector<std::string>{"fake plug-in attach", "fake plug-in detach"}));

    // A file that cannot be opened is a different outcome from a refusal: no entry was asked, so
    // refused stays false and the reason is in error.
    PluginLoader missing("/nonexistent/libnothing.so");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.refused());
    EXPECT_FALSE(missing.error().empty());
}

} // namespace
