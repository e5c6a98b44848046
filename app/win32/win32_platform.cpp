// Maps the platform layer onto Win32: a window is a window of our own class,
// its controls are BUTTON and STATIC children, the open dialog is the system's
// GetOpenFileNameW, errors are message boxes, progress is a small window with
// a progress bar from the common controls, and work off the window's thread
// comes back through PostMessageW.
//
// Text is UTF-8 inside and UTF-16 at the boundary: the W functions can name
// every file, the A functions only those of one code page.
#include "win32_platform.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "../messages.h"

namespace vantrel::app {

namespace {

using namespace platform;

constexpr wchar_t WindowClass[] = L"VantrelDemoWindow";
constexpr UINT RunPostedMessage = WM_APP + 1;
// wParam: a child that is to have the focus whenever the window is active.
constexpr UINT FocusChildMessage = WM_APP + 2;
// F1 in one of the window's controls, sent to the window.
constexpr UINT HelpMessage = WM_APP + 3;
// The About item of the window menu: below the system's own, a multiple of 16.
constexpr UINT AboutCommand = 0x0010;

// The open dialog's options, 0xA81806 in all. The overwrite prompt belongs to
// save dialogs and asks nothing here.
constexpr DWORD OpenFlags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                            OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING;
static_assert(OpenFlags == 0xA81806);
// Characters for the dialog's file name, the terminating zero included. A
// longer path makes the dialog fail, which counts as a cancel.
constexpr DWORD NameBufferSize = 262;

// A push button of the usual height; its width is set by the form.
constexpr int DefaultButtonWidth = 75;
constexpr int DefaultButtonHeight = 22;
// Child control identifiers: clear of IDOK and IDCANCEL, which the dialog
// manager sends for Enter and Escape.
constexpr int FirstControlId = 100;

std::function<BOOL(OPENFILENAMEW&)> replacedGetOpenFileName;
std::wstring settingsKey = L"Software\\Vantrel\\Vantrel Demo";
constexpr wchar_t LastFolderValue[] = L"LastFolder";
// DeCompress's dialog: packed files first, all files on request. The
// literal's own terminating zero ends the list.
constexpr wchar_t PackedFilesFilter[] = L"Packed files (*.pak)\0*.pak\0All files (*.*)\0*.*\0";

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(n, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::string WindowText(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

// Geometry is given in pixels at 96 dpi (100 %) and scaled by the DPI of the
// window's monitor (the manifest makes the program aware of each monitor's).
constexpr UINT BaseDpi = 96;

template <class Function>
Function* User32Function(const char* name) {
  return reinterpret_cast<Function*>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

UINT SystemDpi() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : BaseDpi;
}

// GetDpiForWindow and its kin exist from Windows 10 1607 on.
UINT DpiOf(HWND hwnd) {
  static const auto getDpiForWindow = User32Function<UINT WINAPI(HWND)>("GetDpiForWindow");
  const UINT dpi = hwnd && getDpiForWindow ? getDpiForWindow(hwnd) : 0;
  return dpi != 0 ? dpi : SystemDpi();
}

int Scaled(int value, UINT dpi) {
  return ::MulDiv(value, static_cast<int>(dpi), static_cast<int>(BaseDpi));
}

// The system's message font, as dialogs use it, at a DPI; made once for each.
HFONT Font(UINT dpi) {
  static std::map<UINT, HFONT> fonts;  // the window's thread only
  if (const auto it = fonts.find(dpi); it != fonts.end()) return it->second;
  static const auto forDpi =
      User32Function<BOOL WINAPI(UINT, UINT, PVOID, UINT, UINT)>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  HFONT font = nullptr;
  if (forDpi ? forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)
             : ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    if (!forDpi) {
      metrics.lfMessageFont.lfHeight = ::MulDiv(
          metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
    }
    font = ::CreateFontIndirectW(&metrics.lfMessageFont);
  }
  if (!font) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  fonts[dpi] = font;
  return font;
}

// Places a child at `bounds` (pixels at 96 dpi) in its parent's DPI, and gives
// it the font of that DPI.
void PlaceChild(HWND child, const Rect& bounds) {
  const UINT dpi = DpiOf(::GetParent(child));
  ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(Font(dpi)), FALSE);
  ::MoveWindow(child, Scaled(bounds.left, dpi), Scaled(bounds.top, dpi), Scaled(bounds.width, dpi),
               Scaled(bounds.height, dpi), TRUE);
}

// A caption as shown: "&Compress" reads "Compress", "&&" is one '&'.
std::string VisibleText(const std::string& caption) {
  std::string text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  return text;
}

// Line breaks as the STATIC control wants them.
std::wstring WithCrLf(const std::string& text) {
  std::wstring wide;
  for (const wchar_t c : Widen(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  return wide;
}

// Message boxes open centred on the screen; these are moved over the window
// they belong to, once the system has made them and before they show.
thread_local HHOOK centreHook = nullptr;
thread_local HWND centreOver = nullptr;

LRESULT CALLBACK CentreMessageBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && centreOver != nullptr) {
    const HWND box = reinterpret_cast<HWND>(wParam);
    RECT over, frame;
    ::GetWindowRect(centreOver, &over);
    ::GetWindowRect(box, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    ::SetWindowPos(box, nullptr, over.left + (over.right - over.left - width) / 2,
                   over.top + (over.bottom - over.top - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    centreOver = nullptr;  // once: later boxes of its own are its business
  }
  return ::CallNextHookEx(centreHook, code, wParam, lParam);
}

HWND NewChild(HWND parent, const wchar_t* className, const std::string& text, DWORD style, int id) {
  const HWND child = ::CreateWindowExW(
      0, className, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, DefaultButtonWidth,
      DefaultButtonHeight, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      ::GetModuleHandleW(nullptr), nullptr);
  if (!child) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  PlaceChild(child, {0, 0, DefaultButtonWidth, DefaultButtonHeight});
  return child;
}

// A window of our class hands its messages to the object it was created for.
class Host {
 public:
  virtual ~Host() = default;
  virtual LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<Host*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return host ? host->Handle(hwnd, message, wParam, lParam)
              : ::DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND NewHostWindow(Host* host, DWORD exStyle, DWORD style, HWND owner) {
  const HWND hwnd =
      ::CreateWindowExW(exStyle, WindowClass, L"", style, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                        owner, nullptr, ::GetModuleHandleW(nullptr), host);
  if (!hwnd) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot create a window");
  }
  return hwnd;
}

// Destroys a window of our class without calling back into its host, which
// is being destroyed itself.
void DestroyHostWindow(HWND hwnd) {
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  ::DestroyWindow(hwnd);
}

// `width` and `height` in pixels at 96 dpi.
void ResizeClientArea(HWND hwnd, int width, int height) {
  const UINT dpi = DpiOf(hwnd);
  RECT frame{0, 0, Scaled(width, dpi), Scaled(height, dpi)};
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  static const auto forDpi =
      User32Function<BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  if (forDpi) {
    forDpi(&frame, style, FALSE, exStyle, dpi);
  } else {
    ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  }
  ::SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

class Rescalable {
 public:
  virtual ~Rescalable() = default;
  // After a change of DPI: the same place and font at the new one.
  virtual void Rescale() = 0;
};

template <class Base>
class ChildControl : public Base, public Rescalable {
 public:
  explicit ChildControl(HWND hwnd) : hwnd_(hwnd) {}

  // In pixels at 96 dpi, whatever the window's DPI.
  void SetBounds(const Rect& r) override {
    bounds_ = r;
    PlaceChild(hwnd_, r);
  }
  Rect Bounds() const override { return bounds_; }
  void Rescale() override { PlaceChild(hwnd_, bounds_); }
  void SetEnabled(bool enabled) override { ::EnableWindow(hwnd_, enabled); }
  std::string Text() const override { return VisibleText(WindowText(hwnd_)); }
  void SetFocus() override {
    // Kept by the window too, which gives it back whenever it is activated.
    ::SendMessageW(::GetParent(hwnd_), FocusChildMessage, reinterpret_cast<WPARAM>(hwnd_), 0);
  }
  // Names come from the controls' texts; descriptions would need an
  // accessibility server of our own, which this small window does without.
  void SetDescription(const std::string&) override {}

  HWND Hwnd() const { return hwnd_; }

 protected:
  HWND hwnd_;  // destroyed with its parent
  Rect bounds_{0, 0, DefaultButtonWidth, DefaultButtonHeight};
};

class Win32Button final : public ChildControl<Button> {
 public:
  using ChildControl::ChildControl;
  void SetOnClick(ClickEvent handler) override { onClick_ = std::move(handler); }
  void Clicked() {
    if (onClick_) onClick_(this);
  }

 private:
  ClickEvent onClick_;
};

class Win32Label final : public ChildControl<Label> {
 public:
  using ChildControl::ChildControl;
  ~Win32Label() override {
    if (tip_) ::DestroyWindow(tip_);
  }
  void SetText(const std::string& text) override {
    ::SetWindowTextW(hwnd_, WithCrLf(text).c_str());
    // Its name is its text: screen readers hear of the new outcome.
    ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, hwnd_, OBJID_WINDOW, CHILDID_SELF);
  }
  std::string Text() const override {
    std::string text = WindowText(hwnd_);
    std::erase(text, '\r');
    return text;
  }
  void SetToolTip(const std::string& text) override {
    tipText_ = WithCrLf(text);
    if (!tip_) {
      tip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               ::GetParent(hwnd_), nullptr, ::GetModuleHandleW(nullptr), nullptr);
      if (!tip_) return;
      ::SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, 600);  // several lines
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = ::GetParent(hwnd_);
      tool.uId = reinterpret_cast<UINT_PTR>(hwnd_);
      tool.lpszText = tipText_.data();
      ::SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
      return;
    }
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = ::GetParent(hwnd_);
    tool.uId = reinterpret_cast<UINT_PTR>(hwnd_);
    tool.lpszText = tipText_.data();
    ::SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  int LineHeight() const override {
    const HDC dc = ::GetDC(hwnd_);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd_, dc);
    return metrics.tmHeight + metrics.tmExternalLeading;
  }
  int TextWidth(const std::string& text) const override {
    const std::wstring wide = Widen(text);
    // Measured as one line.
    const HDC dc = ::GetDC(hwnd_);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd_, dc);
    return size.cx;
  }

 private:
  HWND tip_ = nullptr;
  std::wstring tipText_;
};

class Win32OpenDialog final : public OpenDialog {
 public:
  explicit Win32OpenDialog(HWND owner) : owner_(owner) {}

 protected:
  std::optional<std::string> Run(const std::string& initialName, const std::string& initialFolder,
                                 Filter filter) override {
    std::vector<wchar_t> name(NameBufferSize, L'\0');
    // It always fits, as it came out of this buffer; cut all the same.
    const std::wstring initial = Widen(initialName);
    std::copy_n(initial.begin(), std::min<std::size_t>(initial.size(), NameBufferSize - 1),
                name.begin());
    // No title or default extension: the system's defaults. Without a folder
    // of ours the system chooses one.
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = NameBufferSize;
    dialog.Flags = OpenFlags;
    if (filter == Filter::PackedFiles) {
      dialog.lpstrFilter = PackedFilesFilter;
      dialog.nFilterIndex = 1;
    }
    const std::wstring folder = Widen(initialFolder);
    const DWORD attributes =
        folder.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(folder.c_str());
    if (initial.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      dialog.lpstrInitialDir = folder.c_str();
    const BOOL confirmed =
        replacedGetOpenFileName ? replacedGetOpenFileName(dialog) : ::GetOpenFileNameW(&dialog);
    if (!confirmed) return std::nullopt;  // canceled, or the dialog failed
    name.back() = L'\0';
    return Narrow(name.data());
  }

  std::string LastFolder() const override {
    wchar_t value[NameBufferSize];
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, settingsKey.c_str(), LastFolderValue, RRF_RT_REG_SZ,
                       nullptr, value, &size) != ERROR_SUCCESS)
      return {};
    return Narrow(value);
  }
  // Nothing to tell the user when the registry refuses: the next start
  // opens where the system chooses, as it did before.
  void SetLastFolder(const std::string& folder) override {
    const std::wstring value = Widen(folder);
    ::RegSetKeyValueW(HKEY_CURRENT_USER, settingsKey.c_str(), LastFolderValue, REG_SZ,
                      value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

 private:
  HWND owner_;
};

// A small window over its owner: what is being done, a bar with the percent,
// and Cancel. Escape and closing it cancel too.
class Win32ProgressDialog final : public ProgressDialog, private Host {
 public:
  Win32ProgressDialog(HWND owner, const std::string& caption, const std::string& text) {
    constexpr int Width = 320, Height = 124;
    hwnd_ = NewHostWindow(this, WS_EX_DLGMODALFRAME, WS_POPUP | WS_CAPTION | WS_SYSMENU, owner);
    ::SetWindowTextW(hwnd_, Widen(caption).c_str());
    ResizeClientArea(hwnd_, Width, Height);
    RECT ownerFrame, frame;
    ::GetWindowRect(owner, &ownerFrame);
    ::GetWindowRect(hwnd_, &frame);
    ::SetWindowPos(
        hwnd_, nullptr,
        ownerFrame.left + (ownerFrame.right - ownerFrame.left - (frame.right - frame.left)) / 2,
        ownerFrame.top + (ownerFrame.bottom - ownerFrame.top - (frame.bottom - frame.top)) / 2, 0,
        0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    const HWND label = NewChild(hwnd_, L"STATIC", text, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0);
    PlaceChild(label, {12, 12, Width - 24, 16});
    bar_ = NewChild(hwnd_, PROGRESS_CLASSW, "", PBS_SMOOTH, 0);
    PlaceChild(bar_, {12, 38, Width - 84, 18});
    ::SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
    percent_ = NewChild(hwnd_, L"STATIC", "0%", SS_RIGHT | SS_NOPREFIX, 0);
    PlaceChild(percent_, {Width - 64, 38, 52, 18});
    details_ = NewChild(hwnd_, L"STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0);
    PlaceChild(details_, {12, 62, Width - 24, 16});
    cancel_ = NewChild(hwnd_, L"BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL);
    PlaceChild(cancel_, {Width - 87, Height - 34, 75, DefaultButtonHeight});
  }

  ~Win32ProgressDialog() override { DestroyHostWindow(hwnd_); }

  void SetOnCancel(std::function<void()> handler) override { onCancel_ = std::move(handler); }
  void SetPercent(int percent) override {
    percent = std::clamp(percent, 0, 100);
    ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    ::SetWindowTextW(percent_, (std::to_wstring(percent) + L"%").c_str());
  }
  void SetDetails(const std::string& details) override {
    ::SetWindowTextW(details_, Widen(details).c_str());
  }
  void Show() override {
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetFocus(cancel_);
  }

 private:
  LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
      if (!canceled_) {
        canceled_ = true;
        ::EnableWindow(cancel_, FALSE);  // heard; the work stops at its next block
        if (onCancel_) onCancel_();
      }
      return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }

  HWND bar_ = nullptr;
  HWND percent_ = nullptr;
  HWND details_ = nullptr;
  HWND cancel_ = nullptr;
  std::function<void()> onCancel_;
  bool canceled_ = false;
  HWND hwnd_ = nullptr;
};

class Win32Window final : public Window, private Host {
 public:
  // A fixed frame: its layout does not follow a size, so it has none to drag
  // and no maximize box.
  static constexpr DWORD Style = WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);

  explicit Win32Window(HWND owner) : hwnd_(NewHostWindow(this, 0, Style, owner)) {}

  ~Win32Window() override {
    ::ShowWindow(hwnd_, SW_HIDE);  // the work may take a moment to stop
    while (!owned_.empty()) owned_.pop_back();
    JoinWorkers();
    {
      std::lock_guard lock(postedMutex_);
      closed_ = true;  // nothing posts any more; what is queued is dropped
      posted_.clear();
    }
    DestroyHostWindow(hwnd_);  // its children with it
    controls_.clear();
  }

  HWND Hwnd() const { return hwnd_; }
  void SetMain(bool main) { main_ = main; }

  void SetCaption(const std::string& caption) override {
    ::SetWindowTextW(hwnd_, Widen(caption).c_str());
  }
  // Scaled as Qt does: the place on the screen is in pixels at 96 dpi too.
  void SetPosition(int left, int top) override {
    const UINT dpi = DpiOf(hwnd_);
    ::SetWindowPos(hwnd_, nullptr, Scaled(left, dpi), Scaled(top, dpi), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void SetClientSize(int width, int height) override {
    clientWidth_ = width;
    clientHeight_ = height;
    ResizeClientArea(hwnd_, width, height);
  }
  // Its name is its caption; see SetDescription of the controls.
  void SetDescription(const std::string&) override {}

  void Own(std::unique_ptr<Object> object) override { owned_.push_back(std::move(object)); }

  Button& NewButton(const std::string& caption) override {
    auto button = std::make_unique<Win32Button>(
        NewChild(hwnd_, L"BUTTON", caption, WS_TABSTOP | BS_PUSHBUTTON, NextId()));
    Win32Button& kept = *button;
    buttons_.push_back(&kept);
    byHwnd_[kept.Hwnd()] = &kept;
    rescalable_.push_back(&kept);
    controls_.push_back(std::move(button));
    return kept;
  }

  Label& NewLabel() override {
    // Centred lines; '&' is a character of a file name, not a mnemonic.
    // SS_NOTIFY lets its tooltip see the pointer.
    auto label = std::make_unique<Win32Label>(
        NewChild(hwnd_, L"STATIC", "", SS_CENTER | SS_NOPREFIX | SS_NOTIFY, NextId()));
    Win32Label& kept = *label;
    rescalable_.push_back(&kept);
    byHwnd_[kept.Hwnd()] = &kept;
    controls_.push_back(std::move(label));
    return kept;
  }

  std::unique_ptr<OpenDialog> NewOpenDialog() override {
    return std::make_unique<Win32OpenDialog>(hwnd_);
  }

  std::unique_ptr<ProgressDialog> NewProgressDialog(const std::string& caption,
                                                    const std::string& text) override {
    return std::make_unique<Win32ProgressDialog>(hwnd_, caption, text);
  }

  void SetOnHelp(std::function<void()> handler) override {
    if (!onHelp_) {
      const HMENU menu = ::GetSystemMenu(hwnd_, FALSE);
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      ::AppendMenuW(menu, MF_STRING, AboutCommand, L"&About Vantrel Demo\tF1");
    }
    onHelp_ = std::move(handler);
  }

  void SetOnDrop(DropEvent handler) override {
    onDrop_ = std::move(handler);
    ::DragAcceptFiles(hwnd_, onDrop_ ? TRUE : FALSE);
  }

  // The system's window exists from the start.
  void Realize() override {}
  void Show() override {
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_);
  }

  // A message box has no details button: the technical reason stays out.
  void ShowError(const std::string& caption, const std::string& headline,
                 const std::string& details, const std::string&) override {
    ShowBox(caption, headline, details, MB_ICONERROR);
  }
  void ShowInfo(const std::string& caption, const std::string& headline,
                const std::string& details) override {
    ShowBox(caption, headline, details, MB_ICONINFORMATION);
  }

  void ShowBox(const std::string& caption, const std::string& headline, const std::string& details,
               UINT icon) {
    centreOver = hwnd_;
    centreHook = ::SetWindowsHookExW(WH_CBT, CentreMessageBox, nullptr, ::GetCurrentThreadId());
    ::MessageBoxW(hwnd_, Widen(headline + "\n\n" + details).c_str(), Widen(caption).c_str(),
                  MB_OK | icon);
    if (centreHook) ::UnhookWindowsHookEx(centreHook);
    centreHook = nullptr;
    centreOver = nullptr;
  }

  void Post(std::function<void()> task) override {
    {
      std::lock_guard lock(postedMutex_);
      if (closed_) return;
      posted_.push_back(std::move(task));
    }
    ::PostMessageW(hwnd_, RunPostedMessage, 0, 0);
  }

  void StartTimer(std::chrono::milliseconds delay, std::function<void()> task) override {
    const UINT_PTR id = ++lastTimer_;
    timers_[id] = std::move(task);
    ::SetTimer(hwnd_, id,
               static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
               nullptr);
  }

 private:
  int NextId() { return FirstControlId + static_cast<int>(controls_.size()); }

  LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
          for (Win32Button* button : buttons_) {
            if (button->Hwnd() == reinterpret_cast<HWND>(lParam)) button->Clicked();
          }
        }
        return 0;
      case RunPostedMessage: {
        // Tasks may post again, or open a message box that dispatches this
        // message inside itself: each run takes what is queued at its start.
        std::vector<std::function<void()>> tasks;
        {
          std::lock_guard lock(postedMutex_);
          tasks.swap(posted_);
        }
        for (auto& task : tasks) task();
        return 0;
      }
      case WM_TIMER: {
        ::KillTimer(hwnd, wParam);
        const auto it = timers_.find(wParam);
        if (it == timers_.end()) return 0;
        const std::function<void()> task = std::move(it->second);
        timers_.erase(it);
        task();
        return 0;
      }
      case HelpMessage:
        if (onHelp_) onHelp_();
        return 0;
      case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == AboutCommand) {
          if (onHelp_) onHelp_();
          return 0;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
      case WM_DROPFILES: {
        const auto drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::string> files;
        const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
          std::wstring name(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
          name.resize(::DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
          if (!name.empty()) files.push_back(Narrow(name));
        }
        POINT point{};
        ::DragQueryPoint(drop, &point);  // in the client area
        ::DragFinish(drop);
        const HWND child =
            ::ChildWindowFromPointEx(hwnd, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
        const auto it = byHwnd_.find(child);
        Object* target = it == byHwnd_.end() ? nullptr : it->second;
        if (onDrop_ && !files.empty()) onDrop_(target, files);
        return 0;
      }
      case WM_DPICHANGED: {
        // Moved to a monitor of another scale: the system suggests the frame.
        const auto* frame = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(hwnd, nullptr, frame->left, frame->top, frame->right - frame->left,
                       frame->bottom - frame->top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (clientWidth_ > 0) ResizeClientArea(hwnd, clientWidth_, clientHeight_);
        for (Rescalable* control : rescalable_) control->Rescale();
        return 0;
      }
      case WM_ACTIVATE:
        // Like a dialog: the control that had the focus gets it back, after
        // a message box or the file dialog too; at first the first button.
        if (LOWORD(wParam) == WA_INACTIVE) {
          const HWND focus = ::GetFocus();
          if (focus && ::IsChild(hwnd, focus)) focus_ = focus;
        } else {
          RestoreFocus();
        }
        return 0;
      case FocusChildMessage:
        // From a control's SetFocus: remembered, and taken now when active.
        focus_ = reinterpret_cast<HWND>(wParam);
        if (::GetActiveWindow() == hwnd) ::SetFocus(focus_);
        return 0;
      case WM_SETFOCUS:
        RestoreFocus();
        return 0;
      case WM_CLOSE:
        // The application releases the window once its loop has ended.
        ::ShowWindow(hwnd, SW_HIDE);
        if (main_) ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
  }

  void RestoreFocus() {
    if (!focus_ || !::IsWindow(focus_) || !::IsWindowEnabled(focus_)) {
      focus_ = buttons_.empty() ? nullptr : buttons_.front()->Hwnd();
    }
    if (focus_) ::SetFocus(focus_);
  }

  bool main_ = false;
  int clientWidth_ = 0;  // at 96 dpi
  int clientHeight_ = 0;
  HWND focus_ = nullptr;  // the child that has the focus while the window is active
  std::vector<std::unique_ptr<Object>> owned_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Rescalable*> rescalable_;
  std::vector<Win32Button*> buttons_;
  std::map<HWND, Control*> byHwnd_;  // the controls by their windows
  DropEvent onDrop_;
  std::function<void()> onHelp_;
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
  bool closed_ = false;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR lastTimer_ = 0;
  // Last, so that everything its messages reach exists when it is created.
  // Read by workers in Post, so never changed.
  const HWND hwnd_;
};

// An enabled push button in a window of this program's class.
bool IsOurPushButton(HWND hwnd) {
  if (!hwnd || !::IsWindowEnabled(hwnd)) return false;
  wchar_t name[64];
  if (::GetClassNameW(hwnd, name, 64) == 0 || ::lstrcmpiW(name, L"Button") != 0) return false;
  const auto type = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)) & BS_TYPEMASK;
  if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) return false;
  const HWND root = ::GetAncestor(hwnd, GA_ROOT);
  return root && ::GetClassNameW(root, name, 64) != 0 && std::wstring_view(name) == WindowClass;
}

class Win32Application final : public Application {
 public:
  Win32Application() {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    // The program's icon (resource 1 of vantrel-demo.exe); the system's
    // default in programs without it, such as the tests.
    const auto icon = [](int metricX, int metricY) {
      HANDLE own = ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                ::GetSystemMetrics(metricX), ::GetSystemMetrics(metricY),
                                LR_DEFAULTCOLOR | LR_SHARED);
      return own ? static_cast<HICON>(own) : ::LoadIconW(nullptr, IDI_APPLICATION);
    };
    windowClass.hIcon = icon(SM_CXICON, SM_CYICON);
    windowClass.hIconSm = icon(SM_CXSMICON, SM_CYSMICON);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = WindowClass;
    // Registered once per process; a later application finds it there.
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                              "cannot register the window class");
    }
  }
  ~Win32Application() override { main_.reset(); }

