// The Win32 window, driven as a user would from a second thread while the
// message loop runs: clicks on the real buttons, message boxes and the
// progress window found on the screen, read and closed. Only the system's
// file dialog is replaced, by answers that the test scripts.
//
// Under wine it needs an X display (scripts/windows-test.sh starts Xvfb);
// without one no window can be created and the tests are skipped.
#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "main_form.h"
#include "platform.h"
#include "vantrel/vantrel.h"
#include "whole_file.h"
#include "win32/win32_platform.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel::app;
using Bytes = std::vector<std::uint8_t>;

// A step that has not happened by then is a failure, not a hang.
constexpr auto GiveUp = std::chrono::seconds(20);

std::string Utf8(const std::wstring& text) {
  const std::u8string utf8 = fs::path(text).u8string();
  return {utf8.begin(), utf8.end()};
}

Bytes Text(std::size_t size) {
  static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon, "};
  std::mt19937 random(11);
  Bytes text;
  while (text.size() < size) {
    const std::string word = words[random() % 5];
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(size);
  return text;
}

// Packs slowly: the work is still running when the test steps in.
Bytes Noise(std::size_t size) {
  std::mt19937_64 random(5);
  Bytes noise(size);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random() >> 56);
  return noise;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64];
  const int n = GetClassNameW(hwnd, name, 64);
  return std::wstring(name, static_cast<std::size_t>(n > 0 ? n : 0));
}

// Sends WM_GETTEXT to the window's thread, which keeps dispatching messages.
std::string TextOf(HWND hwnd) {
  wchar_t text[1024];
  const int n = GetWindowTextW(hwnd, text, 1024);
  return Utf8(std::wstring(text, static_cast<std::size_t>(n > 0 ? n : 0)));
}

