/*
 * Gives the scan class its runtime identity, its key table, its registration with the point set
 * factory, and its construction, clearing and import. The key table lives in a mutex-guarded slot
 * that the class creator fills and empties; registration takes the scan's identifier from it, so
 * initStatics() has to run first. A new scan shares one parameter record among its view, hardware,
 * status and operator objects. Import tries the native format and falls back to the base class if
 * that fails.
 */
#include "scan/Scan2DataBase.h"

#include "bus/AutomationData.h"
#include "bus/FileFromDataStreamParser.h"
#include "bus/VBLMessageSaver.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryModule.h"
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/PointSetFactory.h"
#include "host/model/ScanPolar3dGen.h"
#include "scan/ScanLocks.h"

#include <stdexcept>

namespace Tz {

namespace {

const char* const SOURCE = "TzScan2Data";

// Tokens 1 to 24 without 21; the array ends with a null key whose token is the next number.
const KeyTableEntry scanKeys[] = {
    {1, "ScanViewDef"},      {2, "ScanViewDefEx1"},  {3, "ScanHardware"},    {4, "ScanHardwareEx1"},
    {5, "ScanHardwareEx2"},  {6, "ScanHardwareEx3"}, {7, "ScanHardwareEx4"}, {8, "ScanHardwareEx5"},
    {9, "ScanHardwareEx6"},  {10, "ScanHardwareEx7"}, {11, "ScanStatus"},    {12, "ScanOperator"},
    {13, "ScanOperation"},   {14, "ReflStat"},       {15, "DistStat"},       {24, "Scan2DataBase"},
    {16, "DataRect"},        {18, "StorageDistFact"}, {19, "DataMode"},      {17, "ScanInfo"},
    {20, "DistDataFormat"},  {22, "ColorDataFormat"}, {23, "ScanParameter"}, {25, nullptr},
};

// Has to match the token of "Scan2DataBase" in scanKeys; the factory registration gets its
// identifier through it.
constexpr uint32_t CLASS_IDENTIFIER_TOKEN = 24;

// The table is shared and constant: readers take a pointer under the mutex and then look up keys
// without it.
struct KeyTableSlot {
    std::mutex mutex;
    std::shared_ptr<const KeyTable> table;
};

KeyTableSlot& keyTableSlot()
{
    static KeyTableSlot slot;
    return slot;
}

template <class T>
std::unique_ptr<Polar3d<T>> createPolar()
{
    return std::make_unique<Scan2DataBase::ScanPolar3d<T>>();
}

// The three components of p are already polar, so they go through fromPolar; the three-argument
// constructor used by polarFromCartesian would convert them as Cartesian values.
template <class T>
std::unique_ptr<Polar3d<T>> copyPolar(const Polar3d<T>& p)
{
    return std::make_unique<Scan2DataBase::ScanPolar3d<T>>(Scan2DataBase::ScanPolar3d<T>::fromPolar(p.x, p.y, p.z));
}

template <class T>
std::unique_ptr<Polar3d<T>> polarFromCartesian(T x, T y, T z)
{
    return std::make_unique<Scan2DataBase::ScanPolar3d<T>>(x, y, z);
}

} // namespace

// ---- runtime class ---------------------------------------------------------------------------

// The key table's slot is made first, so it outlives the creator, whose destruction empties it.
Scan2DataBase::ClassCreator::ClassCreator() : Kr_1_1::TzClass("Scan2DataBase", PointSet::Class(), libraryModule(), 0)
{
    keyTableSlot();
}

Scan2DataBase::ClassCreator::~ClassCreator() { clearClassStatics(); }

// Repeated calls keep the existing table; a call after clearClassStatics() builds it again.
void Scan2DataBase::ClassCreator::initClassStatics() const
{
    KeyTableSlot& slot = keyTableSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.table)
        slot.table = std::make_shared<const KeyTable>(scanKeys);
}

// Drops only the slot's reference. A caller that got the table from keyTable() before keeps it
// alive until it lets go.
void Scan2DataBase::ClassCreator::clearClassStatics() const
{
    KeyTableSlot& slot = keyTableSlot();
    std::lock_guard lock(slot.mutex);
    slot.table.reset();
}