  std::unique_ptr<Window> NewWindow(Window* parent) override {
    return std::make_unique<Win32Window>(parent ? win32::HandleOf(*parent) : nullptr);
  }
  void SetMainWindow(std::unique_ptr<Window> window) override {
    main_ = std::move(window);
    if (main_) static_cast<Win32Window&>(*main_).SetMain(true);
  }
  Window* MainWindow() const override { return main_.get(); }

  int Run() override {
    if (main_) main_->Show();
    int code = 0;
    MSG message;
    for (;;) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        code = static_cast<int>(message.wParam);
        break;
      }
      if (got == -1) break;
      const HWND root = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
      // Return (the keypad's Enter too) presses the focused push button, as
      // Space does. The dialog manager presses only a default button, and a
      // button is the default only after Tab moved the focus to it.
      if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
          (message.lParam & (LPARAM{1} << 30)) == 0 && IsOurPushButton(message.hwnd)) {
        ::SendMessageW(message.hwnd, BM_CLICK, 0, 0);
        continue;
      }
      // F1 anywhere in a window of ours asks that window about the program.
      if (message.message == WM_KEYDOWN && message.wParam == VK_F1 && root) {
        ::SendMessageW(root, HelpMessage, 0, 0);
        continue;
      }
      // Tab between the controls, Escape in the progress window.
      if (root && ::IsDialogMessageW(root, &message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    main_.reset();
    return code;
  }

 private:
  std::unique_ptr<Window> main_;
};

}  // namespace

