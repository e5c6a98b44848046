// The window's platform layer: the few things the main form needs from a
// windowing system, as abstract interfaces. The form's behaviour (main_form.cpp)
// is written once against these; each platform (app/qt/ on Linux) implements
// them thinly and adds nothing of its own.
//
// Threads: everything here runs on the window's thread, except Window::Post,
// which any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::app::platform {

// Base of everything a window can own and release together with itself.
class Object {
 public:
  virtual ~Object() = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// A child control of a window. Coordinates are pixels in the window's client area.
class Control : public Object {
 public:
  virtual void SetBounds(const Rect& bounds) = 0;
  virtual Rect Bounds() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // The control's caption or text as shown, UTF-8 (a mnemonic's '&' left out).
  virtual std::string Text() const = 0;
  // Gives the control the keyboard focus.
  virtual void SetFocus() = 0;
  // What assistive technology reads out for the control besides its text.
  virtual void SetDescription(const std::string& description) = 0;
};

using ClickEvent = std::function<void(Object* sender)>;

// Its caption may mark a mnemonic with '&' ("&Compress": Alt+C presses it); Return
// and Space press the focused button.
class Button : public Control {
 public:
  // Replaces the handler; the button passes itself as the sender.
  virtual void SetOnClick(ClickEvent handler) = 0;
};

// Centred text of one or more lines ('\n' between them). Its changes are
// announced to assistive technology.
class Label : public Control {
 public:
  virtual void SetText(const std::string& text) = 0;
  // Shown while the pointer rests on the label; empty for none.
  virtual void SetToolTip(const std::string& text) = 0;
  // Width in pixels that one line of `text` takes in the label's font, and the
  // height of a line.
  virtual int TextWidth(const std::string& text) const = 0;
  virtual int LineHeight() const = 0;
};

// The system's dialog for choosing one existing file to open. It keeps the
// file name between runs: each run starts with the last confirmed full path in
// its name field, and a cancel (or a failure of the dialog) clears it, so the
// next run from anywhere starts empty. The program remembers the folder of
// the file confirmed last (the platform's settings), and the dialog's first
// run in the next start of the program opens there.
class OpenDialog : public Object {
 public:
  std::string FileName;  // UTF-8 full path; empty at first

  // The kinds of file the dialog offers to list: all files, or packed files
  // first with all files as the other choice.
  enum class Filter { AllFiles, PackedFiles };

  // Shows the dialog modal to its owner window. True when the user confirmed a
  // file, which FileName then holds.
  bool Execute(Filter filter = Filter::AllFiles);

 protected:
  // Shows the platform's dialog with `initialName` in its name field, or
  // with no name in `initialFolder` when that is given and still exists
  // (else where the system chooses), and returns the chosen full path, or
  // nothing on cancel or failure.
  virtual std::optional<std::string> Run(const std::string& initialName,
                                         const std::string& initialFolder, Filter filter) = 0;
  // The remembered folder, UTF-8, or empty; and remembering one.
  virtual std::string LastFolder() const = 0;
  virtual void SetLastFolder(const std::string& folder) = 0;

 private:
  bool ranBefore_ = false;
};

// A dialog that shows how far a long operation is and offers Cancel: a line
// naming the work, a bar, and a line of details (amount, speed, time left).
// Of a fixed width, centred on its owner window. Not modal to the work: the
// work goes on while it shows.
class ProgressDialog : public Object {
 public:
  // Called once when the user asks to cancel (Cancel, Escape or closing it).
  virtual void SetOnCancel(std::function<void()> handler) = 0;
  virtual void SetPercent(int percent) = 0;  // 0 to 100
  virtual void SetDetails(const std::string& details) = 0;
  virtual void Show() = 0;
};

// A top-level window. It owns its controls, whatever is handed to Own, and
// the dialogs it creates, and releases them all when it is released: first the
// owned objects (in reverse order), then it waits for work still running in
// the background, then the controls.
class Window : public Object {
 public:
  virtual void SetCaption(const std::string& caption) = 0;
  // Position of the window's outer top-left corner on the screen.
  virtual void SetPosition(int left, int top) = 0;
  // Size of the client area, frame and caption bar excluded. The window keeps
  // it: it can be neither resized nor maximized.
  virtual void SetClientSize(int width, int height) = 0;
  // What assistive technology reads out for the window besides its caption.
  virtual void SetDescription(const std::string& description) = 0;

