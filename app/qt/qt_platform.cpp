// Maps the platform layer onto Qt: a window is a QWidget, its controls are
// child widgets (released with it by Qt's parent ownership), dialogs are Qt's
// own, and work off the window's thread posts back through the event loop.
#include "qt_platform.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "../messages.h"
#include "vantrel/vantrel.h"

namespace vantrel::app {

namespace {

using namespace platform;

// Qt 6 keeps file names in UTF-8 on Unix, as the codec's API does.
QString ToQt(const std::string& text) {
  return QString::fromStdString(text);
}
std::string FromQt(const QString& text) {
  return text.toStdString();
}

// The usual push-button height; Qt's own depends on the style.
constexpr int DefaultButtonHeight = 22;

constexpr const char* WindowObjectName = "VantrelDemoWindow";

// The program's icon, from the theme when installed there, else built in.
QIcon AppIcon() {
  QIcon builtIn;
  for (const int size : {16, 24, 32, 48, 64, 128, 256})
    builtIn.addFile(QString(":/icons/vantrel-demo-%1.png").arg(size), QSize(size, size));
  return QIcon::fromTheme("vantrel-demo", builtIn);
}

// Assistive technology sees the main window as a window (a plain QWidget
// reads as a "filler" otherwise).
QAccessibleInterface* AccessibleWindow(const QString& className, QObject* object) {
  if (className != "QWidget" || object == nullptr || !object->isWidgetType() ||
      object->objectName() != WindowObjectName)
    return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

// A push button that Return and Enter press too, as Space does: outside a
// dialog Qt's buttons take only Space.
class PushButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // The keypad's Enter comes with the keypad modifier.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (!event->isAutoRepeat()) animateClick();
      event->accept();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

// The caption as shown: "&Compress" reads "Compress", "&&" is one '&'.
QString VisibleText(const QString& caption) {
  QString text;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  return text;
}

// The screen's area that windows may take (without panels and docks), of the
// screen `widget` is on, or of the one its owner is on.
QRect AvailableArea(const QWidget* widget) {
  QScreen* screen = widget->screen();
  if (screen == nullptr && widget->parentWidget() != nullptr)
    screen = widget->parentWidget()->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

// What a window manager's frame may add around a window before it is known:
// a border, and a title bar above.
constexpr int FrameAllowance = 4;
int TitleAllowance(const QWidget* widget) {
  return widget->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, widget) + FrameAllowance;
}

// Moves a top-level widget, its frame included, into the available area of
// its screen where it sticks out; a window that fits stays where it is. The
// frame is known once the window manager has framed it; before that the
// title bar is reckoned from the style.
void KeepOnScreen(QWidget* widget) {
  const QRect area = AvailableArea(widget);
  if (area.isEmpty()) return;
  QRect frame = widget->frameGeometry();
  if (frame == widget->geometry() && !widget->isVisible()) {
    frame.adjust(-FrameAllowance, -TitleAllowance(widget), FrameAllowance, FrameAllowance);
    frame.moveTopLeft(widget->pos());
  }
  QPoint place = frame.topLeft();
  place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - frame.width())));
  place.setY(std::max(area.top(), std::min(place.y(), area.bottom() + 1 - frame.height())));
  if (place != frame.topLeft()) widget->move(place);
}

class QtButton final : public Button {
 public:
  explicit QtButton(QPushButton* button) : button_(button) {
    connection_ = QObject::connect(button, &QPushButton::clicked, [this] {
      if (onClick_) onClick_(this);
    });
  }
  ~QtButton() override { QObject::disconnect(connection_); }

  void SetBounds(const Rect& r) override { button_->setGeometry(r.left, r.top, r.width, r.height); }
  Rect Bounds() const override {
    const QRect g = button_->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
  }
  void SetEnabled(bool enabled) override { button_->setEnabled(enabled); }
  std::string Text() const override { return FromQt(VisibleText(button_->text())); }
  void SetFocus() override { button_->setFocus(Qt::OtherFocusReason); }
  void SetDescription(const std::string& description) override {
    button_->setAccessibleDescription(ToQt(description));
  }
  void SetOnClick(ClickEvent handler) override { onClick_ = std::move(handler); }

 private:
  QPushButton* button_;
  QMetaObject::Connection connection_;
  ClickEvent onClick_;
};

class QtLabel final : public Label {
 public:
  explicit QtLabel(QLabel* label) : label_(label) {}

