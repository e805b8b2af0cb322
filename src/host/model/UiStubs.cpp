/*
 * Answers user-interface calls without showing anything, and appends most of them as Event entries
 * to one process-wide list that can be copied out or cleared. Cursor and status objects append one
 * entry when built and another when destroyed, so the list shows what happened in between. A mutex
 * guards the list, while the answer, the block count and the test switch are atomics read without
 * it.
 */
#include "host/model/UiStubs.h"

#include <mutex>

std::atomic<DWORD> MainThreadIdContainer::mainThreadID{0};

namespace host::ui {
namespace {

struct UiState {
    std::mutex mutex;
    std::vector<Event> events;
    std::atomic<int> answer{6};
    std::atomic<int> blocks{0};
    std::atomic<bool> blockedByTest{false};
};

UiState& ui()
{
    // Created at first use and not deleted, so an object destroyed late in process exit can still
    // record its end.
    static UiState* s = new UiState;
    return *s;
}

void record(Event e)
{
    UiState& s = ui();
    std::lock_guard lock(s.mutex);
    s.events.push_back(std::move(e));
}

} // namespace

std::vector<Event> events()
{
    UiState& s = ui();
    std::lock_guard lock(s.mutex);
    return s.events;
}

void clearEvents()
{
    UiState& s = ui();
    std::lock_guard lock(s.mutex);
    s.events.clear();
}

void setDecideAnswer(int answer) { ui().answer.store(answer); }
void setDialogsBlocked(bool blocked) { ui().blockedByTest.store(blocked); }

} // namespace host::ui

int SyncMessageBoxUserInform(const Kr_1_1::String& text, UINT style, UINT helpId)
{
    host::ui::record({"inform", text, style, helpId, 1});
    return 1;
}

int SyncMessageBoxUserDecide(const Kr_1_1::String& text, UINT style, UINT helpId)
{
    // Read once, so the recorded answer and the returned one agree even if another thread changes
    // it meanwhile.
    const int answer = host::ui::ui().answer.load();
    host::ui::record({"decide", text, style, helpId, answer});
    return answer;
}

namespace Tz {

// A count rather than a flag lets blocks nest: when one of two live blocks ends, the count drops
// to 1 and dialogs stay blocked.
DlgBaseBlock::DlgBaseBlock() { host::ui::ui().blocks.fetch_add(1); }
DlgBaseBlock::~DlgBaseBlock() { host::ui::ui().blocks.fetch_sub(1); }

bool DlgBaseBlock::isBlocked() { return host::ui::ui().blocks.load() > 0 || host::ui::ui().blockedByTest.load(); }

CursorShape::CursorShape(int cursorId, const Kr_1_1::Module& module)
{
    host::ui::record({"cursor", module.getModuleName(), static_cast<unsigned>(cursorId), 0, 0});
}

CursorShape::~CursorShape() { host::ui::record({"cursorEnd", {}, 0, 0, 0}); }

StatusBar::StatusBar(const Kr_1_1::String& text) { host::ui::record({"status", text, 0, 0, 0}); }

StatusBar::~StatusBar() { host::ui::record({"statusEnd", {}, 0, 0, 0}); }

Kr_1_1::String hostText(uint32_t id)
{
    const Kr_1_1::String text = Kr_1_1::String::loadFromResource(id, Kr_1_1::Module::hostModule("ViDir"));
    if (!text.isNull())
        return text;
    // Without a resource text the id itself stays visible: 42 gives "Text42".
    return Kr_1_1::String(L"Text") + Kr_1_1::String::number(static_cast<int64_t>(id));
}

void TzProcessMessages(void*, int a, int b)
{
    host::ui::record({"processMessages", {}, static_cast<unsigned>(a), static_cast<unsigned>(b), 0});
}

} // namespace Tz