  // Registers `object` to be released together with the window.
  virtual void Own(std::unique_ptr<Object> object) = 0;

  // Child controls, owned by the window. Buttons have the platform's default
  // height until SetBounds says otherwise.
  virtual Button& NewButton(const std::string& caption) = 0;
  virtual Label& NewLabel() = 0;
  virtual std::unique_ptr<OpenDialog> NewOpenDialog() = 0;
  virtual std::unique_ptr<ProgressDialog> NewProgressDialog(const std::string& caption,
                                                            const std::string& text) = 0;

  // Files dropped on the window from the file manager: `target` is the
  // control under the drop point, or null; the names are UTF-8 full paths.
  // The window accepts drops of files once it has a handler, and only as a
  // copy: the files stay where they are.
  using DropEvent = std::function<void(Object* target, const std::vector<std::string>& files)>;
  virtual void SetOnDrop(DropEvent handler) = 0;

  // Called when the user asks about the program: F1, and on Windows the
  // window menu's About item, which the window then has.
  virtual void SetOnHelp(std::function<void()> handler) = 0;

  // Creates the system's window now, so that dialogs can be modal to it.
  virtual void Realize() = 0;
  virtual void Show() = 0;

  // A modal message box centred on this window reporting an error: `headline`
  // stands out, `details` (lines) below it, and `technical` behind a "Show
  // details" button where the platform's box has one; returns when closed.
  virtual void ShowError(const std::string& caption, const std::string& headline,
                         const std::string& details, const std::string& technical) = 0;

  // The same for information: a box with the information icon.
  virtual void ShowInfo(const std::string& caption, const std::string& headline,
                        const std::string& details) = 0;

  // Runs `work` on another thread, then `done` on the window's thread. If the
  // window is released first, `done` is dropped (after the work has ended).
  void RunInBackground(std::function<void()> work, std::function<void()> done);
  // Runs `task` on the window's thread soon; callable from any thread. Dropped
  // if the window is released first.
  virtual void Post(std::function<void()> task) = 0;
  // Runs `task` once on the window's thread after `delay`, unless the window is
  // released first.
  virtual void StartTimer(std::chrono::milliseconds delay, std::function<void()> task) = 0;

 protected:
  // Waits for the work still running; the platform's window calls it while
  // releasing, once the owned objects are gone and before its posts stop.
  void JoinWorkers();

 private:
  std::vector<std::thread> workers_;  // touched on the window's thread only
};

// The platform's application: its start-up, its main window and message loop.
class Application {
 public:
  Application();  // becomes App()
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // A new top-level window; `parent` may be null.
  virtual std::unique_ptr<Window> NewWindow(Window* parent) = 0;
  // Makes `window` the main window, releasing the one before. Null releases it.
  virtual void SetMainWindow(std::unique_ptr<Window> window) = 0;
  virtual Window* MainWindow() const = 0;
  // Shows the main window and dispatches messages until it is closed, then
  // releases it. Returns the loop's exit code.
  virtual int Run() = 0;
};

// Starts the platform and returns its application; one at a time. A platform
// that is already running (as under a test harness) is adopted, not restarted.
std::unique_ptr<Application> StartApplication(int& argc, char** argv);
// The running application; only between StartApplication and its release.
Application& App();

// The program's arguments in UTF-8, its name left out, after
// StartApplication took the platform's own.
std::vector<std::string> Arguments(int argc, char** argv);
// `path` made absolute against the current folder.
std::string AbsolutePath(const std::string& path);
// A count in the digit grouping of the user's locale ("152,089", "152.089");
// GroupDigits where the locale is none in particular (C).
std::string LocalCount(std::uint64_t value);
// Makes stdout and stderr reach the console the program was started from,
// where a program without one of its own (a Windows GUI program) has none.
void AttachConsoleOutput();

#ifdef _WIN32
// Adds (or removes) the current user's file type for .pak files, opened by
// this program, and says so on stdout; false, with the reason on stderr,
// when the registry refuses.
bool RegisterFileType(bool add);
#endif

}  // namespace vantrel::app::platform
