#pragma once
// The host's user-interface calls. Nothing is shown and nothing blocks: each call is
// recorded (host::ui::events), a question gets the answer a test injected (6, yes, unless set),
// and the dialog block can be switched from a test.
#include "host/base/Module.h"
#include "host/base/String.h"
#include "host/platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Information for the user; returns 1 (OK) at once.
int SyncMessageBoxUserInform(const Kr_1_1::String& text, UINT style = 0, UINT helpId = 0);
// A question; returns host::ui's answer (6 = yes unless a test injected 7 = no).
int SyncMessageBoxUserDecide(const Kr_1_1::String& text, UINT style = 0, UINT helpId = 0);

// The application's main thread (the thread of the plug-in's attach); 0 until someone sets it.
struct MainThreadIdContainer {
    static std::atomic<DWORD> mainThreadID;
};

namespace Tz {

// Blocks the host's dialogs while it lives.
class DlgBaseBlock {
public:
    DlgBaseBlock();
    ~DlgBaseBlock();
    DlgBaseBlock(const DlgBaseBlock&) = delete;
    DlgBaseBlock& operator=(const DlgBaseBlock&) = delete;

    // True while a block lives or a test set it (host::ui::setDialogsBlocked).
    static bool isBlocked();
};

// Shows a cursor (a system cursor id such as 0x7F02, the wait cursor) while it lives.
class CursorShape {
public:
    CursorShape(int cursorId, const Kr_1_1::Module& module);
    ~CursorShape();
    CursorShape(const CursorShape&) = delete;
    CursorShape& operator=(const CursorShape&) = delete;
};

// Shows a text in the status line while it lives.
class StatusBar {
public:
    explicit StatusBar(const Kr_1_1::String& text);
    ~StatusBar();
    StatusBar(const StatusBar&) = delete;
    StatusBar& operator=(const StatusBar&) = delete;
};

// A text of the host's main library by resource id: the string resource of "ViDir" (780 is
// "%d of %d points hit"), or "Text<n>" for the ids the stand-in has no text for.
Kr_1_1::String hostText(uint32_t id);

// Lets the host process pending window messages.
void TzProcessMessages(void* window = nullptr, int a = 0, int b = 0);

} // namespace Tz

namespace host::ui {

struct Event {
    std::string kind;  // "inform", "decide", "cursor", "cursorEnd", "status", "statusEnd", "processMessages"
    Kr_1_1::String text;
    unsigned a = 0;  // style, cursor id
    unsigned b = 0;  // help id
    int answer = 0;
};

std::vector<Event> events();
void clearEvents();
// The answer of every later SyncMessageBoxUserDecide (6 by default).
void setDecideAnswer(int answer);
void setDialogsBlocked(bool blocked);

} // namespace host::ui