namespace platform {

std::unique_ptr<Application> StartApplication(int&, char**) {
  return std::make_unique<Win32Application>();
}

// From the wide command line: argv holds the names in the ANSI code page,
// which cannot spell every name.
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  return Narrow(full);
}

std::string LocalCount(std::uint64_t value) {
  wchar_t decimal[8] = L".";
  wchar_t thousand[8] = L",";
  wchar_t grouping[16] = L"3;0";
  ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8);
  ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, thousand, 8);
  ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SGROUPING, grouping, 16);
  // "3;0" (threes all along) is 3 to NUMBERFMTW, "3;2;0" is 32, "3" is 30.
  std::wstring sizes;
  for (const wchar_t* c = grouping; *c; ++c) {
    if (*c >= L'0' && *c <= L'9') sizes += *c;
  }
  if (sizes.size() > 1 && sizes.back() == L'0')
    sizes.pop_back();
  else
    sizes += L'0';
  NUMBERFMTW format{};
  format.NumDigits = 0;
  format.Grouping = static_cast<UINT>(std::wcstoul(sizes.c_str(), nullptr, 10));
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousand;
  format.NegativeOrder = 1;
  wchar_t text[64];
  const std::wstring digits = std::to_wstring(value);
  if (::GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, digits.c_str(), &format, text, 64) <= 0)
    return GroupDigits(value);
  return Narrow(text);
}