// A child's place in its parent's client area.
platform::Rect BoundsOf(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

HWND Child(HWND parent, const wchar_t* className, const wchar_t* text) {
  return FindWindowExW(parent, nullptr, className, text);
}

// The texts of a dialog's STATIC children: a message box's message.
std::string StaticTexts(HWND dialog) {
  std::string texts;
  for (HWND child = Child(dialog, L"Static", nullptr); child;
       child = FindWindowExW(dialog, child, L"Static", nullptr))
    texts += TextOf(child);
  return texts;
}

// The control that has the keyboard focus on the window's thread.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

POINT CentreOf(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + GiveUp;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A visible top-level window of this process, of the class, owned by `owner`.
HWND FindOwned(HWND owner, const wchar_t* className) {
  struct Search {
    HWND owner;
    const wchar_t* className;
    HWND found;
  } search{owner, className, nullptr};
  EnumThreadWindows(
      GetWindowThreadProcessId(owner, nullptr),
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        if (GetWindow(hwnd, GW_OWNER) != s.owner || !IsWindowVisible(hwnd) ||
            ClassOf(hwnd) != s.className)
          return TRUE;
        s.found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The visible "Vantrel Demo" window of another process, if it has one.
HWND VisibleWindowOf(DWORD process) {
  struct Search {
    DWORD process;
    HWND found;
  } search{process, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner != s.process || !IsWindowVisible(hwnd) || TextOf(hwnd) != "Vantrel Demo")
          return TRUE;
        s.found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// What the form handed to the dialog.
struct DialogCall {
  HWND owner = nullptr;
  DWORD flags = 0;
  DWORD bufferSize = 0;
  bool defaults = false;  // no title, default extension or custom filter
  std::wstring filter;    // the kinds of file offered, each pair's zeros kept
  DWORD filterIndex = 0;
  std::string initialName;
  std::string initialFolder;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display (wine with no X server) no window can be made.
    const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    if (!probe) {
      GTEST_SKIP() << "no display: windows cannot be created here (error " << GetLastError()
                   << "); under wine DISPLAY must name an X server, which "
                      "scripts/windows-test.sh starts with Xvfb";
    }
    DestroyWindow(probe);

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("vantrel-window-") + info->name() + "-" +
                                        std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);

    win32::ReplaceGetOpenFileName([this](OPENFILENAMEW& dialog) { return Respond(dialog); });
    // What the window remembers, in a key of each test's own: they run side
    // by side in one registry. Empty at first, as before a first start.
    EXPECT_EQ(win32::SettingsKey(), L"Software\\Vantrel\\Vantrel Demo");
    settingsKey_ = TestsKey + std::wstring(L"\\") + dir_.filename().wstring();
    RegDeleteTreeW(HKEY_CURRENT_USER, settingsKey_.c_str());
    win32::UseSettingsKey(settingsKey_);
    int argc = 0;
    app_ = platform::StartApplication(argc, nullptr);
    Open();
  }

  // The form, as at a start of the program.
  void Open() {
    NewMainForm(MainForm, nullptr);
    form_ = MainForm;
    main_ = win32::HandleOf(*form_->Form);
    // The captions mark the mnemonics Alt+C and Alt+D.
    compress_ = Child(main_, L"Button", L"&Compress");
    decompress_ = Child(main_, L"Button", L"&DeCompress");
    status_ = Child(main_, L"Static", nullptr);
  }

  void TearDown() override {
    if (!settingsKey_.empty()) {
      RegDeleteTreeW(HKEY_CURRENT_USER, settingsKey_.c_str());
      RegDeleteKeyW(HKEY_CURRENT_USER, TestsKey);  // unless another test still has its own
      win32::UseSettingsKey(L"Software\\Vantrel\\Vantrel Demo");
    }
    win32::ReplaceGetOpenFileName(nullptr);
    app_.reset();
    MainForm = nullptr;
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  fs::path Path(const std::wstring& name) const { return dir_ / name; }

  std::vector<std::wstring> Files() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the message loop while `script` acts on another thread, then closes
  // the window if the script has not; returns the loop's exit code.
  int RunWith(const std::function<void()>& script) {
    std::thread user([&] {
      script();
      PostMessageW(main_, WM_CLOSE, 0, 0);
    });
    const int code = app_->Run();
    user.join();
    MainForm = nullptr;  // released with the window
    return code;
  }

  // The next dialog confirms `path`, or with nothing is canceled.
  void Answer(std::optional<fs::path> path) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(path));
  }
  std::vector<DialogCall> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }
  // Clicks `button`, the dialog answering `answer`, and returns once the click
  // has been handled.
  void ClickWith(HWND button, std::optional<fs::path> answer) {
    const std::size_t before = Calls().size();
    Answer(std::move(answer));
    Click(button);
    EXPECT_TRUE(WaitUntil([&] { return Calls().size() > before; })) << "no dialog";
    // Answered when the loop runs again, after the click's handler.
    SendMessageW(main_, WM_NULL, 0, 0);
  }
  // The status line once the operation has ended one way or another.
  std::string FinalStatus() {
    std::string text;
    const bool ended = WaitUntil([&] {
      text = TextOf(status_);
      return text.ends_with(" bytes") || text.ends_with(": failed") || text.ends_with(": canceled");
    });
    EXPECT_TRUE(ended) << "status stuck at \"" << text << "\"";
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(compress_) != 0; }));
    return text;
  }

  // The folder the window remembers, as the registry holds it, if at all.
  std::optional<std::string> LastFolder() const {
    wchar_t value[512];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, settingsKey_.c_str(), L"LastFolder", RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return Utf8(value);
  }
  void SetLastFolder(const fs::path& folder) const {
    const std::wstring value = folder.wstring();
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, settingsKey_.c_str(), L"LastFolder", REG_SZ,
                        value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }

  static constexpr const wchar_t* TestsKey = L"Software\\Vantrel\\Window tests";
  std::wstring settingsKey_;
  fs::path dir_;
  std::unique_ptr<platform::Application> app_;
  TMainForm* form_ = nullptr;
  HWND main_ = nullptr;
  HWND compress_ = nullptr;
  HWND decompress_ = nullptr;
  HWND status_ = nullptr;

 private:
  // Stands in for GetOpenFileNameW, on the window's thread.
  BOOL Respond(OPENFILENAMEW& dialog) {
    std::lock_guard lock(mutex_);
    DialogCall call;
    call.owner = dialog.hwndOwner;
    call.flags = dialog.Flags;
    call.bufferSize = dialog.nMaxFile;
    call.defaults = dialog.lpstrTitle == nullptr && dialog.lpstrDefExt == nullptr &&
                    dialog.lpstrCustomFilter == nullptr;
    // A list of zero-terminated strings, ended by an empty one.
    for (const wchar_t* p = dialog.lpstrFilter; p != nullptr && *p != L'\0'; p += wcslen(p) + 1)
      call.filter.append(p, wcslen(p) + 1);
    call.filterIndex = dialog.nFilterIndex;
    call.initialName = Utf8(dialog.lpstrFile);
    if (dialog.lpstrInitialDir != nullptr) call.initialFolder = Utf8(dialog.lpstrInitialDir);
    calls_.push_back(call);
    if (answers_.empty() || !answers_.front()) {
      if (!answers_.empty()) answers_.pop_front();
      return FALSE;
    }
    const std::wstring chosen = answers_.front()->wstring();
    answers_.pop_front();
    if (chosen.size() >= dialog.nMaxFile) return FALSE;  // what the system's dialog does
    std::copy(chosen.c_str(), chosen.c_str() + chosen.size() + 1, dialog.lpstrFile);
    return TRUE;
  }

  std::mutex mutex_;
  std::deque<std::optional<fs::path>> answers_;
  std::vector<DialogCall> calls_;
};