// The creator is made on the first call, and C++ makes concurrent first calls wait for it. Its
// constructor does not fill the key table.
const Kr_1_1::TzClass* Scan2DataBase::Class()
{
    static const ClassCreator creator;
    return &creator;
}

const Kr_1_1::TzClass* Scan2DataBase::getClassType() const { return Class(); }

void Scan2DataBase::initStatics() { static_cast<const ClassCreator*>(Class())->initClassStatics(); }

void Scan2DataBase::clearStatics() { static_cast<const ClassCreator*>(Class())->clearClassStatics(); }

std::shared_ptr<const KeyTable> Scan2DataBase::keyTable()
{
    KeyTableSlot& slot = keyTableSlot();
    std::lock_guard lock(slot.mutex);
    return slot.table;
}

// Gives a null string while the table is not built, so callers can tell a missing table from a
// found key.
Kr_1_1::String Scan2DataBase::key(uint32_t token)
{
    const std::shared_ptr<const KeyTable> table = keyTable();
    return table ? table->key(token) : Kr_1_1::String();
}

// Turns the null string of a missing table into an empty one, which registerPointSetType() tests
// for and refuses.
Kr_1_1::String Scan2DataBase::getPointSetClassIdentifier()
{
    const Kr_1_1::String id = key(CLASS_IDENTIFIER_TOKEN);
    return id.isNull() ? Kr_1_1::String(L"") : id;
}

// scanTypesTable is built with the library's other statics (plugin/StaticRegistrations.cpp).

// ---- registration ----------------------------------------------------------------------------

bool Scan2DataBase::registerPointSetType()
{
    // The polar types are added before the factory is looked up, so a false result leaves them
    // registered; unregisterPointSetType() removes them.
    ScanPolar3dGen<double>::addType(Class(), &createPolar<double>, &copyPolar<double>, &polarFromCartesian<double>);
    ScanPolar3dGen<float>::addType(Class(), &createPolar<float>, &copyPolar<float>, &polarFromCartesian<float>);
    const Kr_1_1::SmartPtr<PointSetFactory> factory = Models::getPointSetFactory();
    if (!factory)
        return false;
    const Kr_1_1::String id = getPointSetClassIdentifier();
    if (id.isEmpty()) {
        Models::logMsgOnline(host::log::Error, "The scan key table does not exist.", SOURCE, __LINE__,
                             "Tz::Scan2DataBase::registerPointSetType");
        return false;
    }
    factory->registerType(id, &createPointSetForFactory, Kr_1_1::String(L""));
    return true;
}

// Removes the polar types first, so they go even when there is no factory and the result is false.
bool Scan2DataBase::unregisterPointSetType()
{
    ScanPolar3dGen<double>::removeType(Class());
    ScanPolar3dGen<float>::removeType(Class());
    const Kr_1_1::SmartPtr<PointSetFactory> factory = Models::getPointSetFactory();
    if (!factory)
        return false;
    // The name is written out instead of read through key(), so this also works after
    // clearStatics() has dropped the table.
    return factory->unregisterType(Kr_1_1::String(L"Scan2DataBase"));
}

// The factory's callback for a new scan. The hold keeps the model context while its
// polarPointStores setting selects the store; without a context there is no scan and the result is
// null.
PointSet* Scan2DataBase::createPointSetForFactory()
{
    AllocMain hold(true, Models::context(-1));
    const Kr_1_1::SmartPtr<ModelContext>& ctx = hold.getContext();
    if (!ctx)
        return nullptr;
    return createDefaultStore(ctx->polarPointStores.load());
}


// ---- construction ----------------------------------------------------------------------------

