#include "main_form.h"

#include <vantrel/vantrel.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>
#include <vector>

namespace vantrel::app {

TMainForm* MainForm = nullptr;

namespace {

constexpr const char* Caption = "Vantrel Demo";
constexpr const char* CompressCaption = "&Compress";      // Alt+C
constexpr const char* DecompressCaption = "&DeCompress";  // Alt+D
constexpr int FormLeft = 413;
constexpr int FormTop = 100;
constexpr int ClientWidth = 336;
constexpr int ClientHeight = 126;
constexpr int ButtonWidth = 129;
constexpr int ButtonHeight = 22;  // the usual push-button height
constexpr platform::Rect CompressBounds{24, 52, ButtonWidth, ButtonHeight};
constexpr platform::Rect DecompressBounds{184, 52, ButtonWidth, ButtonHeight};
// Below the buttons, nearly as wide as the client area, and high enough for
// two lines at one and a half times the usual font: a line such as
// "report.txt → report.pak: 152,089 → 54,321 bytes" is about 290 pixels.
constexpr platform::Rect StatusBounds{8, 76, ClientWidth - 16, 48};
static_assert(StatusBounds.top + StatusBounds.height <= ClientHeight);
static_assert(StatusBounds.left + StatusBounds.width <= ClientWidth);

// Names never get shorter than this when the status line is fitted.
constexpr std::size_t MinNameKeep = 5;
// The progress window names the file in at most this many characters.
constexpr std::size_t ProgressNameKeep = 40;
// The progress window's details are brought up to date at least this often.
constexpr auto ProgressInterval = std::chrono::milliseconds(250);

constexpr const char* Ellipsis = "…";
constexpr const char* Arrow = " → ";

// Byte offsets of the code points of a UTF-8 string, and its size at the end.
std::vector<std::size_t> CodePointStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

std::size_t CodePointCount(const std::string& text) {
  return CodePointStarts(text).size() - 1;
}

// `text` as it fits the label: on one line when it can, else broken at the
// space that makes its two lines most even (large fonts would otherwise cut
// the centred line at both ends).
std::string FitToLabel(const platform::Label& label, const std::string& text) {
  const int width = label.Bounds().width;
  if (label.TextWidth(text) <= width) return text;
  std::string best = text;
  int bestWidth = label.TextWidth(text);
  for (std::size_t space = text.find(' '); space != std::string::npos;
       space = text.find(' ', space + 1)) {
    const std::string first = text.substr(0, space);
    const std::string second = text.substr(space + 1);
    const int lines = std::max(label.TextWidth(first), label.TextWidth(second));
    if (lines < bestWidth) {
      bestWidth = lines;
      best = first + "\n" + second;
    }
  }
  return best;
}

}  // namespace

Operation OperationFor(const std::string& path) {
  const std::string name = BaseName(path);
  std::string extension = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".pak" ? Operation::Decompress : Operation::Compress;
}

std::string ReplaceExtension(const std::string& Path, const std::string& Extension) {
  const std::size_t dot = Path.rfind('.');
  return (dot == std::string::npos ? Path : Path.substr(0, dot)) + Extension;
}

std::string ElideMiddle(const std::string& name, std::size_t keep) {
  const std::vector<std::size_t> starts = CodePointStarts(name);
  const std::size_t count = starts.size() - 1;
  if (count <= keep) return name;
  if (keep == 0) return Ellipsis;
  // The ellipsis takes one of the kept places; the start keeps the larger half.
  const std::size_t tail = (keep - 1) / 2;
  const std::size_t head = keep - 1 - tail;
  return name.substr(0, starts[head]) + Ellipsis + name.substr(starts[count - tail]);
}

// One operation, shared by the window's thread and the worker. The worker
// writes `result` and the window reads it only once the worker has ended.
struct TMainForm::Job {
  Operation operation;
  std::string source;
  std::string dest;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  Result result;
};

namespace {

// The folder a path's file is in, opened once ("." for a bare name).
Folder OpenFolderOf(const std::string& path, std::error_code& error) {
  const std::string folder = FolderOf(path);
  return Folder::Open(folder.empty() ? "." : folder, error);
}

}  // namespace

// The operation, with each file reached through its folder, opened once:
// nothing renamed on the way to it meanwhile can send the work elsewhere.
// Unpacking takes the progress alone.
Result TMainForm::Run(const Job& job, const PackFileOptions& options) {
  std::error_code error;
  const Folder sourceFolder = OpenFolderOf(job.source, error);
  Result failed;
  failed.error = error;
  if (error) {
    failed.status = Status::SourceUnreadable;
    failed.path = job.source;
    return failed;
  }
  Folder destFolder;
  if (FolderOf(job.dest) != FolderOf(job.source)) {
    destFolder = OpenFolderOf(job.dest, error);
    if (error) {
      failed.status = Status::DestUnwritable;
      failed.error = error;
      failed.path = job.dest;
      return failed;
    }
  }
  const FileAt source(sourceFolder, BaseName(job.source), job.source);
  const FileAt dest(destFolder.IsOpen() ? destFolder : sourceFolder, BaseName(job.dest), job.dest);
  if (job.operation == Operation::Compress) return PackFile(source, dest, options);
  UnpackFileOptions unpacking;
  unpacking.progress = options.progress;
  return UnpackFile(source, dest, unpacking);
}

TMainForm::~TMainForm() {
  if (job_) job_->cancel = true;
}

void NewMainForm(TMainForm*& Variable, platform::Window* Parent) {
  platform::Application& app = platform::App();
  auto owned = std::make_unique<TMainForm>();
  TMainForm* form = owned.get();
  Variable = form;

  std::unique_ptr<platform::Window> window = app.NewWindow(Parent);
  window->SetCaption(Caption);
  window->SetDescription("Packs a file into a .pak file, or unpacks a .pak file");
  window->SetPosition(FormLeft, FormTop);
  window->SetClientSize(ClientWidth, ClientHeight);
  form->Form = window.get();
  app.SetMainWindow(std::move(window));
  form->Form->Own(std::move(owned));

  std::unique_ptr<platform::OpenDialog> dialog = form->Form->NewOpenDialog();
  form->OpenDialog = dialog.get();
  form->Form->Own(std::move(dialog));

  form->CompressButton = &form->Form->NewButton(CompressCaption);
  form->CompressButton->SetBounds(CompressBounds);
  form->CompressButton->SetDescription("Choose a file and pack it into a .pak file beside it");
  form->DecompressButton = &form->Form->NewButton(DecompressCaption);
  form->DecompressButton->SetBounds(DecompressBounds);
  form->DecompressButton->SetDescription(
      "Choose a .pak file and unpack it into a .upk file beside it");
  form->StatusText = &form->Form->NewLabel();
  form->StatusText->SetBounds(StatusBounds);
  form->StatusText->SetDescription("Outcome of the last operation");
  form->StatusText->SetText(FitToLabel(*form->StatusText, StartHint()));

  form->CompressButton->SetOnClick(
      [form](platform::Object* sender) { form->CompressClick(sender); });
  form->DecompressButton->SetOnClick(
      [form](platform::Object* sender) { form->DecompressClick(sender); });
  form->Form->SetOnHelp([form] { form->AboutClick(); });
  form->Form->SetOnDrop([form](platform::Object* target, const std::vector<std::string>& files) {
    form->DropFiles(target, files);
  });

  form->Form->Realize();
  form->CompressButton->SetFocus();
}

void TMainForm::CompressClick(platform::Object*) {
  Process(Operation::Compress);
}

void TMainForm::DecompressClick(platform::Object*) {
  Process(Operation::Decompress);
}

void TMainForm::AboutClick() {
  const UserMessage about = AboutMessage();
  Form->ShowInfo(std::string("About ") + Caption, about.headline, about.details);
}

platform::Button* TMainForm::ButtonOf(Operation operation) const {
  return operation == Operation::Compress ? CompressButton : DecompressButton;
}

void TMainForm::OpenFiles(const std::vector<std::string>& files) {
  for (const std::string& file : files) Queue(OperationFor(file), file);
}

void TMainForm::DropFiles(platform::Object* target, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (target != nullptr && target == CompressButton)
      Queue(Operation::Compress, file);
    else if (target != nullptr && target == DecompressButton)
      Queue(Operation::Decompress, file);
    else
      Queue(OperationFor(file), file);
  }
}