TEST_F(WindowTest, PlacesAndNamesEverything) {
  std::string caption, compress, decompress, status;
  RECT frame{}, client{};
  platform::Rect compressBounds, decompressBounds, statusBounds;
  bool visible = false;
  HWND focus = nullptr;
  EXPECT_EQ(RunWith([&] {
              visible = WaitUntil([&] { return IsWindowVisible(main_) != 0; });
              WaitUntil([&] { return (focus = FocusOf(main_)) != nullptr; });
              caption = TextOf(main_);
              status = TextOf(status_);
              GetWindowRect(main_, &frame);
              GetClientRect(main_, &client);
              compress = TextOf(compress_);
              decompress = TextOf(decompress_);
              compressBounds = BoundsOf(compress_);
              decompressBounds = BoundsOf(decompress_);
              statusBounds = BoundsOf(status_);
            }),
            0);
  EXPECT_TRUE(visible);
  EXPECT_EQ(caption, "Vantrel Demo");
  EXPECT_EQ(frame.left, 413);
  EXPECT_EQ(frame.top, 100);
  EXPECT_EQ(client.right, 336);
  EXPECT_EQ(client.bottom, 126);
  EXPECT_EQ(compress, "&Compress");
  EXPECT_EQ(decompress, "&DeCompress");
  EXPECT_EQ(focus, compress_) << "the focus starts on Compress";
  EXPECT_EQ(status, StartHint());
  // A fixed frame: nothing to drag and no maximize box.
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(main_, GWL_STYLE));
  EXPECT_EQ(style & WS_THICKFRAME, 0u);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0u);
  EXPECT_EQ(compressBounds, (platform::Rect{24, 52, 129, 22}));
  EXPECT_EQ(decompressBounds, (platform::Rect{184, 52, 129, 22}));
  // The status line: below the buttons, inside the client area, empty at first.
  EXPECT_GE(statusBounds.top, 52 + 22);
  EXPECT_LE(statusBounds.top + statusBounds.height, 126);
  EXPECT_GE(statusBounds.left, 0);
  EXPECT_LE(statusBounds.left + statusBounds.width, 336);
  EXPECT_EQ(GetWindow(main_, GW_OWNER), nullptr);
}

// Both buttons, a round trip, and the one file name the dialog keeps for both.
TEST_F(WindowTest, ButtonsPackAndUnpackTheChosenFile) {
  const Bytes text = Text(30000);
  vantrel::test::WriteFile(Path(L"report.txt"), text);
  vantrel::test::WriteFile(Path(L"report.upk"), {'o', 'l', 'd'});  // replaced without a question
  std::string packed, unpacked, afterCancel;
  HWND focusAfterCompress = nullptr, focusAfterDecompress = nullptr, focusAfterCancel = nullptr;

  EXPECT_EQ(RunWith([&] {
              ClickWith(compress_, Path(L"report.txt"));
              packed = FinalStatus();
              WaitUntil([&] { return (focusAfterCompress = FocusOf(main_)) == compress_; });
              ClickWith(decompress_, Path(L"report.pak"));
              unpacked = FinalStatus();
              WaitUntil([&] { return (focusAfterDecompress = FocusOf(main_)) == decompress_; });
              // A cancel does nothing, and the next dialog starts empty.
              ClickWith(compress_, std::nullopt);
              ClickWith(decompress_, std::nullopt);
              WaitUntil([&] { return (focusAfterCancel = FocusOf(main_)) == decompress_; });
              afterCancel = TextOf(status_);
            }),
            0);
  // The focus is back on the button once its work is done or canceled.
  EXPECT_EQ(focusAfterCompress, compress_);
  EXPECT_EQ(focusAfterDecompress, decompress_);
  EXPECT_EQ(focusAfterCancel, decompress_);

  const Bytes pak = vantrel::test::ReadFile(Path(L"report.pak"));
  EXPECT_EQ(pak, vantrel::Pack(text));
  EXPECT_EQ(vantrel::test::ReadFile(Path(L"report.upk")), text);
  EXPECT_EQ(Files(), (std::vector<std::wstring>{L"report.pak", L"report.txt", L"report.upk"}));
  EXPECT_EQ(packed, "report.txt → report.pak: 30,000 → " + GroupDigits(pak.size()) + " bytes");
  EXPECT_EQ(unpacked, "report.pak → report.upk: " + GroupDigits(pak.size()) + " → 30,000 bytes");
  EXPECT_EQ(afterCancel, unpacked);

  const std::vector<DialogCall> calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  const std::string initial[] = {"", Utf8(Path(L"report.txt")), Utf8(Path(L"report.pak")), ""};
  // Compress, DeCompress, Compress, DeCompress: DeCompress's offer packed
  // files first, Compress's all files (no filter: the system's own).
  constexpr wchar_t list[] = L"Packed files (*.pak)\0*.pak\0All files (*.*)\0*.*\0";
  const std::wstring packedFiles(list, std::size(list) - 1);  // the list's last zero left out
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].owner, main_);
    EXPECT_EQ(calls[i].flags, 0xA81806u);
    EXPECT_EQ(calls[i].bufferSize, 262u);
    EXPECT_TRUE(calls[i].defaults);
    EXPECT_EQ(calls[i].initialName, initial[i]);
    EXPECT_EQ(calls[i].initialFolder, "");  // nothing remembered from before
    EXPECT_EQ(calls[i].filter, i % 2 == 1 ? packedFiles : L"");
    EXPECT_EQ(calls[i].filterIndex, i % 2 == 1 ? 1u : 0u);
  }
}

