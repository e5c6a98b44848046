#include "main_form.h"

#include <vantrel/vantrel.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace vantrel::app {

TMainForm* MainForm = nullptr;

namespace {

constexpr const char* Caption = "Vantrel Demo";
constexpr int FormLeft = 413;
constexpr int FormTop = 100;
constexpr int ClientWidth = 336;
constexpr int ClientHeight = 126;
constexpr int ButtonWidth = 129;
constexpr int ButtonHeight = 22;  // the usual push-button height
constexpr platform::Rect CompressBounds{24, 52, ButtonWidth, ButtonHeight};
constexpr platform::Rect DecompressBounds{184, 52, ButtonWidth, ButtonHeight};
// Below the buttons, nearly as wide as the client area: a typical line such as
// "report.txt → report.pak: 152,089 → 54,321 bytes" is about 290 pixels.
constexpr platform::Rect StatusBounds{8, 86, ClientWidth - 16, 22};
static_assert(StatusBounds.top + StatusBounds.height <= ClientHeight);
static_assert(StatusBounds.left + StatusBounds.width <= ClientWidth);

// Names never get shorter than this when the status line is fitted.
constexpr std::size_t MinNameKeep = 5;

constexpr const char* Ellipsis = "…";
constexpr const char* Arrow = " → ";

// The file name part of a path, for short mentions in the window.
std::string BaseName(const std::string& path) {
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("\\/");
#else
  const std::size_t cut = path.rfind('/');
#endif
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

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

}  // namespace

std::string ReplaceExtension(const std::string& Path, const std::string& Extension) {
  const std::size_t dot = Path.rfind('.');
  return (dot == std::string::npos ? Path : Path.substr(0, dot)) + Extension;
}

std::string GroupDigits(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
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
  std::atomic<bool> cancel{false};
  std::atomic<int> percent{0};
  Result result;
};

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
  window->SetPosition(FormLeft, FormTop);
  window->SetClientSize(ClientWidth, ClientHeight);
  form->Form = window.get();
  app.SetMainWindow(std::move(window));
  form->Form->Own(std::move(owned));

  std::unique_ptr<platform::OpenDialog> dialog = form->Form->NewOpenDialog();
  form->OpenDialog = dialog.get();
  form->Form->Own(std::move(dialog));

  form->CompressButton = &form->Form->NewButton("Compress");
  form->CompressButton->SetBounds(CompressBounds);
  form->DecompressButton = &form->Form->NewButton("DeCompress");
  form->DecompressButton->SetBounds(DecompressBounds);
  form->StatusText = &form->Form->NewLabel();
  form->StatusText->SetBounds(StatusBounds);

  form->CompressButton->SetOnClick(
      [form](platform::Object* sender) { form->CompressClick(sender); });
  form->DecompressButton->SetOnClick(
      [form](platform::Object* sender) { form->DecompressClick(sender); });

  form->Form->Realize();
}

void TMainForm::CompressClick(platform::Object*) {
  Process(Operation::Compress);
}

void TMainForm::DecompressClick(platform::Object*) {
  Process(Operation::Decompress);
}

void TMainForm::Process(Operation operation) {
  if (job_) return;  // the buttons are disabled; a click may still be queued
  if (!OpenDialog->Execute()) return;

  auto job = std::make_shared<Job>();
  job->operation = operation;
  job->source = OpenDialog->FileName;
  job->dest = ReplaceExtension(job->source, operation == Operation::Compress ? ".pak" : ".upk");
  job_ = job;
  CompressButton->SetEnabled(false);
  DecompressButton->SetEnabled(false);
  SetStatus(*job, operation == Operation::Compress ? "compressing…" : "decompressing…");

  platform::Window* window = Form;
  auto work = [this, job, window] {
    Options options;
    options.threads = 0;  // packing on every core: the same bytes, sooner
    // Posts only when the percent changes: at most 101 posts however large the file.
    options.progress = [this, job, window, last = -1](std::uint64_t done,
                                                      std::uint64_t total) mutable {
      if (job->cancel.load(std::memory_order_relaxed)) return false;
      if (total != 0) {
        const int percent = static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100));
        if (percent != last) {
          last = percent;
          job->percent = percent;
          // Runs only while the window, and so this form, still exists.
          window->Post([this, job] {
            if (job_ == job && progress_) progress_->SetPercent(job->percent);
          });
        }
      }
      return true;
    };
    job->result = job->operation == Operation::Compress
                      ? CompressFile(job->source, job->dest, options)
                      : DecompressFile(job->source, job->dest, options);
  };
  Form->RunInBackground(std::move(work), [this, job] { Finish(job); });
  Form->StartTimer(ProgressDelay, [this, job] {
    if (job_ == job) ShowProgress(job);
  });
}

void TMainForm::ShowProgress(const std::shared_ptr<Job>& job) {
  const std::string verb =
      job->operation == Operation::Compress ? "Compressing " : "Decompressing ";
  progress_ = Form->NewProgressDialog(Caption, verb + BaseName(job->source) + Ellipsis);
  // Needs only the job: the worker sees the flag at its next block.
  progress_->SetOnCancel([job] { job->cancel = true; });
  progress_->SetPercent(job->percent);
  progress_->Show();
}

void TMainForm::Finish(const std::shared_ptr<Job>& job) {
  if (job_ != job) return;
  job_.reset();
  progress_.reset();
  CompressButton->SetEnabled(true);
  DecompressButton->SetEnabled(true);

  const Result& result = job->result;
  if (result.ok()) {
    // Both counts are whole file sizes: the header is part of the packed file.
    SetStatus(*job,
              GroupDigits(result.bytesRead) + Arrow + GroupDigits(result.bytesWritten) + " bytes");
    return;
  }
  if (result.status == Status::Canceled) {
    SetStatus(*job, "canceled");
    return;
  }
  SetStatus(*job, "failed");
  const std::string verb = job->operation == Operation::Compress ? "compress" : "decompress";
  // The file operations never leave a partial output or change an existing one.
  Form->ShowError(Caption, "Could not " + verb + " " + job->source + " into " + job->dest +
                               ".\n\n" + result.Message() + ".\n\nNo file was changed.");
}

// "source → dest: outcome" with the file names shortened in the middle until
// the line fits the label.
void TMainForm::SetStatus(const Job& job, const std::string& outcome) {
  const std::string source = BaseName(job.source);
  const std::string dest = BaseName(job.dest);
  std::size_t keepSource = CodePointCount(source);
  std::size_t keepDest = CodePointCount(dest);
  const int width = StatusText->Bounds().width;
  for (;;) {
    const std::string line =
        ElideMiddle(source, keepSource) + Arrow + ElideMiddle(dest, keepDest) + ": " + outcome;
    const bool canShorten = std::max(keepSource, keepDest) > MinNameKeep;
    if (!canShorten || StatusText->TextWidth(line) <= width) {
      StatusText->SetText(line);
      return;
    }
    --(keepSource >= keepDest ? keepSource : keepDest);
  }
}

}  // namespace vantrel::app
