#pragma once
// The Windows and MFC stand-in the library is written against: include this where the
// library would include the Windows or MFC headers.
#include "host/platform/Files.h"
#include "host/platform/Handles.h"
#include "host/platform/Mfc.h"
#include "host/platform/Rect.h"
#include "host/platform/Sync.h"
#include "host/platform/System.h"
#include "host/platform/Threads.h"
#include "host/platform/WinTypes.h"