// The folder of the file chosen last, in the registry; the next start's first
// dialog opens there, later ones go by the name as before. A folder gone
// meanwhile is passed over.
TEST_F(WindowTest, FirstDialogOpensWhereTheLastStartChose) {
  fs::create_directories(Path(L"earlier"));
  fs::create_directories(Path(L"later"));
  vantrel::test::WriteFile(Path(L"later") / L"report.txt", Text(3000));
  SetLastFolder(Path(L"earlier"));
  EXPECT_EQ(RunWith([&] {
              ClickWith(compress_, std::nullopt);
              ClickWith(decompress_, std::nullopt);
              ClickWith(compress_, Path(L"later") / L"report.txt");
              FinalStatus();
              ClickWith(decompress_, std::nullopt);
            }),
            0);
  EXPECT_EQ(LastFolder(), Utf8(Path(L"later")));
  std::vector<DialogCall> calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].initialFolder, Utf8(Path(L"earlier")));
  EXPECT_EQ(calls[0].initialName, "");
  EXPECT_EQ(calls[1].initialFolder, "");
  EXPECT_EQ(calls[3].initialFolder, "");
  EXPECT_EQ(calls[3].initialName, Utf8(Path(L"later") / L"report.txt"));

  Open();  // the next start
  EXPECT_EQ(RunWith([&] { ClickWith(decompress_, std::nullopt); }), 0);
  calls = Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].initialFolder, Utf8(Path(L"later")));

  SetLastFolder(Path(L"gone"));
  Open();
  EXPECT_EQ(RunWith([&] { ClickWith(compress_, std::nullopt); }), 0);
  calls = Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[5].initialFolder, "");
}

// Names that only the wide-character functions can spell, and a path too long
// for the dialog's buffer, which counts as a cancel.
TEST_F(WindowTest, NamesOutsideTheCodePage) {
  const Bytes text = Text(5000);
  const std::wstring name = L"Ünïcödé — 日本 & Co.txt";
  vantrel::test::WriteFile(Path(name), text);
  std::string status;
  EXPECT_EQ(RunWith([&] {
              ClickWith(compress_, Path(name));
              status = FinalStatus();
              ClickWith(compress_, Path(std::wstring(300, L'x')));
              ClickWith(compress_, std::nullopt);
            }),
            0);
  EXPECT_EQ(vantrel::test::ReadFile(Path(L"Ünïcödé — 日本 & Co.pak")), vantrel::Pack(text));
  // Too long for one line: the names on the first, the counts whole on the
  // second (the control keeps its lines apart with CR LF).
  EXPECT_EQ(status, Utf8(L"Ünïcödé — 日本 & Co.txt → Ünïcödé — 日本 & Co.pak:\r\n5,000 → ") +
                        GroupDigits(vantrel::Pack(text).size()) + " bytes");
  const std::vector<DialogCall> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].initialName, Utf8(Path(name)));
  EXPECT_EQ(calls[2].initialName, "");  // the failed dialog cleared the name
}

