// The main window: two buttons that pack a chosen file into a .pak file and
// unpack a .pak file into a .upk file. Written once against the platform layer
// (platform.h), so every front end behaves the same.
#pragma once

#include <vantrel/files.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "messages.h"
#include "platform.h"

namespace vantrel::app {

class TMainForm : public platform::Object {
 public:
  // Owned by Form, as are the dialog and this object itself.
  platform::Window* Form = nullptr;
  platform::Button* CompressButton = nullptr;
  platform::Button* DecompressButton = nullptr;
  platform::OpenDialog* OpenDialog = nullptr;  // shared by both buttons
  platform::Label* StatusText = nullptr;       // outcome of the last operation

  // Work still running after this long gets a progress dialog; quicker work
  // shows none.
  std::chrono::milliseconds ProgressDelay{500};

  TMainForm() = default;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;
  // Cancels work still running; the window waits for it to end.
  ~TMainForm() override;

  void CompressClick(platform::Object* Sender);
  void DecompressClick(platform::Object* Sender);
  // F1, or the About item of the window menu.
  void AboutClick();

  // Files named on the command line or dropped beside the buttons: each
  // `.pak` is unpacked and anything else packed, one after the other, as a
  // click on the button would once its file is chosen.
  void OpenFiles(const std::vector<std::string>& files);
  // Files dropped on `target`: on a button, each goes that button's way;
  // elsewhere (null, or another control) by its name, as in OpenFiles.
  void DropFiles(platform::Object* target, const std::vector<std::string>& files);

  // A file is being packed or unpacked, or waits to be; the buttons are
  // disabled while one is.
  bool Busy() const { return job_ != nullptr || !pending_.empty(); }

 private:
  struct Job;
  struct Pending {
    Operation operation;
    std::string source;
  };

  void Process(Operation operation);
  void Queue(Operation operation, const std::string& source);
  void StartNext();
  void Start(Operation operation, const std::string& source);
  static Result Run(const Job& job, const PackFileOptions& options);
  platform::Button* ButtonOf(Operation operation) const;
  void ShowProgress(const std::shared_ptr<Job>& job);
  void UpdateProgress(const Job& job);
  void Finish(const std::shared_ptr<Job>& job);
  void SetStatus(const Job& job, const std::string& outcome);

  std::shared_ptr<Job> job_;
  std::unique_ptr<platform::ProgressDialog> progress_;
  std::deque<Pending> pending_;  // files given or dropped, not started yet
  bool reporting_ = false;       // an error box is open: the next waits for it
  bool choosing_ = false;        // the file dialog is open: so does the next
};

// The way a file named without a button goes: a `.pak` (in any case) is
// unpacked, anything else packed.
Operation OperationFor(const std::string& path);

// The program's one main form; set by NewMainForm, owned by its window.
extern TMainForm* MainForm;

// Creates the form and its window (a child of `Parent`, which may be null) and
// makes it the application's main window; stores the form in `Variable`.
void NewMainForm(TMainForm*& Variable, platform::Window* Parent);

// `Path` without everything from its last '.' on, plus `Extension`. Only '.'
// counts: a dot in a folder name is cut at when the file name has none.
std::string ReplaceExtension(const std::string& Path, const std::string& Extension);

// `name` shortened to `keep` characters (UTF-8 code points) or fewer by
// replacing its middle with "…"; unchanged when it is short enough.
std::string ElideMiddle(const std::string& name, std::size_t keep);

}  // namespace vantrel::app