Scan2DataBase::Scan2DataBase(const Kr_1_1::String& name) : PointSet(name)
{
    // The record has to exist before the five objects below, as each is built on this same record
    // and not on one of its own.
    scannerParam = Kr_1_1::SmartPtr<ScannerParam>(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    scannerParam->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    scannerParam->initAttributes();
    viewDef = Kr_1_1::SmartPtr<ScanViewDef>(new ScanViewDef(scannerParam));
    hardware = Kr_1_1::SmartPtr<ScannerHW>(new ScannerHW(scannerParam));
    scannerStatus = Kr_1_1::SmartPtr<ScannerStatus>(new ScannerStatus(scannerParam));
    scanOperator = Kr_1_1::SmartPtr<ScanOperator>(new ScanOperator(scannerParam));
    scanOperation = Kr_1_1::SmartPtr<ScanOperation>(new ScanOperation(scannerParam));
    pointSetValue2047 = 2047;
    saveState = 2;
    {
        // The grid size and the calibration pointers are set under the scan's write lock, the same
        // kind of lock the destructor uses to drop the calibrations.
        ScanWriteLockGuard lock(this);
        viewDef->setNumRows(0);
        viewDef->setNumCols(0);
        if (viewDef->getNumRows() != 0 && viewDef->getNumCols() != 0) {
            pointSetFlags.fetch_or(PS_LOAD_STARTED);
            numCols = viewDef->getNumCols();
            numRows = viewDef->getNumRows();
        }
        calib = nullptr;
        distCalib = nullptr;
    }
    storedNumCols = numCols;
    // The colour mode is set both in the base class and in the record, so the two start out equal.
    PointSet::setColorMode(0);
    scannerParam->setColorMode(0);
    inclinationDataBuffer = Kr_1_1::SmartPtr<NodeBuffer>(new NodeBuffer);
}

// The calibrations are dropped here directly: a dying scan has no other user, and setCalib
// would take the setter lock and a model-context hold inside the write lock.
Scan2DataBase::~Scan2DataBase()
{
    // Declared outside the locked block so that the references moved into them are released only
    // after the write lock is gone; destroying a calibration then does not run under it.
    Kr_1_1::SmartPtr<Scan2DataCalib> oldCalib;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> oldDistCalib;
    {
        ScanWriteLockGuard lock(this);
        oldCalib = std::move(calib);
        // The loaded flag is cleared in the same locked section that takes the calibration away,
        // so a reader under the lock does not find the flag set without a calibration.
        pointSetStateFlags.fetch_and(static_cast<uint16_t>(~PS_STATE_CALIB_LOADED), std::memory_order_release);
        oldDistCalib = std::move(distCalib);
        referencePicture.reset();
    }
    writeProtections.clear();
}

// ---- class identity, raw streams, clear, import ----------------------------------------------

bool Scan2DataBase::isScanTypeSupported(const Kr_1_1::String& type) const
{
    const auto entry = [](ScanTypes key) -> const Kr_1_1::String& {
        const auto it = scanTypesTable.find(key);
        if (it == scanTypesTable.end())
            throwMapKey();
        return it->second;
    };
    return type == entry(SCAN_TYPE_NONE) || type == entry(SCAN_TYPE_STATIONARY_SCANNING);
}

// Zeroes the distance and colour of each point but keeps the grid and its size. A scan without
// valid data is left untouched.
void Scan2DataBase::clear()
{
    if (!hasValidData())
        return;
    const uint64_t n = size();
    for (uint64_t i = 0; i < n; ++i) {
        setDistance(static_cast<int64_t>(i), 0.0);
        setColor(static_cast<int64_t>(i), Color(0, 0, 0, 0));
    }
}

// Tries the native import and, on any nonzero result such as 89 for no file, logs the code and
// lets the base class import. Only the base class's result then reaches the caller.
int Scan2DataBase::import(FileInfo* info, AllocMain& hold)
{
    // importV9() takes the data access lock and then its own AllocMain hold; keeping the caller's
    // hold would reverse that order. The hold stays released on success and is passed released to
    // the base class.
    hold.release();
    // A null info becomes an empty path, so it takes the same failure route as an unreadable file.
    const int result = importV9(info ? info->stringPath : Kr_1_1::String(L""));
    if (result != 0) {
        Models::appendLogMsgExt(Kr_1_1::String(L"Native scan import returned ") + Kr_1_1::String::number(result),
                                host::log::State, SOURCE, __LINE__, "Tz::Scan2DataBase::import");
        return PointSet::import(info, hold);
    }
    if (info) {
        // The file info is stored only after a successful import, under the guard that the
        // reference picture code also takes to read the storage path.
        ScanWriteLockGuard lock(this);
        fileInfo = *info;
    }
    return 0;
}

} // namespace Tz