TEST_F(WindowTest, FailureShowsAMessageBox) {
  Bytes cut = vantrel::Pack(Text(20000));
  cut.resize(cut.size() - 16);
  vantrel::test::WriteFile(Path(L"cut.pak"), cut);
  std::string caption, text, status;
  bool boxGone = false;
  POINT boxCentre{}, mainCentre{};
  EXPECT_EQ(RunWith([&] {
              ClickWith(decompress_, Path(L"cut.pak"));
              HWND box = nullptr;
              WaitUntil([&] { return (box = FindOwned(main_, L"#32770")) != nullptr; });
              ASSERT_NE(box, nullptr) << "no message box";
              caption = TextOf(box);
              text = StaticTexts(box);
              boxCentre = CentreOf(box);
              mainCentre = CentreOf(main_);
              PostMessageW(box, WM_COMMAND, IDOK, 0);
              boxGone = WaitUntil([&] { return !IsWindow(box); });
              status = FinalStatus();
            }),
            0);
  EXPECT_EQ(caption, "Vantrel Demo");
  // The headline in plain words, then the folder once and the details.
  EXPECT_EQ(text.rfind("cut.pak is not a packed file, or it is incomplete.", 0), 0u) << text;
  EXPECT_NE(text.find("Folder: " + Utf8(dir_.wstring())), std::string::npos) << text;
  EXPECT_EQ(text.find(Utf8(Path(L"cut.pak"))), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("No file was changed.")) << text;
  // Centred over the window it belongs to.
  EXPECT_LE(std::abs(boxCentre.x - mainCentre.x), 2);
  EXPECT_LE(std::abs(boxCentre.y - mainCentre.y), 2);
  EXPECT_TRUE(boxGone);
  EXPECT_EQ(status, "cut.pak → cut.upk: failed");
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"cut.pak"});
}

TEST_F(WindowTest, ProgressWindowCancels) {
  vantrel::test::WriteFile(Path(L"big.bin"), Noise(std::size_t{48} << 20));
  form_->ProgressDelay = std::chrono::milliseconds(0);
  std::string caption, label, details, status;
  int percent = -1;
  EXPECT_EQ(
      RunWith([&] {
        ClickWith(compress_, Path(L"big.bin"));
        HWND progress = nullptr;
        WaitUntil([&] { return (progress = FindOwned(main_, L"VantrelDemoWindow")) != nullptr; });
        ASSERT_NE(progress, nullptr) << "no progress window";
        EXPECT_FALSE(IsWindowEnabled(compress_) || IsWindowEnabled(decompress_));
        caption = TextOf(progress);
        label = TextOf(Child(progress, L"Static", nullptr));
        WaitUntil([&] {
          details = StaticTexts(progress);
          return details.find(" left") != std::string::npos;
        });
        const HWND bar = Child(progress, PROGRESS_CLASSW, nullptr);
        WaitUntil(
            [&] { return (percent = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0))) >= 1; });
        Click(Child(progress, L"Button", L"Cancel"));
        status = FinalStatus();
        EXPECT_FALSE(IsWindow(progress)) << "the progress window stayed";
      }),
      0);
  EXPECT_EQ(caption, "Vantrel Demo");
  EXPECT_EQ(label, "Compressing big.bin…");
  // Bytes done of the total, the speed and the time left.
  EXPECT_NE(details.find(" of 50.3 MB · "), std::string::npos) << details;
  EXPECT_NE(details.find("/s · "), std::string::npos) << details;
  EXPECT_GE(percent, 1);
  EXPECT_EQ(status, "big.bin → big.pak: canceled");
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"big.bin"});  // nothing left behind
}

TEST_F(WindowTest, ClosingWhileBusyLeavesNothing) {
  vantrel::test::WriteFile(Path(L"big.bin"), Noise(std::size_t{48} << 20));
  vantrel::test::WriteFile(Path(L"big.pak"), {'o', 'l', 'd'});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunWith([&] {
              ClickWith(compress_, Path(L"big.bin"));
              EXPECT_FALSE(IsWindowEnabled(compress_));
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }),
            0);
  // The work is canceled, not waited for to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(Files(), (std::vector<std::wstring>{L"big.bin", L"big.pak"}));
  EXPECT_EQ(vantrel::test::ReadFile(Path(L"big.pak")), (Bytes{'o', 'l', 'd'}));
}

// Keys as the system queues them for the focused control.
void PostKey(HWND focus, UINT message, WPARAM key, bool extended = false) {
  LPARAM flags = 1 | (LPARAM{0x1C} << 16);              // one stroke of the Return key
  if (extended) flags |= LPARAM{1} << 24;               // the keypad's Enter
  if (message == WM_SYSCHAR) flags |= LPARAM{1} << 29;  // with Alt
  PostMessageW(focus, message, key, flags);
  if (message == WM_KEYDOWN)
    PostMessageW(focus, WM_KEYUP, key, flags | (LPARAM{1} << 30) | (LPARAM{1} << 31));
}

