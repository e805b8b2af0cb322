#include "targets/TargetCommands.h"

#include "targets/CBFit.h"

#include "core/LibraryModule.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/SelectionEntry.h"
#include "host/model/StateContext.h"
#include "host/model/UiStubs.h"

namespace Commands {
namespace {

constexpr int WAIT_CURSOR = 0x7F02;

Tz::PtSetObject* scanObjectOf(const Kr_1_1::SmartPtr<Tz::SelectionEntry>& entry)
{
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> data = entry ? entry->getScanData() : nullptr;
    const Tz::PointSet* set = data ? data->getPointSet() : nullptr;
    return set ? set->getContainer() : nullptr;
}

} // namespace

std::pair<Tz::CommandInterf::Accessibility, Tz::CommandInterf::Switchability>
Chessboard2DetectionCommand::evaluate(const Tz::StateContext& state) const
{
    auto answer = Tz::Command::evaluate(state);
    if (answer.first != ACCESSIBLE)
        return answer;
    const Kr_1_1::SmartPtr<Tz::SelectionEntry> entry = getContextSelectionEntry(state, false);
    const Tz::AllocMain hold(true);
    const Kr_1_1::SmartPtr<Tz::Object> first = state.getFirstSelectionObject();
    Kr_1_1::SmartPtr<Tz::Object> scanObject;
    if (!entry) {
        const Kr_1_1::SmartPtr<Tz::Viewer> viewer = state.getActiveViewer();
        const Kr_1_1::SmartPtr<Tz::Object> shown = viewer ? viewer->getObject() : nullptr;
        if (shown && shown->isKindOf(Tz::PtSetObject::Class()))
            scanObject = shown;
    } else {
        if (state.isSelectionPointWriteLocked())
            return {ACCESSIBILITY_2, answer.second};
        Tz::PtSetObject* object = scanObjectOf(entry);
        Tz::FindObject find(object, 0, 0xFFFFFFFFu);
        if (!object || !first || !find.search(first.get()))
            return {ACCESSIBILITY_1, answer.second};
        scanObject = find.getMatch();
    }
    if (!scanObject || state.isObjectPointWriteLocked(scanObject.get()))
        return {ACCESSIBILITY_2, answer.second};
    return answer;
}

Kr_1_1::SmartPtr<Tz::Object> Chessboard2DetectionCommand::execute(const Tz::StateContext& state)
{
    const Tz::CursorShape cursor(WAIT_CURSOR, theModule());
    const Kr_1_1::SmartPtr<Tz::SelectionEntry> entry = getContextSelectionEntry(state, true);
    Tz::AllocMain hold(true);
    const Kr_1_1::SmartPtr<Tz::Object> first = state.getFirstSelectionObject();
    if (!first)
        return Tz::Command::execute(state);
    Tz::FindObject find(Tz::PtSetObject::Class(), 0, 0xFFFFFFFFu);
    find.search(first.get());
    const Kr_1_1::SmartPtr<Tz::Object> match = find.getMatch();
    auto* object = dynamic_cast<Tz::PtSetObject*>(match.get());
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> data = object ? object->getScanDataInterf() : nullptr;
    if (!data || !data->getPointSet())
        return Tz::Command::execute(state);
    if (!object->isLoaded()) {
        int loaded;
        {
            const Tz::ReleaseAllocMain released(hold);
            loaded = object->loadDataAndUnloadUnusedData();
        }
        if (loaded != 0)
            return Tz::Command::execute(state);
    }
    {
        Kr_1_1::SmartPtr<Tz::CBFit> finder(new Tz::CBFit(data, Tz::CBFit::getDefaultCriteria()));
        hold.release();
        const Tz::SyncAll sync(false, Tz::Models::context(-1));
        finder->findCBs();
    }
    return nullptr;
}

Kr_1_1::SmartPtr<Tz::CommandInputDescription> Chessboard2DetectionCommand::getCommandInputDescription() const
{
    Kr_1_1::SmartPtr<Tz::CommandInputDescription> description = Tz::Command::getCommandInputDescription();
    if (description) {
        description->addInputKind(1);
        description->addInputKind(34);
        description->allowViewer(6);
        description->allowViewer(8);
        description->allowViewer(4);
    }
    return description;
}

} // namespace Commands