// Started from the loop, not from inside the caller (a drop, the start-up):
// the window shows first, and an error box opens from the loop as after a click.
void TMainForm::Queue(Operation operation, const std::string& source) {
  pending_.push_back({operation, source});
  Form->Post([this] { StartNext(); });
}

void TMainForm::StartNext() {
  if (job_ || reporting_ || choosing_ || pending_.empty()) return;
  const Pending next = pending_.front();
  pending_.pop_front();
  Start(next.operation, next.source);
}

void TMainForm::Process(Operation operation) {
  if (Busy()) return;  // the buttons are disabled; a click may still be queued
  // Files dropped while the dialog is open wait for it, then for its file.
  choosing_ = true;
  const bool chosen = OpenDialog->Execute(operation == Operation::Decompress
                                              ? platform::OpenDialog::Filter::PackedFiles
                                              : platform::OpenDialog::Filter::AllFiles);
  choosing_ = false;
  if (!chosen) {
    ButtonOf(operation)->SetFocus();  // where it was before the dialog
    StartNext();
    return;
  }
  Start(operation, OpenDialog->FileName);
}

void TMainForm::Start(Operation operation, const std::string& source) {
  auto job = std::make_shared<Job>();
  job->operation = operation;
  job->source = source;
  job->dest = ReplaceExtension(job->source, operation == Operation::Compress ? ".pak" : ".upk");
  job_ = job;
  CompressButton->SetEnabled(false);
  DecompressButton->SetEnabled(false);
  SetStatus(*job, WorkingWord(operation));

  platform::Window* window = Form;
  auto work = [this, job, window] {
    PackFileOptions options;
    options.threads = 0;  // packing on every core: the same bytes, sooner
    // Posts when the percent changes or a while has passed: a few hundred
    // posts at most for a file of any size.
    options.progress = [this, job, window, last = -1, lastTime = std::chrono::steady_clock::now()](
                           std::uint64_t done, std::uint64_t total) mutable {
      if (job->cancel.load(std::memory_order_relaxed)) return false;
      if (total != 0) {
        const int percent = static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100));
        const auto now = std::chrono::steady_clock::now();
        if (percent != last || now - lastTime >= ProgressInterval) {
          last = percent;
          lastTime = now;
          job->done = done;
          job->total = total;
          // Runs only while the window, and so this form, still exists.
          window->Post([this, job] {
            if (job_ == job && progress_) UpdateProgress(*job);
          });
        }
      }
      return true;
    };
    job->result = Run(*job, options);
  };
  Form->RunInBackground(std::move(work), [this, job] { Finish(job); });
  Form->StartTimer(ProgressDelay, [this, job] {
    if (job_ == job) ShowProgress(job);
  });
}