// Return presses the focused button from the start and after a dialog, as
// Space does, without Tab having made it the default; so does the keypad's
// Enter.
TEST_F(WindowTest, ReturnPressesTheFocusedButton) {
  const Bytes text = Text(20000);
  vantrel::test::WriteFile(Path(L"a.txt"), text);
  std::size_t afterStart = 0, afterMnemonic = 0, afterReturn = 0, afterEnter = 0;
  HWND focusAfterMnemonic = nullptr;
  // Each step waits for the one before; a key that does nothing ends the script.
  EXPECT_EQ(RunWith([&] {
              WaitUntil([&] { return FocusOf(main_) == compress_; });
              Answer(Path(L"a.txt"));
              PostKey(FocusOf(main_), WM_KEYDOWN, VK_RETURN);
              if (!WaitUntil([&] { return (afterStart = Calls().size()) == 1; })) return;
              FinalStatus();
              Answer(std::nullopt);
              PostKey(main_, WM_SYSCHAR, 'd');  // Alt+D
              if (!WaitUntil([&] { return (afterMnemonic = Calls().size()) == 2; })) return;
              WaitUntil([&] { return (focusAfterMnemonic = FocusOf(main_)) == decompress_; });
              Answer(Path(L"a.pak"));
              PostKey(FocusOf(main_), WM_KEYDOWN, VK_RETURN);
              if (!WaitUntil([&] { return (afterReturn = Calls().size()) == 3; })) return;
              FinalStatus();
              WaitUntil([&] { return FocusOf(main_) == decompress_; });
              Answer(std::nullopt);
              PostKey(FocusOf(main_), WM_KEYDOWN, VK_RETURN, true);
              WaitUntil([&] { return (afterEnter = Calls().size()) == 4; });
            }),
            0);
  EXPECT_EQ(afterStart, 1u) << "Return at the start";
  EXPECT_EQ(afterMnemonic, 2u) << "Alt+D";
  EXPECT_EQ(focusAfterMnemonic, decompress_);
  EXPECT_EQ(afterReturn, 3u) << "Return after a dialog";
  EXPECT_EQ(afterEnter, 4u) << "the keypad's Enter";
  EXPECT_EQ(vantrel::test::ReadFile(Path(L"a.pak")), vantrel::Pack(text));
  EXPECT_EQ(vantrel::test::ReadFile(Path(L"a.upk")), text);
}

// The About box, from F1 in a control and from the window menu's item.
TEST_F(WindowTest, AboutBoxFromF1AndTheWindowMenu) {
  std::vector<std::string> texts;
  bool inMenu = false;
  EXPECT_EQ(RunWith([&] {
              WaitUntil([&] { return FocusOf(main_) == compress_; });
              inMenu = GetMenuState(GetSystemMenu(main_, FALSE), 0x0010, MF_BYCOMMAND) !=
                       static_cast<UINT>(-1);
              for (const bool menu : {false, true}) {
                if (menu)
                  PostMessageW(main_, WM_SYSCOMMAND, 0x0010, 0);
                else
                  PostKey(FocusOf(main_), WM_KEYDOWN, VK_F1);
                HWND box = nullptr;
                if (!WaitUntil([&] { return (box = FindOwned(main_, L"#32770")) != nullptr; }))
                  return;
                texts.push_back(TextOf(box) + "|" + StaticTexts(box));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                WaitUntil([&] { return !IsWindow(box); });
              }
            }),
            0);
  EXPECT_TRUE(inMenu) << "no About item in the window menu";
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.rfind(std::string("About Vantrel Demo|Vantrel Demo ") + vantrel::Version(), 0),
              0u)
        << text;
    EXPECT_NE(text.find("README.txt"), std::string::npos) << text;
  }
  EXPECT_TRUE(Calls().empty());  // no file dialog
}

// A drop as the shell makes it: a DROPFILES block of wide names, its point
// in the client area, posted to the window that accepts files.
HGLOBAL MakeDrop(POINT point, const std::vector<fs::path>& files) {
  std::wstring names;
  for (const fs::path& file : files) names += file.wstring() + L'\0';
  names += L'\0';
  const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->pt = point;
  drop->fNC = FALSE;
  drop->fWide = TRUE;
  std::copy(names.begin(), names.end(), reinterpret_cast<wchar_t*>(drop + 1));
  GlobalUnlock(memory);
  return memory;
}