void AttachConsoleOutput() {
  // Output sent to a file or a pipe has its handles already; a GUI program
  // started from a console has none and borrows that console's.
  const auto usable = [](DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  };
  const bool out = usable(STD_OUTPUT_HANDLE);
  const bool err = usable(STD_ERROR_HANDLE);
  if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
}

namespace {

constexpr wchar_t Classes[] = L"Software\\Classes";
constexpr wchar_t ProgId[] = L"Vantrel.PackedFile";
constexpr wchar_t Extension[] = L".pak";

// Sets the key's (default) value, or the named one, as a string.
LSTATUS SetString(HKEY parent, const std::wstring& key, const wchar_t* name,
                  const std::wstring& value) {
  HKEY opened = nullptr;
  LSTATUS status = ::RegCreateKeyExW(parent, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                     &opened, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(opened);
  return status;
}

std::optional<std::wstring> GetString(HKEY parent, const std::wstring& key, const wchar_t* name) {
  wchar_t value[512];
  DWORD size = sizeof value;
  if (::RegGetValueW(parent, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(value);
}

// Removes the key when nothing is left in it.
void RemoveIfEmpty(HKEY parent, const std::wstring& key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(parent, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return;
  DWORD keys = 0, values = 0;
  const LSTATUS status = ::RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &keys, nullptr,
                                            nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  ::RegCloseKey(opened);
  if (status == ERROR_SUCCESS && keys == 0 && values == 0) ::RegDeleteKeyW(parent, key.c_str());
}

std::wstring ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool Failed(LSTATUS status, const char* what) {
  if (status == ERROR_SUCCESS) return false;
  std::fprintf(stderr, "vantrel-demo: %s: %s\n", what,
               std::system_category().message(static_cast<int>(status)).c_str());
  return true;
}

}  // namespace

// Under the current user's classes, so that no administrator is needed: a
// file type of our own with the icon and an Open verb; .pak names it among
// its programs, and as its type only when it had none.
bool RegisterFileType(bool add) {
  HKEY classes = nullptr;
  if (Failed(::RegCreateKeyExW(HKEY_CURRENT_USER, Classes, 0, nullptr, 0,
                               KEY_READ | KEY_WRITE | DELETE, nullptr, &classes, nullptr),
             "the registry's classes of this user cannot be opened"))
    return false;
  const std::wstring extension = Extension;
  const std::wstring openWith = extension + L"\\OpenWithProgids";
  const std::wstring type = ProgId;
  LSTATUS status = ERROR_SUCCESS;
  if (add) {
    const std::wstring program = ThisProgram();
    for (const auto& [key, name, value] :
         {std::tuple{type, static_cast<const wchar_t*>(nullptr),
                     std::wstring(L"Vantrel packed file")},
          std::tuple{type + L"\\DefaultIcon", static_cast<const wchar_t*>(nullptr),
                     L"\"" + program + L"\",0"},
          std::tuple{type + L"\\shell\\open\\command", static_cast<const wchar_t*>(nullptr),
                     L"\"" + program + L"\" \"%1\""}}) {
      if (status == ERROR_SUCCESS) status = SetString(classes, key, name, value);
    }
    if (status == ERROR_SUCCESS) {
      HKEY opened = nullptr;
      status = ::RegCreateKeyExW(classes, openWith.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &opened, nullptr);
      if (status == ERROR_SUCCESS) {
        status = ::RegSetValueExW(opened, ProgId, 0, REG_NONE, nullptr, 0);
        ::RegCloseKey(opened);
      }
    }
    const std::optional<std::wstring> current = GetString(classes, extension, nullptr);
    if (status == ERROR_SUCCESS && (!current || current->empty()))
      status = SetString(classes, extension, nullptr, type);
  } else {
    status = ::RegDeleteTreeW(classes, ProgId);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(classes, openWith.c_str(), 0, KEY_SET_VALUE, &opened) == ERROR_SUCCESS) {
      ::RegDeleteValueW(opened, ProgId);
      ::RegCloseKey(opened);
    }
    if (GetString(classes, extension, nullptr) == type) {
      if (::RegOpenKeyExW(classes, Extension, 0, KEY_SET_VALUE, &opened) == ERROR_SUCCESS) {
        ::RegDeleteValueW(opened, nullptr);
        ::RegCloseKey(opened);
      }
    }
    RemoveIfEmpty(classes, openWith);
    RemoveIfEmpty(classes, extension);
  }
  ::RegCloseKey(classes);
  if (Failed(status,
             add ? "the file type cannot be registered" : "the file type cannot be removed"))
    return false;
  // Explorer picks the change up without a new sign-in.
  ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  if (add) {
    std::printf("vantrel-demo: .pak files open with %s for this user.\n",
                Narrow(ThisProgram()).c_str());
  } else {
    std::printf("vantrel-demo: the file type for .pak files is removed for this user.\n");
  }
  return true;
}

}  // namespace platform

HWND win32::HandleOf(platform::Window& window) {
  return static_cast<Win32Window&>(window).Hwnd();
}

void win32::ReplaceGetOpenFileName(std::function<BOOL(OPENFILENAMEW&)> replacement) {
  replacedGetOpenFileName = std::move(replacement);
}

std::wstring win32::SettingsKey() {
  return settingsKey;
}

void win32::UseSettingsKey(std::wstring key) {
  settingsKey = std::move(key);
}

}  // namespace vantrel::app