void TMainForm::ShowProgress(const std::shared_ptr<Job>& job) {
  const std::string text = std::string(ProgressVerb(job->operation)) + " " +
                           ElideMiddle(BaseName(job->source), ProgressNameKeep) + Ellipsis;
  progress_ = Form->NewProgressDialog(Caption, text);
  // Needs only the job: the worker sees the flag at its next block.
  progress_->SetOnCancel([job] { job->cancel = true; });
  UpdateProgress(*job);
  progress_->Show();
}

void TMainForm::UpdateProgress(const Job& job) {
  const std::uint64_t done = job.done;
  const std::uint64_t total = job.total;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
  progress_->SetPercent(
      total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100)));
  progress_->SetDetails(ProgressDetails(done, total, seconds));
}

void TMainForm::Finish(const std::shared_ptr<Job>& job) {
  if (job_ != job) return;
  job_.reset();
  progress_.reset();
  CompressButton->SetEnabled(true);
  DecompressButton->SetEnabled(true);
  // Disabled during the work, the buttons lost the focus: it goes back to
  // the one that started it.
  ButtonOf(job->operation)->SetFocus();

  const Result& result = job->result;
  if (result.ok()) {
    // Both counts are whole file sizes: the header is part of the packed file.
    SetStatus(*job, DoneWords(platform::LocalCount(result.bytesRead),
                              platform::LocalCount(result.bytesWritten)));
  } else if (result.status == Status::Canceled) {
    SetStatus(*job, CanceledWord());
    pending_.clear();  // a cancel stops the files waiting behind it too
  } else {
    SetStatus(*job, FailedWord());
    const UserMessage message = FailureMessage(job->operation, result, job->source, job->dest);
    reporting_ = true;
    Form->ShowError(Caption, message.headline, message.details, message.technical);
    reporting_ = false;
    ButtonOf(job->operation)->SetFocus();
  }
  StartNext();
}

// "source → dest: outcome" on one line when it fits, else the names on the
// first line and the outcome on the second; names are shortened in the middle
// to fit, never the outcome. An output in another folder than its source (the
// naming rule may cut at a dot in a folder's name) says which.
void TMainForm::SetStatus(const Job& job, const std::string& outcome) {
  const std::string source = BaseName(job.source);
  const std::string dest = BaseName(job.dest);
  const std::string destFolder = FolderOf(job.dest);
  const bool elsewhere = destFolder != FolderOf(job.source);
  std::string folder = elsewhere ? BaseName(destFolder) : std::string();
  if (elsewhere && folder.empty()) folder = destFolder;  // the root
  StatusText->SetToolTip(job.source + "\n→ " + job.dest);

  std::size_t keep[3] = {CodePointCount(source), CodePointCount(dest), CodePointCount(folder)};
  const auto names = [&] {
    std::string line = ElideMiddle(source, keep[0]) + Arrow + ElideMiddle(dest, keep[1]);
    if (elsewhere) line += " (in " + ElideMiddle(folder, keep[2]) + ")";
    return line;
  };
  const int width = StatusText->Bounds().width;
  const bool twoLines = 2 * StatusText->LineHeight() <= StatusText->Bounds().height;
  for (;;) {
    const std::string oneLine = names() + ": " + outcome;
    if (StatusText->TextWidth(oneLine) <= width) {
      StatusText->SetText(oneLine);
      return;
    }
    const bool canShorten = *std::max_element(std::begin(keep), std::end(keep)) > MinNameKeep;
    if (twoLines && (StatusText->TextWidth(names() + ":") <= width || !canShorten)) {
      StatusText->SetText(names() + ":\n" + outcome);
      return;
    }
    if (!canShorten) {
      StatusText->SetText(oneLine);
      return;
    }
    --*std::max_element(std::begin(keep), std::end(keep));
  }
}

}  // namespace vantrel::app