TEST_F(WindowTest, DropsGoByWhereTheyLand) {
  const Bytes text = Text(20000);
  const Bytes other = Text(3000);
  for (const wchar_t* name : {L"a.txt", L"c.txt"}) vantrel::test::WriteFile(Path(name), text);
  vantrel::test::WriteFile(Path(L"b.md"), other);
  for (const wchar_t* name : {L"x.pak", L"z.pak"})
    vantrel::test::WriteFile(Path(name), vantrel::Pack(text));
  vantrel::test::WriteFile(Path(L"y.dat"), vantrel::Pack(other));
  struct Case {
    const char* where;
    std::vector<std::wstring> dropped;
    std::vector<std::wstring> made;
  };
  const std::vector<Case> cases = {
      {"on Compress: all packed", {L"a.txt", L"b.md"}, {L"a.pak", L"b.pak"}},
      {"on DeCompress: all unpacked", {L"x.pak", L"y.dat"}, {L"x.upk", L"y.upk"}},
      {"on the status line: by name", {L"c.txt", L"z.pak"}, {L"c.pak", L"z.upk"}},
  };
  bool accepts = false;
  std::vector<bool> done;
  EXPECT_EQ(RunWith([&] {
              accepts = (GetWindowLongPtrW(main_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
              const HWND targets[] = {compress_, decompress_, status_};
              for (std::size_t i = 0; i < cases.size(); ++i) {
                const platform::Rect r = BoundsOf(targets[i]);
                std::vector<fs::path> files;
                for (const std::wstring& name : cases[i].dropped) files.push_back(Path(name));
                PostMessageW(main_, WM_DROPFILES,
                             reinterpret_cast<WPARAM>(
                                 MakeDrop({r.left + r.width / 2, r.top + r.height / 2}, files)),
                             0);
                done.push_back(WaitUntil([&] {
                  return std::all_of(
                             cases[i].made.begin(), cases[i].made.end(),
                             [&](const std::wstring& name) { return fs::exists(Path(name)); }) &&
                         IsWindowEnabled(compress_);
                }));
                FinalStatus();
              }
            }),
            0);
  EXPECT_TRUE(accepts) << "the window does not accept files";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].where);
    EXPECT_TRUE(i < done.size() && done[i]);
  }
  EXPECT_EQ(vantrel::test::ReadFile(Path(L"a.pak")), vantrel::Pack(text));
  EXPECT_EQ(vantrel::test::ReadFile(Path(L"y.upk")), other);
  EXPECT_EQ(vantrel::test::ReadFile(Path(L"z.upk")), text);
  EXPECT_EQ(Files().size(), 12u);  // the six files and the six made
}

fs::path DemoProgram() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path() / L"vantrel-demo.exe";
}

// The program's resources: its icon, its version information, and a manifest
// that asks for the common controls 6, per-monitor DPI awareness and UTF-8.
TEST(DemoProgram, CarriesItsResources) {
  const fs::path program = DemoProgram();
  const HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(1), RT_GROUP_ICON), nullptr) << "no icon";
  const HICON icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  EXPECT_NE(icon, nullptr) << "the icon does not load";
  if (icon) DestroyIcon(icon);

  std::string manifest;
  if (const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST)) {
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    if (data) manifest.assign(data, SizeofResource(module, found));
  }
  for (const char* wanted : {"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             ">PerMonitorV2<", ">true/pm<", ">UTF-8</activeCodePage>"})
    EXPECT_NE(manifest.find(wanted), std::string::npos) << "manifest without " << wanted;
  FreeLibrary(module);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version information";
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
  for (const auto& [key, value] : {std::pair{L"ProductName", L"Vantrel Demo"},
                                   std::pair{L"OriginalFilename", L"vantrel-demo.exe"}}) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    ASSERT_TRUE(VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
        << Utf8(key);
    EXPECT_EQ(Utf8(std::wstring(text)), Utf8(value));
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

// The program itself: starts with its window, and closing it ends the process
// with exit code 0.
TEST(DemoProgram, ClosingTheWindowExitsWithZero) {
  const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  if (!probe) GTEST_SKIP() << "no display: windows cannot be created here";
  DestroyWindow(probe);

  const fs::path program = DemoProgram();
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &process))
      << GetLastError();
  CloseHandle(process.hThread);

  HWND found = nullptr;
  const bool shown = WaitUntil([&] {
    found = VisibleWindowOf(process.dwProcessId);
    return found != nullptr;
  });
  EXPECT_TRUE(shown) << "no window \"Vantrel Demo\"";
  if (shown) {
    RECT frame, client;
    GetWindowRect(found, &frame);
    GetClientRect(found, &client);
    EXPECT_EQ(frame.left, 413);
    EXPECT_EQ(frame.top, 100);
    EXPECT_EQ(client.right, 336);
    EXPECT_EQ(client.bottom, 126);
    PostMessageW(found, WM_CLOSE, 0, 0);
  }
  const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 255);
  DWORD code = 255;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  EXPECT_TRUE(ended);
  EXPECT_EQ(code, 0u);
}