  void SetBounds(const Rect& r) override { label_->setGeometry(r.left, r.top, r.width, r.height); }
  Rect Bounds() const override {
    const QRect g = label_->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
  }
  void SetEnabled(bool enabled) override { label_->setEnabled(enabled); }
  std::string Text() const override { return FromQt(label_->text()); }
  void SetFocus() override { label_->setFocus(Qt::OtherFocusReason); }
  void SetDescription(const std::string& description) override {
    label_->setAccessibleDescription(ToQt(description));
  }
  void SetText(const std::string& text) override {
    label_->setText(ToQt(text));
    // Its name is its text: a screen reader that follows the window reads the
    // new outcome out.
    QAccessibleEvent event(label_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  void SetToolTip(const std::string& text) override { label_->setToolTip(ToQt(text)); }
  int TextWidth(const std::string& text) const override {
    return label_->fontMetrics().horizontalAdvance(ToQt(text));
  }
  int LineHeight() const override { return label_->fontMetrics().lineSpacing(); }

 private:
  QLabel* label_;
};

// Qt's own file dialog, with one mend. On Return (or Open) it answers with the
// rows selected in its list ahead of the typed name, and while a name is typed
// it keeps that selection in step with the text by toggling rows for every
// prefix that names an entry. The two drift apart: emptying the name field
// selects the folder shown, "/a/b" and "/a/b/" toggle the same row, and which
// prefixes resolve depends on what the dialog's file model has loaded in the
// background (so on the pace of typing and on the folders it has shown). A full
// path typed into the folder it names could thus end with that folder still
// selected; Return then "opened" the folder, emptied the name field and left
// the dialog open. Here, after each change the user makes to the name field,
// the selection is set to what the text names: its row when it lies in the
// folder shown, else nothing, so that the typed name is the answer.
class TypedNameFileDialog final : public QFileDialog {
 public:
  explicit TypedNameFileDialog(QWidget* owner) : QFileDialog(owner) {
    setOption(QFileDialog::DontUseNativeDialog);
    Attach();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    Attach();  // in case Qt built its widgets only now
    // Sizes, kinds and dates as wide as they need to be; names get the rest.
    if (auto* tree = findChild<QTreeView*>("treeView")) {
      QHeaderView* header = tree->header();
      header->setStretchLastSection(false);
      header->setSectionResizeMode(0, QHeaderView::Stretch);
      for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    QFileDialog::showEvent(event);
    // Qt placed it for the size it had before its columns settled.
    QTimer::singleShot(0, this, [this] { KeepOnScreen(this); });
  }

  // Two names typed into the field would otherwise close the dialog, and
  // the form, which takes one file, would do nothing: it says so and stays.
  void accept() override {
    if (fileMode() == QFileDialog::ExistingFile && selectedFiles().size() > 1) {
      QMessageBox box(QMessageBox::Information, windowTitle(), "Choose one file at a time.",
                      QMessageBox::Ok, this);
      box.setInformativeText(
          "To pack or unpack several files, drop them on the window, or name them when "
          "starting vantrel-demo.");
      box.setWindowModality(Qt::WindowModal);
      box.exec();
      return;
    }
    QFileDialog::accept();
  }

 private:
  void Attach() {
    if (attached_) return;
    edit_ = findChild<QLineEdit*>("fileNameEdit");
    list_ = findChild<QListView*>("listView");
    if (edit_ == nullptr || list_ == nullptr) return;
    attached_ = true;
    // Connected after the dialog's own handler, so it runs after it.
    connect(edit_, &QLineEdit::textChanged, this, [this] { SelectTyped(); });
  }

  void SelectTyped() {
    // Text set by a click in the list follows that click's selection.
    if (!edit_->hasFocus()) return;
    QItemSelectionModel* selection = list_->selectionModel();
    if (selection == nullptr) return;
    const QString text = edit_->text();
    QModelIndex row;
    auto* model = qobject_cast<QFileSystemModel*>(list_->model());
    if (model != nullptr && !text.isEmpty() && !text.contains('"')) {
      const QFileInfo typed(directory(), ExpandTilde(text));
      if (typed.exists()) {
        const QModelIndex index = model->index(typed.absoluteFilePath());
        if (index.isValid() && index.parent() == list_->rootIndex()) row = index;
      }
    }
    selection->clearSelection();
    if (row.isValid())
      selection->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  static QString ExpandTilde(const QString& text) {
    if (text == "~") return QDir::homePath();
    if (text.startsWith("~/")) return QDir::homePath() + text.mid(1);
    return text;
  }

  bool attached_ = false;
  QLineEdit* edit_ = nullptr;
  QListView* list_ = nullptr;
};

// Where the program keeps what it remembers between runs: the user's
// settings (~/.config/Vantrel/Vantrel Demo.conf).
QSettings Settings() {
  return QSettings(QSettings::UserScope, "Vantrel", "Vantrel Demo");
}

class QtOpenDialog final : public OpenDialog {
 public:
  explicit QtOpenDialog(QWidget* owner) : owner_(owner) {}

 protected:
  std::optional<std::string> Run(const std::string& initialName, const std::string& initialFolder,
                                 Filter filter) override {
    // Qt's own dialog: the desktop's native one differs from machine to machine.
    // No title of ours (Qt's default shows). With no name and no folder
    // given it opens where the process runs.
    QPointer<QFileDialog> dialog = new TypedNameFileDialog(owner_);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    if (filter == Filter::PackedFiles) {
      // The first is the one shown; Qt matches the pattern in any case.
      dialog->setNameFilters({"Packed files (*.pak)", "All files (*)"});
      dialog->selectNameFilter("Packed files (*.pak)");
    }
    if (initialName.empty() && !initialFolder.empty() && QDir(ToQt(initialFolder)).exists())
      dialog->setDirectory(ToQt(initialFolder));
    // Wide enough for its columns (names, sizes, kinds, dates) not to be cut,
    // in the dialog's own font.
    // No larger than the screen's free area, frame included, at any scale:
    // its Open and Cancel stay within reach.
    const QFontMetrics metrics(dialog->font());
    QSize size(std::max(dialog->width(), metrics.averageCharWidth() * 120),
               std::max(dialog->height(), metrics.lineSpacing() * 28));
    if (const QRect area = AvailableArea(owner_ ? owner_.data() : dialog.data()); !area.isEmpty())
      size = size.boundedTo(area.size() - QSize(2 * FrameAllowance, TitleAllowance(dialog)));
    dialog->resize(size);
    if (!initialName.empty()) dialog->selectFile(ToQt(initialName));
    const int answer = dialog->exec();
    if (!dialog) return std::nullopt;  // released with its owner meanwhile
    std::optional<std::string> chosen;
    const QStringList files = dialog->selectedFiles();
    if (answer == QDialog::Accepted && files.size() == 1) chosen = FromQt(files.front());
    delete dialog;
    return chosen;
  }

  std::string LastFolder() const override {
    return FromQt(Settings().value("LastFolder").toString());
  }
  void SetLastFolder(const std::string& folder) override {
    Settings().setValue("LastFolder", ToQt(folder));
  }

 private:
  QPointer<QWidget> owner_;
};

// Not modal: QProgressDialog::setValue would then run the event loop inside
// itself, where the end of the work could delete the dialog under it.
class QtProgressDialog final : public ProgressDialog {
 public:
  QtProgressDialog(QWidget* owner, const std::string& caption, const std::string& text)
      : dialog_(new QProgressDialog(owner)), owner_(owner), text_(ToQt(text)) {
    auto* label = new QLabel(text_);
    label->setTextFormat(Qt::PlainText);  // a file name is not markup
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dialog_->setLabel(label);
    dialog_->setWindowTitle(ToQt(caption));
    // As wide as about 46 characters, whatever the name: the form shortens it.
    dialog_->setFixedWidth(label->fontMetrics().averageCharWidth() * 46 + 40);
    dialog_->setRange(0, 100);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    // Cancel button, closing the dialog and Escape all land here.
    const auto cancel = [this] {
      if (canceled_) return;
      canceled_ = true;
      if (onCancel_) onCancel_();
    };
    connections_.push_back(QObject::connect(dialog_, &QProgressDialog::canceled, cancel));
    connections_.push_back(QObject::connect(dialog_, &QDialog::rejected, cancel));
  }

  ~QtProgressDialog() override {
    if (!dialog_) return;
    for (const auto& c : connections_) QObject::disconnect(c);
    dialog_->reset();  // stops its own timer that would show it again
    dialog_->hide();
    dialog_->deleteLater();  // this may run inside one of its signals
  }

  void SetOnCancel(std::function<void()> handler) override { onCancel_ = std::move(handler); }
  void SetPercent(int percent) override { dialog_->setValue(std::clamp(percent, 0, 100)); }
  void SetDetails(const std::string& details) override {
    dialog_->setLabelText(details.empty() ? text_ : text_ + "\n" + ToQt(details));
  }
  void Show() override {
    dialog_->adjustSize();
    if (owner_) {
      QRect frame = dialog_->frameGeometry();
      frame.moveCenter(owner_->frameGeometry().center());
      dialog_->move(frame.topLeft());
    }
    KeepOnScreen(dialog_);
    dialog_->show();
  }

 private:
  QPointer<QProgressDialog> dialog_;
  QPointer<QWidget> owner_;
  QString text_;
  std::vector<QMetaObject::Connection> connections_;
  std::function<void()> onCancel_;
  bool canceled_ = false;
};

// Local files of a drag, as full paths; empty when it carries none.
QStringList LocalFiles(const QMimeData* data) {
  QStringList files;
  if (data == nullptr) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  return files;
}

// The main window's widget: takes drops of files, always as a copy (a move
// would have the file manager delete them), and keeps on the screen.
class WindowWidget final : public QWidget {
 public:
  explicit WindowWidget(QWidget* parent) : QWidget(parent, Qt::Window) {}

  // The drop point in the widget and the files.
  std::function<void(QPoint, const QStringList&)> onDrop;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override { Offer(event); }
  void dragMoveEvent(QDragMoveEvent* event) override { Offer(event); }
  void dropEvent(QDropEvent* event) override {
    const QStringList files = LocalFiles(event->mimeData());
    if (!onDrop || files.isEmpty()) return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    onDrop(event->position().toPoint(), files);
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // Again once the window manager has framed it, with the real frame.
    QTimer::singleShot(0, this, [this] { KeepOnScreen(this); });
  }

 private:
  void Offer(QDropEvent* event) {
    if (!onDrop || LocalFiles(event->mimeData()).isEmpty() ||
        !(event->possibleActions() & Qt::CopyAction))
      return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
};

class QtWindow final : public Window {
 public:
  explicit QtWindow(QWidget* parent) : widget_(new WindowWidget(parent)) {
    widget_->setObjectName(WindowObjectName);
    widget_->setWindowIcon(AppIcon());
  }

  ~QtWindow() override {
    while (!owned_.empty()) owned_.pop_back();
    JoinWorkers();
    controls_.clear();
    delete widget_;  // its children, and the posts and timers aimed at it
  }

  QWidget* Widget() const { return widget_; }

  void SetCaption(const std::string& caption) override { widget_->setWindowTitle(ToQt(caption)); }
  void SetPosition(int left, int top) override { widget_->move(left, top); }
  void SetClientSize(int width, int height) override {
    // Its layout is fixed: no resizing, and so no maximize button either.
    widget_->setFixedSize(width, height);
    widget_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowCloseButtonHint);
  }
  void SetDescription(const std::string& description) override {
    widget_->setAccessibleName(widget_->windowTitle());
    widget_->setAccessibleDescription(ToQt(description));
  }

  void Own(std::unique_ptr<Object> object) override { owned_.push_back(std::move(object)); }

  Button& NewButton(const std::string& caption) override {
    auto* button = new PushButton(ToQt(caption), widget_);
    button->resize(button->sizeHint().width(), DefaultButtonHeight);
    return Keep(button, std::make_unique<QtButton>(button));
  }

  Label& NewLabel() override {
    auto* label = new QLabel(widget_);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return Keep(label, std::make_unique<QtLabel>(label));
  }

  void SetOnDrop(DropEvent handler) override {
    widget_->setAcceptDrops(static_cast<bool>(handler));
    widget_->onDrop = [this, handler = std::move(handler)](QPoint point, const QStringList& files) {
      Object* target = nullptr;
      if (const auto it = byWidget_.find(widget_->childAt(point)); it != byWidget_.end())
        target = it->second;
      std::vector<std::string> names;
      for (const QString& file : files) names.push_back(FromQt(file));
      if (handler) handler(target, names);
    };
  }

  std::unique_ptr<OpenDialog> NewOpenDialog() override {
    return std::make_unique<QtOpenDialog>(widget_);
  }

  std::unique_ptr<ProgressDialog> NewProgressDialog(const std::string& caption,
                                                    const std::string& text) override {
    return std::make_unique<QtProgressDialog>(widget_, caption, text);
  }

  void SetOnHelp(std::function<void()> handler) override {
    delete help_;
    help_ = new QShortcut(QKeySequence::HelpContents, widget_, std::move(handler));
  }

  void Realize() override { widget_->winId(); }
  void Show() override {
    KeepOnScreen(widget_);
    widget_->show();
  }

  void ShowError(const std::string& caption, const std::string& headline,
                 const std::string& details, const std::string& technical) override {
    ShowBox(QMessageBox::Critical, caption, headline, details, technical);
  }
  void ShowInfo(const std::string& caption, const std::string& headline,
                const std::string& details) override {
    ShowBox(QMessageBox::Information, caption, headline, details);
  }

  void ShowBox(QMessageBox::Icon icon, const std::string& caption, const std::string& headline,
               const std::string& details, const std::string& technical = {}) {
    QPointer<QMessageBox> box =
        new QMessageBox(icon, ToQt(caption), ToQt(headline), QMessageBox::Ok, widget_);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(ToQt(details));
    if (!technical.empty()) box->setDetailedText(ToQt(technical));  // plain text already
    // Paths and reasons are plain text, whatever characters they hold.
    if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
      informative->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->exec();
    delete box;
  }

  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(widget_, std::move(task), Qt::QueuedConnection);
  }

  void StartTimer(std::chrono::milliseconds delay, std::function<void()> task) override {
    QTimer::singleShot(delay, widget_, std::move(task));
  }

 private:
  template <class T>
  T& Keep(QWidget* widget, std::unique_ptr<T> control) {
    T& kept = *control;
    byWidget_[widget] = &kept;
    controls_.push_back(std::move(control));
    return kept;
  }

  WindowWidget* const widget_;  // read by workers in Post, so never changed
  std::vector<std::unique_ptr<Object>> owned_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::map<const QWidget*, Control*> byWidget_;  // the controls by their widgets
  QShortcut* help_ = nullptr;                    // a child of the widget
};

QtMessageHandler previousHandler = nullptr;

void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "vantrel-demo: the window needs a display, and none could be opened");
    if (!display.isEmpty()) std::fprintf(stderr, " (DISPLAY=%s)", display.constData());
    if (!wayland.isEmpty()) std::fprintf(stderr, " (WAYLAND_DISPLAY=%s)", wayland.constData());
    if (display.isEmpty() && wayland.isEmpty()) std::fprintf(stderr, " (DISPLAY is not set)");
    std::fprintf(stderr, ".\nThe command-line tool, vantrel, packs and unpacks without one.\n");
    std::_Exit(1);
  }
  // The platform plugin's own complaints on the way there say the same.
  if (context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
  if (previousHandler != nullptr)
    previousHandler(type, context, message);
  else
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

class QtApplication final : public Application {
 public:
  QtApplication(int& argc, char** argv) {
    if (QApplication::instance() == nullptr) {
      // Qt ends a program whose display cannot be opened with a long message
      // about its plugins; say what is wrong instead.
      previousHandler = qInstallMessageHandler(StartupMessage);
      app_ = std::make_unique<QApplication>(argc, argv);
      qInstallMessageHandler(previousHandler);
    }
    QAccessible::installFactory(AccessibleWindow);
    // What Qt shows as the program's version (about boxes, session managers).
    QApplication::setApplicationVersion(QString::fromLatin1(Version()));
  }
  ~QtApplication() override { main_.reset(); }

  std::unique_ptr<Window> NewWindow(Window* parent) override {
    QWidget* parentWidget = parent ? static_cast<QtWindow*>(parent)->Widget() : nullptr;
    return std::make_unique<QtWindow>(parentWidget);
  }
  void SetMainWindow(std::unique_ptr<Window> window) override { main_ = std::move(window); }
  Window* MainWindow() const override { return main_.get(); }

  int Run() override {
    if (main_) main_->Show();
    const int code = QApplication::exec();
    main_.reset();
    return code;
  }

 private:
  std::unique_ptr<QApplication> app_;  // when we started Qt ourselves
  std::unique_ptr<Window> main_;
};

}  // namespace

namespace platform {

std::unique_ptr<Application> StartApplication(int& argc, char** argv) {
  return std::make_unique<QtApplication>(argc, argv);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  // Qt took its own options out of argv; its arguments() would still hold
  // them. Names are bytes on Unix, UTF-8 in practice.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string AbsolutePath(const std::string& path) {
  return FromQt(QFileInfo(ToQt(path)).absoluteFilePath());
}

std::string LocalCount(std::uint64_t value) {
  const QLocale locale;
  if (locale.language() == QLocale::C) return GroupDigits(value);
  return FromQt(locale.toString(static_cast<qulonglong>(value)));
}

void AttachConsoleOutput() {}

}  // namespace platform

QWidget* qt::WidgetOf(platform::Window& window) {
  return static_cast<QtWindow&>(window).Widget();
}

}  // namespace vantrel::app
