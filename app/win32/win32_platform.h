// The platform layer on Win32.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commdlg.h>

#include <functional>
#include <string>

#include "../platform.h"

namespace vantrel::app::win32 {

// The system's window behind a window made by the Win32 platform.
HWND HandleOf(platform::Window& window);

// For tests, which cannot drive the system's dialog reliably: called instead
// of GetOpenFileNameW with the very structure it would get, on the window's
// thread. An empty function brings the system's dialog back.
void ReplaceGetOpenFileName(std::function<BOOL(OPENFILENAMEW&)> replacement);

// The key under HKEY_CURRENT_USER where the window keeps what it remembers
// between starts, Software\Vantrel\Vantrel Demo; tests running side by
// side give each its own.
std::wstring SettingsKey();
void UseSettingsKey(std::wstring key);

}  // namespace vantrel::app::win32