// Files on the command line, as Explorer's Open verb passes them, in names
// that only the wide command line spells: each handled as the window shows,
// which then stays until closed.
TEST(DemoProgram, HandlesTheFilesItIsGiven) {
  const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  if (!probe) GTEST_SKIP() << "no display: windows cannot be created here";
  DestroyWindow(probe);
  const fs::path dir =
      fs::temp_directory_path() / (L"vantrel-demo-args-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Bytes text = Text(12000);
  vantrel::test::WriteFile(dir / L"Ünï 日本.txt", text);
  vantrel::test::WriteFile(dir / L"packed.pak", vantrel::Pack(text));

  const fs::path program = DemoProgram();
  std::wstring commandLine = L"\"" + program.wstring() + L"\" \"" +
                             (dir / L"Ünï 日本.txt").wstring() + L"\" \"" +
                             (dir / L"packed.pak").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &process))
      << GetLastError();
  CloseHandle(process.hThread);
  const bool made = WaitUntil([&] {
    return vantrel::test::TryReadFile(dir / L"Ünï 日本.pak") == vantrel::Pack(text) &&
           vantrel::test::TryReadFile(dir / L"packed.upk") == text;
  });
  const HWND window = VisibleWindowOf(process.dwProcessId);
  const bool stayed = window != nullptr && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 255);
  CloseHandle(process.hProcess);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  EXPECT_TRUE(made) << "the files given were not packed and unpacked";
  EXPECT_TRUE(stayed) << "the window did not stay open";
  EXPECT_TRUE(ended);
}

// Runs vantrel-demo.exe with `arguments`, its output into a file; returns
// the exit code and what it printed.
std::pair<DWORD, std::string> RunDemo(const std::wstring& arguments) {
  const fs::path out = fs::temp_directory_path() /
                       (L"vantrel-demo-out-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file =
      CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  const fs::path program = DemoProgram();
  std::wstring commandLine = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = file;
  startup.hStdError = file;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  DWORD code = 255;
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
      TerminateProcess(process.hProcess, 255);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
  }
  CloseHandle(file);
  const Bytes said = vantrel::test::ReadFile(out);
  fs::remove(out);
  return {code, std::string(said.begin(), said.end())};
}

std::optional<std::wstring> ClassValue(const std::wstring& key, const wchar_t* name = nullptr) {
  wchar_t value[512];
  DWORD size = sizeof value;
  const std::wstring path = L"Software\\Classes\\" + key;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_NONE, nullptr,
                   value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(value, size / sizeof(wchar_t) ? size / sizeof(wchar_t) - 1 : 0);
}

bool ClassKeyExists(const std::wstring& key) {
  HKEY opened = nullptr;
  const std::wstring path = L"Software\\Classes\\" + key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return false;
  RegCloseKey(opened);
  return true;
}

TEST(DemoProgram, HelpAndVersionPrint) {
  const auto [helpCode, help] = RunDemo(L"--help");
  EXPECT_EQ(helpCode, 0u);
  EXPECT_EQ(help.rfind("Usage: vantrel-demo [FILE...]", 0), 0u) << help;
  EXPECT_NE(help.find("--register"), std::string::npos) << help;
  const auto [versionCode, version] = RunDemo(L"--version");
  EXPECT_EQ(versionCode, 0u);
  EXPECT_EQ(version, std::string("vantrel-demo ") + vantrel::Version() + "\r\n");  // text mode
}

// --register adds this user's file type for .pak files, opened by the
// program, and --unregister removes exactly that: a type that .pak had
// before stays its type.
TEST(DemoProgram, RegistersAndUnregistersTheFileType) {
  const std::wstring program = DemoProgram().wstring();
  for (const std::optional<std::wstring>& before :
       {std::optional<std::wstring>(), std::optional<std::wstring>(L"Other.Type")}) {
    SCOPED_TRACE(before ? Utf8(*before) : "no type for .pak before");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\.pak");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\Vantrel.PackedFile");
    if (before) {
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Classes\\.pak", nullptr, REG_SZ,
                                before->c_str(),
                                static_cast<DWORD>((before->size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }

    const auto [added, addSaid] = RunDemo(L"--register");
    EXPECT_EQ(added, 0u) << addSaid;
    EXPECT_NE(addSaid.find(".pak files open with"), std::string::npos) << addSaid;
    EXPECT_EQ(ClassValue(L"Vantrel.PackedFile\\shell\\open\\command"),
              L"\"" + program + L"\" \"%1\"");
    EXPECT_EQ(ClassValue(L"Vantrel.PackedFile\\DefaultIcon"), L"\"" + program + L"\",0");
    EXPECT_EQ(ClassValue(L"Vantrel.PackedFile"), std::wstring(L"Vantrel packed file"));
    EXPECT_TRUE(ClassValue(L".pak\\OpenWithProgids", L"Vantrel.PackedFile").has_value());
    EXPECT_EQ(ClassValue(L".pak"), before.value_or(L"Vantrel.PackedFile"));

    const auto [removed, removeSaid] = RunDemo(L"--unregister");
    EXPECT_EQ(removed, 0u) << removeSaid;
    EXPECT_FALSE(ClassKeyExists(L"Vantrel.PackedFile"));
    EXPECT_FALSE(ClassKeyExists(L".pak\\OpenWithProgids"));
    EXPECT_EQ(ClassValue(L".pak"), before);
    EXPECT_EQ(ClassKeyExists(L".pak"), before.has_value());
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\.pak");
}

}  // namespace
