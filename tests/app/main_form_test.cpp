// The main window on the Qt platform, driven as a user would: real clicks,
// Qt's real file dialog answered by typing, message boxes read and closed.
#include "main_form.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QtTest>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"
#include "qt/qt_platform.h"
#include "whole_file.h"

using namespace vantrel::app;

namespace {

// A dialog that has not shown up by then is a failure, not a hang.
constexpr int GiveUpMs = 10000;
// Long enough for a machine under load; the operations themselves are small.
constexpr int IdleTimeoutMs = 30000;

template <class T>
T* VisibleTopLevel() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<T*>(widget); found != nullptr && found->isVisible())
      return found;
  }
  return nullptr;
}

// Polls from a timer, so it works while a dialog runs its own event loop.
class Poller {
 public:
  explicit Poller(std::function<bool()> step) : step_(std::move(step)) {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (step_() || clock_.elapsed() > GiveUpMs) timer_.stop();
    });
    timer_.start(20);
  }
  bool TimedOut() const { return clock_.elapsed() > GiveUpMs; }

 private:
  std::function<bool()> step_;
  QElapsedTimer clock_;
  QTimer timer_;
};

// Answers the next file dialog: waits until it is the active window and its
// name field has the focus, notes how it opened, then types `name` and presses
// Enter, or presses Escape when there is no name. Rejects it on giving up.
// With a `pace`, the keys come one by one with the events of that time between
// them, as a person types: the dialog's file model and completer then catch up
// between keys.
class FileDialogDriver {
 public:
  explicit FileDialogDriver(std::optional<QString> name, int paceMs = 0)
      : paceMs_(paceMs), poller_([this, name = std::move(name)] { return Step(name); }) {}

  bool answered = false;
  QString title;
  QString initialName;       // the name field's text as it opened
  QStringList initialFiles;  // the full paths that text stands for
  QString initialDirectory;
  QStringList nameFilters;  // the kinds of file offered, the one shown first
  QString selectedNameFilter;
  QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
  QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
  bool native = true;
  Qt::WindowModality modality = Qt::NonModal;
  QWidget* owner = nullptr;
  QString cutColumns;  // columns of the detail view narrower than their content
  QRect frame;         // where it showed, its frame included
  QRect area;          // the free area of its screen

 private:
  bool Step(const std::optional<QString>& name) {
    auto* dialog = VisibleTopLevel<QFileDialog>();
    // After the answer, watch that the dialog closes; one that stays open
    // (a name it did not take) is rejected on giving up, so the test fails
    // instead of hanging.
    if (answered) return dialog == nullptr || GiveUp(dialog);
    if (dialog == nullptr || !dialog->isActiveWindow()) return GiveUp(dialog);
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (edit == nullptr || !edit->hasFocus()) return GiveUp(dialog);
    title = dialog->windowTitle();
    initialName = edit->text();
    initialFiles = dialog->selectedFiles();
    initialDirectory = dialog->directory().absolutePath();
    nameFilters = dialog->nameFilters();
    selectedNameFilter = dialog->selectedNameFilter();
    fileMode = dialog->fileMode();
    acceptMode = dialog->acceptMode();
    native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
    modality = dialog->windowModality();
    owner = dialog->parentWidget();
    frame = dialog->frameGeometry();
    area = dialog->screen()->availableGeometry();
    // The folder's entries arrive from a thread and the columns follow them
    // a moment later: they get a while to settle before the answer.
    cutColumns = CutColumns(dialog);
    if (!cutColumns.isEmpty() && !settleClock_.isValid()) settleClock_.start();
    if (!cutColumns.isEmpty() && settleClock_.elapsed() < SettleMs) return false;
    answered = true;
    if (name) {
      edit->clear();
      if (paceMs_ == 0) {
        QTest::keyClicks(edit, *name);
      } else {
        for (const QChar key : *name) {
          QTest::keyClicks(edit, QString(key));
          QTest::qWait(paceMs_);
        }
      }
      QTest::keyClick(edit, Qt::Key_Return);
    } else {
      QTest::keyClick(edit, Qt::Key_Escape);
    }
    return false;
  }

  bool GiveUp(QFileDialog* dialog) {
    if (poller_.TimedOut() && dialog != nullptr) dialog->reject();
    return false;
  }

  // The texts of the detail view that do not fit their columns, with the room
  // the view keeps around them.
  static QString CutColumns(QFileDialog* dialog) {
    QString cut;
    auto* tree = dialog->findChild<QTreeView*>("treeView");
    if (tree == nullptr || !tree->isVisible()) return cut;
    const QModelIndex root = tree->rootIndex();
    for (int column = 1; column < tree->header()->count(); ++column) {
      for (int row = 0; row < tree->model()->rowCount(root); ++row) {
        const QString text = tree->model()->index(row, column, root).data().toString();
        if (tree->header()->sectionSize(column) < tree->fontMetrics().horizontalAdvance(text) + 6)
          cut += text + " ";
      }
    }
    return cut;
  }

  static constexpr int SettleMs = 3000;
  QElapsedTimer settleClock_;
  int paceMs_;
  Poller poller_;
};

// Reads the next message box and closes it with its OK button.
class MessageBoxDriver {
 public:
  // `onSeen` runs while the box shows, before it is closed.
  explicit MessageBoxDriver(std::function<void()> onSeen = {})
      : onSeen_(std::move(onSeen)), poller_([this] { return Step(); }) {}

  bool seen = false;
  QString title;
  QString text;
  QString details;
  QString technical;  // behind "Show details"
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QPoint centre;
  QPoint ownerCentre;
  QRect frame;
  QRect area;

 private:
  bool Step() {
    auto* box = VisibleTopLevel<QMessageBox>();
    if (box == nullptr) return false;
    seen = true;
    title = box->windowTitle();
    text = box->text();
    details = box->informativeText();
    technical = box->detailedText();
    icon = box->icon();
    centre = box->frameGeometry().center();
    frame = box->frameGeometry();
    area = box->screen()->availableGeometry();
    if (box->parentWidget() != nullptr) ownerCentre = box->parentWidget()->frameGeometry().center();
    if (onSeen_) onSeen_();
    box->button(QMessageBox::Ok)->click();
    return true;
  }

  std::function<void()> onSeen_;
  Poller poller_;
};

// Qt's names and bytes for the tests' whole-file helper; a missing file reads
// as empty.
QByteArray ReadAll(const QString& path) {
  const std::string bytes =
      vantrel::test::TryReadFile<std::string>(path.toStdString()).value_or(std::string());
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void WriteAll(const QString& path, const QByteArray& data) {
  vantrel::test::WriteFile(
      path.toStdString(),
      std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

// Text with enough repetition to pack well, like a report.
QByteArray SomeText() {
  QByteArray text;
  for (int line = 0; line < 4000; ++line) {
    text += "Line " + QByteArray::number(line) + ": the quick brown fox jumps over " +
            QByteArray::number(line * 7919 % 1000) + " lazy dogs.\n";
  }
  return text;
}

// SomeText() packed with a check value, whose trailer is then swapped for
// that of another text of the same length: a whole stream that unpacks, and
// a well-formed check value that does not match it.
QByteArray WrongCheckValue() {
  vantrel::PackOptions options;
  options.check = true;
  const auto packed = [&](const QByteArray& text) {
    const auto bytes = vantrel::Pack(
        {reinterpret_cast<const std::uint8_t*>(text.constData()), std::size_t(text.size())},
        options);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  };
  QByteArray other = SomeText();
  other[0] = 'l';
  const QByteArray mine = packed(SomeText());
  return mine.left(mine.size() - 16) + packed(other).right(16);
}

// Bytes that do not pack, so that the codec works at its slowest.
QByteArray Noise(qsizetype size) {
  QByteArray data(size, Qt::Uninitialized);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& byte : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return data;
}

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void layout();
  void replaceExtension_data();
  void replaceExtension();
  void elideMiddle_data();
  void elideMiddle();
  void groupDigits();
  void longNamesFitTheStatusLine();

  void bothButtonsRoundTripAndShareTheName();
  void cancelDoesNothingAndClearsTheName();
  void typedPathOpensTheFileInTheShownFolder();
  void failureShowsTheReason_data();
  void failureShowsTheReason();
  void keysPressTheButtonsAndKeepTheFocus();
  void statusKeepsTheCountsAtLargerText();
  void statusNamesTheOutputsFolder();
  void longOperationShowsProgressAndCancels();
  void closingWhileBusyLeavesNothing();
  void closingTheWindowEndsTheLoop();

  void filesGivenAtTheStartGoOneAfterTheOther();
  void dropsGoByWhereTheyLand_data();
  void dropsGoByWhereTheyLand();
  void dragsWithoutFilesAreRefused();
  void dropWhileChoosingWaitsForTheDialog();
  void enterKeysPressTheFocusedButton_data();
  void enterKeysPressTheFocusedButton();
  void twoTypedNamesGetAMessage();
  void startHintFitsAtLargerText();
  // Also run at QT_SCALE_FACTOR=2, where the window's place is off the screen.
  void windowAndDialogsStayOnTheScreen();
  void f1ShowsTheAboutBox();
  void countsInTheUsersLocale();
  void firstDialogOpensWhereTheLastRunChose();
  void decompressOffersPackedFilesFirst();

 private:
  QString Path(const QString& name) const { return dir_->filePath(name); }
  QStringList Files() const {
    return QDir(dir_->path())
        .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  }
  QWidget* Window() const { return qt::WidgetOf(*MainForm->Form); }
  QPushButton* Button(const char* caption) const;
  QLabel* Status() const { return Window()->findChild<QLabel*>(); }
  void Click(const char* caption) { QTest::mouseClick(Button(caption), Qt::LeftButton); }
  bool WaitIdle() const {
    return QTest::qWaitFor([] { return !MainForm->Busy(); }, IdleTimeoutMs);
  }

  // What the window remembers between runs.
  static QSettings Settings() { return QSettings(QSettings::UserScope, "Vantrel", "Vantrel Demo"); }
  // As the next start of the program: the window closed and a new one.
  void Restart() {
    platform::App().SetMainWindow(nullptr);
    NewMainForm(MainForm, nullptr);
    MainForm->Form->Show();
    QVERIFY(QTest::qWaitForWindowActive(Window()));
  }

  std::unique_ptr<platform::Application> app_;
  std::unique_ptr<QTemporaryDir> dir_;
};

QPushButton* MainFormTest::Button(const char* caption) const {
  // By the text shown: "&Compress" shows as "Compress".
  for (QPushButton* button : Window()->findChildren<QPushButton*>()) {
    if (QString(button->text()).remove('&') == QLatin1String(caption)) return button;
  }
  return nullptr;
}

void MainFormTest::initTestCase() {
  int argc = 0;
  app_ = platform::StartApplication(argc, nullptr);  // adopts the harness's QApplication
  // The counts as the cases spell them, whatever the machine's locale.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void MainFormTest::init() {
  // Each case starts as a first run would: Qt's file dialog keeps its last
  // folder and history in the user's settings, which lasts from case to case.
  QSettings(QSettings::UserScope, "QtProject").remove("FileDialog");
  Settings().remove("LastFolder");
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  QVERIFY(QDir::setCurrent(dir_->path()));
  NewMainForm(MainForm, nullptr);
  QVERIFY(MainForm != nullptr);
  QCOMPARE(platform::App().MainWindow(), MainForm->Form);
  MainForm->Form->Show();
  QVERIFY(QTest::qWaitForWindowActive(Window()));
}

void MainFormTest::cleanup() {
  platform::App().SetMainWindow(nullptr);
  MainForm = nullptr;
  QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
          VisibleTopLevel<QWidget>() == nullptr);  // nothing outlives the window
  QVERIFY(QDir::setCurrent(QDir::tempPath()));
  dir_.reset();
}

void MainFormTest::layout() {
  QWidget* window = Window();
  QCOMPARE(window->windowTitle(), QString("Vantrel Demo"));
  QCOMPARE(window->frameGeometry().topLeft(), QPoint(413, 100));
  QCOMPARE(window->size(), QSize(336, 126));
  // A fixed size: it can be neither resized nor maximized.
  QCOMPARE(window->minimumSize(), QSize(336, 126));
  QCOMPARE(window->maximumSize(), QSize(336, 126));
  QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(window->parentWidget() == nullptr);
  // Its own icon, built in for when the theme has none.
  const QList<QSize> iconSizes = window->windowIcon().availableSizes();
  QVERIFY(iconSizes.contains(QSize(16, 16)) && iconSizes.contains(QSize(256, 256)));

  struct Expected {
    platform::Button* button;
    const char* caption;
    QRect geometry;
  };
  for (const Expected& e :
       {Expected{MainForm->CompressButton, "Compress", {24, 52, 129, 22}},
        Expected{MainForm->DecompressButton, "DeCompress", {184, 52, 129, 22}}}) {
    QPushButton* button = Button(e.caption);
    QVERIFY2(button != nullptr, e.caption);
    QCOMPARE(button->parentWidget(), window);
    QCOMPARE(button->geometry(), e.geometry);
    QVERIFY(button->isVisible() && button->isEnabled());
    QCOMPARE(e.button->Text(), std::string(e.caption));
  }

  // The status line sits below the buttons, inside the client area, with a
  // hint at first.
  QLabel* status = Status();
  QVERIFY(status != nullptr);
  QVERIFY(status->geometry().top() >= 52 + 22);
  QVERIFY(window->rect().contains(status->geometry()));
  QCOMPARE(status->text(), QString(StartHint()));
  QVERIFY(MainForm->OpenDialog->FileName.empty());

  // Keys: the focus starts on Compress; Alt+C and Alt+D are the mnemonics.
  QVERIFY(Button("Compress")->hasFocus());
  QCOMPARE(Button("Compress")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_C));
  QCOMPARE(Button("DeCompress")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_D));

  // What assistive technology is told.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
  QVERIFY(accessible != nullptr);
  QCOMPARE(accessible->role(), QAccessible::Window);
  QCOMPARE(accessible->text(QAccessible::Name), QString("Vantrel Demo"));
  QVERIFY(!accessible->text(QAccessible::Description).isEmpty());
  for (QWidget* control :
       {static_cast<QWidget*>(Button("Compress")), static_cast<QWidget*>(Button("DeCompress")),
        static_cast<QWidget*>(status)})
    QVERIFY2(!control->accessibleDescription().isEmpty(), qPrintable(control->objectName()));
}

void MainFormTest::replaceExtension_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("pak");
  QTest::addColumn<QString>("upk");
  const auto row = [](const char* path, const char* pak, const char* upk) {
    QTest::newRow(path) << path << pak << upk;
  };
  row("/data/report.txt", "/data/report.pak", "/data/report.upk");
  row("/data/archive.tar.gz", "/data/archive.tar.pak", "/data/archive.tar.upk");
  row("/data/README", "/data/README.pak", "/data/README.upk");
  row("/old.files/README", "/old.pak", "/old.upk");  // the folder's dot is the last one
  row("/data/.profile", "/data/.pak", "/data/.upk");
  row("/data/x.pak", "/data/x.pak", "/data/x.upk");
  row("report", "report.pak", "report.upk");
  row("", ".pak", ".upk");
  row("/data/trailing.", "/data/trailing.pak", "/data/trailing.upk");
  // Only '.' is looked for, so Windows paths behave alike.
  row("C:\\data\\report.txt", "C:\\data\\report.pak", "C:\\data\\report.upk");
  row("C:\\data\\archive.tar.gz", "C:\\data\\archive.tar.pak", "C:\\data\\archive.tar.upk");
  row("C:\\data\\README", "C:\\data\\README.pak", "C:\\data\\README.upk");
  row("C:\\old.files\\README", "C:\\old.pak", "C:\\old.upk");
  row("C:\\data\\.profile", "C:\\data\\.pak", "C:\\data\\.upk");
  row("C:\\data\\x.pak", "C:\\data\\x.pak", "C:\\data\\x.upk");
}

void MainFormTest::replaceExtension() {
  QFETCH(QString, path);
  QFETCH(QString, pak);
  QFETCH(QString, upk);
  QCOMPARE(QString::fromStdString(ReplaceExtension(path.toStdString(), ".pak")), pak);
  QCOMPARE(QString::fromStdString(ReplaceExtension(path.toStdString(), ".upk")), upk);
}

void MainFormTest::elideMiddle_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("keep");
  QTest::addColumn<QString>("elided");
  QTest::newRow("short enough") << "report.txt" << 10 << "report.txt";
  QTest::newRow("cut in the middle") << "0123456789" << 5 << "01…89";
  QTest::newRow("even keep") << "0123456789" << 6 << "012…89";
  QTest::newRow("only the ellipsis") << "0123456789" << 1 << "…";
  // Whole characters only: a cut inside one would leave bytes that are not UTF-8.
  QTest::newRow("multi-byte") << "äöüßéèêë" << 5 << "äö…êë";
}

void MainFormTest::elideMiddle() {
  QFETCH(QString, name);
  QFETCH(int, keep);
  QFETCH(QString, elided);
  const std::string result = ElideMiddle(name.toStdString(), static_cast<std::size_t>(keep));
  QCOMPARE(QString::fromStdString(result), elided);
  QVERIFY(QString::fromUtf8(result.c_str()).toUtf8() == QByteArray(result.c_str()));
}

void MainFormTest::groupDigits() {
  QCOMPARE(GroupDigits(0), std::string("0"));
  QCOMPARE(GroupDigits(999), std::string("999"));
  QCOMPARE(GroupDigits(1000), std::string("1,000"));
  QCOMPARE(GroupDigits(152089), std::string("152,089"));
  QCOMPARE(GroupDigits(4294967295u), std::string("4,294,967,295"));
}

void MainFormTest::longNamesFitTheStatusLine() {
  const QString name =
      QString("a-report-with-a-name-far-too-long-for-one-line-") + QString(60, 'x');
  WriteAll(Path(name + ".txt"), SomeText());
  FileDialogDriver dialog(Path(name + ".txt"));
  Click("Compress");
  QVERIFY(dialog.answered);
  QVERIFY(WaitIdle());
  QVERIFY(QFile::exists(Path(name + ".pak")));
  QLabel* status = Status();
  for (const QString& line : status->text().split('\n'))
    QVERIFY2(status->fontMetrics().horizontalAdvance(line) <= status->width(), qPrintable(line));
  QVERIFY2(status->text().contains("…") && status->text().endsWith(" bytes"),
           qPrintable(status->text()));
}

void MainFormTest::bothButtonsRoundTripAndShareTheName() {
  const QByteArray original = SomeText();
  WriteAll(Path("report.txt"), original);
  WriteAll(Path("report.upk"), "an older file of the same name");

  FileDialogDriver compress(Path("report.txt"));
  Click("Compress");
  QVERIFY(compress.answered);
  QVERIFY(WaitIdle());
  QVERIFY(!compress.native);
  QCOMPARE(compress.acceptMode, QFileDialog::AcceptOpen);
  QCOMPARE(compress.fileMode, QFileDialog::ExistingFile);
  QCOMPARE(compress.modality, Qt::WindowModal);
  QCOMPARE(compress.owner, Window());
  QCOMPARE(compress.title, QFileDialog().windowTitle());  // Qt's default, none of ours
  QVERIFY(compress.initialName.isEmpty());                // the folder is Qt's choice
  QVERIFY2(compress.cutColumns.isEmpty(), qPrintable(compress.cutColumns));

  const QByteArray packed = ReadAll(Path("report.pak"));
  QVERIFY(!packed.isEmpty());
  QCOMPARE(Status()->text(), QString("report.txt → report.pak: %1 → %2 bytes")
                                 .arg(QString::fromStdString(GroupDigits(original.size())),
                                      QString::fromStdString(GroupDigits(packed.size()))));
  QCOMPARE(MainForm->OpenDialog->FileName, Path("report.txt").toStdString());

  // The other button's dialog opens on the path confirmed last.
  FileDialogDriver decompress(Path("report.pak"));
  Click("DeCompress");
  QVERIFY(decompress.answered);
  QVERIFY(WaitIdle());
  QCOMPARE(decompress.initialName, QString("report.txt"));
  QCOMPARE(decompress.initialFiles, QStringList{Path("report.txt")});
  QCOMPARE(decompress.initialDirectory, dir_->path());

  QCOMPARE(ReadAll(Path("report.upk")), original);  // replaced without a question
  QCOMPARE(Status()->text(), QString("report.pak → report.upk: %1 → %2 bytes")
                                 .arg(QString::fromStdString(GroupDigits(packed.size())),
                                      QString::fromStdString(GroupDigits(original.size()))));
  QCOMPARE(Files(), (QStringList{"report.pak", "report.txt", "report.upk"}));
  QVERIFY(VisibleTopLevel<QMessageBox>() == nullptr);
  QVERIFY(Button("Compress")->isEnabled() && Button("DeCompress")->isEnabled());
}

void MainFormTest::cancelDoesNothingAndClearsTheName() {
  WriteAll(Path("report.txt"), SomeText());
  {
    FileDialogDriver confirm(Path("report.txt"));
    Click("Compress");
    QVERIFY(confirm.answered);
    QVERIFY(WaitIdle());
  }
  const QStringList before = Files();
  const QString status = Status()->text();

  FileDialogDriver cancel(std::nullopt);
  Click("DeCompress");
  QVERIFY(cancel.answered);
  QCOMPARE(cancel.initialFiles, QStringList{Path("report.txt")});
  QVERIFY(!MainForm->Busy());
  QCOMPARE(Files(), before);
  QCOMPARE(Status()->text(), status);
  QVERIFY(MainForm->OpenDialog->FileName.empty());

  // So the next dialog, from either button, starts with an empty name.
  FileDialogDriver next(std::nullopt);
  Click("Compress");
  QVERIFY(next.answered);
  QVERIFY(next.initialName.isEmpty());
  QCOMPARE(Files(), before);
}

// A full path typed into the name field opens that file, also when the dialog
// shows the file's folder: the case where Qt's list kept the shown folder
// selected and Return entered that folder instead. It showed when the home
// folder (in the dialog's side bar) shares a parent with the file's folder, as
// with a clone and the temporary folder both under /tmp.
void MainFormTest::typedPathOpensTheFileInTheShownFolder() {
  QVERIFY(QDir(dir_->path()).mkdir("inbox"));
  QVERIFY(QDir(dir_->path()).mkdir("home"));
  const QString inbox = Path("inbox");
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", Path("home").toLocal8Bit());
  const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
  const QByteArray original = SomeText();
  WriteAll(inbox + "/report.txt", original);
  WriteAll(inbox + "/report.upk", "an older file of the same name");

  FileDialogDriver compress(inbox + "/report.txt", 15);
  Click("Compress");
  QVERIFY(compress.answered);
  QVERIFY(WaitIdle());
  QVERIFY(QFile::exists(inbox + "/report.pak"));

  FileDialogDriver decompress(inbox + "/report.pak", 15);
  Click("DeCompress");
  QVERIFY(decompress.answered);
  QVERIFY(WaitIdle());
  QCOMPARE(decompress.initialDirectory, inbox);
  QCOMPARE(ReadAll(inbox + "/report.upk"), original);
  QCOMPARE(MainForm->OpenDialog->FileName, (inbox + "/report.pak").toStdString());
}

void MainFormTest::failureShowsTheReason_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("source");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("blocker");  // a folder where the output would go
  QTest::addColumn<QString>("headline");
  QTest::addColumn<QString>("reason");
  QTest::newRow("damaged packed file")
      << "DeCompress"
      << "broken.pak" << QByteArray("\xbc\x02\x00\x00 not packed data", 20) << ""
      << "broken.pak is not a packed file, or it is incomplete."
      << "ends before the size it begins with is restored";
  QTest::newRow("shorter than the header") << "DeCompress"
                                           << "tiny.pak" << QByteArray("ab") << ""
                                           << "tiny.pak is not a packed file."
                                           << "too short to be a packed file";
  // A text file chosen by mistake claims far more than its length can hold.
  QTest::newRow("text file") << "DeCompress"
                             << "report.txt" << SomeText() << ""
                             << "report.txt is not a packed file."
                             << "too short";
  QTest::newRow("check value does not match") << "DeCompress"
                                              << "report.pak" << WrongCheckValue() << ""
                                              << "report.pak is damaged."
                                              << "does not match the check value";
  QTest::newRow("destination is a folder") << "Compress"
                                           << "report.txt" << SomeText() << "report.pak"
                                           << "report.pak could not be written."
                                           << "directory";
  QTest::newRow("onto itself") << "Compress"
                               << "x.pak" << SomeText() << ""
                               << "x.pak would be written over itself."
                               << "Rename it first.";
}

void MainFormTest::failureShowsTheReason() {
  QFETCH(QString, button);
  QFETCH(QString, source);
  QFETCH(QByteArray, content);
  QFETCH(QString, blocker);
  QFETCH(QString, headline);
  QFETCH(QString, reason);
  WriteAll(Path(source), content);
  if (!blocker.isEmpty()) QVERIFY(QDir(dir_->path()).mkdir(blocker));
  const QStringList before = Files();

  MessageBoxDriver box;
  FileDialogDriver dialog(Path(source));
  Click(qPrintable(button));
  QVERIFY(dialog.answered);
  QVERIFY(WaitIdle());
  QVERIFY(QTest::qWaitFor([&] { return box.seen; }, GiveUpMs));
  QCOMPARE(box.title, QString("Vantrel Demo"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  // One short line in plain words; the folder, once, and the details below it.
  QCOMPARE(box.text, headline);
  QVERIFY2(box.details.startsWith("Folder: " + dir_->path() + "\n"), qPrintable(box.details));
  QVERIFY2(box.details.contains(reason), qPrintable(box.details));
  QVERIFY2(box.details.endsWith("No file was changed."), qPrintable(box.details));
  QVERIFY2(!(box.text + box.details).contains(Path(source)), qPrintable(box.details));
  QVERIFY((box.centre - box.ownerCentre).manhattanLength() <= 2);
  QVERIFY(VisibleTopLevel<QMessageBox>() == nullptr);
  // Behind "Show details": the library's own words with the full path, and
  // the counts.
  QVERIFY2(box.technical.contains(dir_->path() + "/") && box.technical.contains("Bytes read: "),
           qPrintable(box.technical));

  QCOMPARE(Files(), before);  // no output, no leftovers
  QCOMPARE(ReadAll(Path(source)), content);
  QVERIFY2(Status()->text().endsWith(": failed"), qPrintable(Status()->text()));
  QVERIFY(Button("Compress")->isEnabled() && Button("DeCompress")->isEnabled());
  // The window's focus, which it has whenever it is active again.
  QCOMPARE(Window()->focusWidget(), Button(qPrintable(button)));
}

void MainFormTest::longOperationShowsProgressAndCancels() {
  // The codec takes seconds over this; the dialog is asked for at once so the
  // test does not depend on how fast the codec is.
  WriteAll(Path("big.bin"), Noise(qsizetype{64} << 20));
  MainForm->ProgressDelay = std::chrono::milliseconds(0);

  FileDialogDriver dialog(Path("big.bin"));
  Click("Compress");
  QVERIFY(dialog.answered);
  QVERIFY(MainForm->Busy());
  QVERIFY(!Button("Compress")->isEnabled() && !Button("DeCompress")->isEnabled());

  QProgressDialog* progress = nullptr;
  QVERIFY(QTest::qWaitFor(
      [&] { return (progress = VisibleTopLevel<QProgressDialog>()) != nullptr; }, GiveUpMs));
  QCOMPARE(progress->windowTitle(), QString("Vantrel Demo"));
  QVERIFY2(progress->labelText().contains("big.bin"), qPrintable(progress->labelText()));
  QCOMPARE(progress->maximum(), 100);
  QVERIFY(QTest::qWaitFor([&] { return progress->value() >= 1; }, GiveUpMs));
  QVERIFY(progress->findChild<QProgressBar*>()->text().endsWith('%'));
  // Bytes done of the total, the speed and the time left, once known.
  QVERIFY(QTest::qWaitFor([&] { return progress->labelText().contains("left"); }, GiveUpMs));
  const QString details = progress->labelText();
  QVERIFY2(details.contains(" of 67.1 MB") && details.contains("/s · "), qPrintable(details));
  // Centred on the main window, and as wide as ever.
  QCOMPARE(progress->parentWidget(), Window());
  QVERIFY(qAbs(progress->frameGeometry().center().x() - Window()->frameGeometry().center().x()) <=
          2);
  QCOMPARE(progress->minimumWidth(), progress->maximumWidth());

  QPushButton* cancel = progress->findChild<QPushButton*>();
  QVERIFY(cancel != nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  QVERIFY(WaitIdle());

  QVERIFY(VisibleTopLevel<QProgressDialog>() == nullptr);
  QVERIFY(VisibleTopLevel<QMessageBox>() == nullptr);  // a cancel is no failure
  QCOMPARE(Files(), QStringList{"big.bin"});           // nothing left behind
  QCOMPARE(Status()->text(), QString("big.bin → big.pak: canceled"));
  QVERIFY(Button("Compress")->isEnabled() && Button("DeCompress")->isEnabled());
}

// Return presses the focused button, Alt+C and Alt+D press theirs, and the
// focus is back on the button once its work is done or its dialog canceled.
void MainFormTest::keysPressTheButtonsAndKeepTheFocus() {
  WriteAll(Path("report.txt"), SomeText());
  {
    FileDialogDriver dialog(Path("report.txt"));
    QVERIFY(Button("Compress")->hasFocus());  // from the start
    QTest::keyClick(Button("Compress"), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return dialog.answered; }, GiveUpMs));
    QVERIFY(WaitIdle());
    QVERIFY(QFile::exists(Path("report.pak")));
    QCOMPARE(Window()->focusWidget(), Button("Compress"));
  }
  {
    FileDialogDriver dialog(Path("report.pak"));
    Window()->activateWindow();  // as the window manager does once the dialog is gone
    QVERIFY(QTest::qWaitForWindowActive(Window()));
    QTest::keyClick(Window(), Qt::Key_D, Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([&] { return dialog.answered; }, GiveUpMs));
    QVERIFY(WaitIdle());
    QVERIFY(QFile::exists(Path("report.upk")));
    QCOMPARE(Window()->focusWidget(), Button("DeCompress"));
  }
  {
    FileDialogDriver dialog(std::nullopt);
    Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window()));
    QTest::keyClick(Window(), Qt::Key_C, Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([&] { return dialog.answered; }, GiveUpMs));
    QVERIFY(QTest::qWaitFor([] { return VisibleTopLevel<QFileDialog>() == nullptr; }, GiveUpMs));
    QCOMPARE(Window()->focusWidget(), Button("Compress"));
  }
}

// At one and a half times the usual font the line no longer fits: the names
// go to a line of their own and the counts stay whole; the tooltip has the
// full paths.
void MainFormTest::statusKeepsTheCountsAtLargerText() {
  const QFont usual = QApplication::font();
  QFont font = usual;
  font.setPointSizeF(usual.pointSizeF() * 1.5);
  QApplication::setFont(font);
  const auto restoreFont = qScopeGuard([&] { QApplication::setFont(usual); });
  QLabel* status = Status();
  QVERIFY(QTest::qWaitFor([&] { return status->font().pointSizeF() == font.pointSizeF(); }));

  const QByteArray text = SomeText();
  WriteAll(Path("quarterly-report.txt"), text);
  FileDialogDriver dialog(Path("quarterly-report.txt"));
  Click("Compress");
  QVERIFY(dialog.answered);
  QVERIFY(WaitIdle());
  const qsizetype packed = ReadAll(Path("quarterly-report.pak")).size();
  const QString counts = QString("%1 → %2 bytes")
                             .arg(QString::fromStdString(GroupDigits(text.size())),
                                  QString::fromStdString(GroupDigits(packed)));
  const QStringList lines = status->text().split('\n');
  QCOMPARE(lines.size(), 2);
  QCOMPARE(lines[1], counts);
  for (const QString& line : lines)
    QVERIFY2(status->fontMetrics().horizontalAdvance(line) <= status->width(), qPrintable(line));
  QVERIFY(lines.size() * status->fontMetrics().lineSpacing() <= status->height());
  QCOMPARE(status->toolTip(), Path("quarterly-report.txt") + "\n→ " + Path("quarterly-report.pak"));
}

// "README" in "old.files" becomes "old.pak" in the folder above, by the
// naming rule; the line says so.
void MainFormTest::statusNamesTheOutputsFolder() {
  QVERIFY(QDir(dir_->path()).mkdir("old.files"));
  WriteAll(Path("old.files/README"), SomeText());
  FileDialogDriver dialog(Path("old.files/README"));
  Click("Compress");
  QVERIFY(dialog.answered);
  QVERIFY(WaitIdle());
  QVERIFY(QFile::exists(Path("old.pak")));
  const QString folder = QFileInfo(dir_->path()).fileName();
  QVERIFY2(Status()->text().startsWith("README → old.pak (in " + folder.left(2)),
           qPrintable(Status()->text()));
  QVERIFY2(Status()->text().endsWith(" bytes"), qPrintable(Status()->text()));
}

void MainFormTest::closingWhileBusyLeavesNothing() {
  WriteAll(Path("big.bin"), Noise(qsizetype{64} << 20));
  WriteAll(Path("big.pak"), "an older packed file");
  FileDialogDriver dialog(Path("big.bin"));
  Click("Compress");
  QVERIFY(dialog.answered);
  QVERIFY(MainForm->Busy());
  QTest::qWait(100);

  // Releasing the window cancels the work and waits for it.
  QElapsedTimer clock;
  clock.start();
  platform::App().SetMainWindow(nullptr);
  MainForm = nullptr;
  qInfo("window released after %lld ms", static_cast<long long>(clock.elapsed()));
  QCOMPARE(Files(), (QStringList{"big.bin", "big.pak"}));
  QCOMPARE(ReadAll(Path("big.pak")), QByteArray("an older packed file"));
  NewMainForm(MainForm, nullptr);  // for cleanup()
}

void MainFormTest::closingTheWindowEndsTheLoop() {
  MainForm->Form->Show();
  bool shown = false;
  QTimer::singleShot(0, [&] {
    shown = Window()->isVisible();
    Window()->close();
  });
  QTimer giveUp;  // a miss must not hang the run; ends with the test
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { QApplication::exit(1); });
  giveUp.start(GiveUpMs);
  QCOMPARE(platform::App().Run(), 0);
  QVERIFY(shown);
  QVERIFY(platform::App().MainWindow() == nullptr);  // released with the form
  NewMainForm(MainForm, nullptr);                    // for cleanup()
}

namespace {

std::vector<std::uint8_t> PackedBytes(const QByteArray& text) {
  return vantrel::Pack(
      {reinterpret_cast<const std::uint8_t*>(text.constData()), std::size_t(text.size())});
}

QByteArray AsQt(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Drags `files` over the window to `point` and drops them there, as a file
// manager does: it offers a copy or a move. Returns whether the window took
// the drag and the drop, each as a copy.
std::pair<bool, bool> DropOn(QWidget* window, QPoint point, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  const bool entered = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
  QDropEvent drop(QPointF(point), offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  return {entered, drop.isAccepted() && drop.dropAction() == Qt::CopyAction};
}

}  // namespace

// The files of the command line, in their order: a .pak unpacks (so the one
// packed just before it), anything else packs; a failure shows its box and
// the rest follow once it is closed; the window stays.
void MainFormTest::filesGivenAtTheStartGoOneAfterTheOther() {
  const QByteArray text = SomeText();
  WriteAll(Path("report.txt"), text);
  WriteAll(Path("broken.pak"), "ab");
  WriteAll(Path("notes.md"), text.left(5000));
  bool notesWaited = false;
  MessageBoxDriver box([&] { notesWaited = !QFile::exists(Path("notes.pak")); });
  MainForm->OpenFiles({Path("report.txt").toStdString(), Path("report.pak").toStdString(),
                       Path("broken.pak").toStdString(), Path("notes.md").toStdString()});
  QVERIFY(!QFile::exists(Path("report.pak")));  // from the loop, not inside the call
  QVERIFY(MainForm->Busy());
  QVERIFY(WaitIdle());
  QCOMPARE(ReadAll(Path("report.upk")), text);  // packed first, then unpacked
  QVERIFY(box.seen);
  QCOMPARE(box.text, QString("broken.pak is not a packed file."));
  QVERIFY(notesWaited);  // the next file waited for the box
  QCOMPARE(ReadAll(Path("notes.pak")), AsQt(PackedBytes(text.left(5000))));
  QVERIFY2(Status()->text().startsWith("notes.md → notes.pak: "), qPrintable(Status()->text()));
  QVERIFY(Window()->isVisible());
  QVERIFY(Button("Compress")->isEnabled() && Button("DeCompress")->isEnabled());
  QVERIFY(MainForm->OpenDialog->FileName.empty());  // the dialog's name is its own

  // The extension in capitals is a packed file too.
  QVERIFY(QFile::copy(Path("report.pak"), Path("COPY.PAK")));
  MainForm->OpenFiles({Path("COPY.PAK").toStdString()});
  QVERIFY(WaitIdle());
  QCOMPARE(ReadAll(Path("COPY.upk")), text);
}

void MainFormTest::dropsGoByWhereTheyLand_data() {
  QTest::addColumn<QString>("target");  // a button's caption, "status" or "corner"
  QTest::addColumn<QStringList>("dropped");
  QTest::addColumn<QStringList>("made");
  QTest::newRow("on Compress: all packed")
      << "Compress" << QStringList{"a.txt", "x.pak"} << QStringList{"a.pak"};  // x.pak onto itself
  QTest::newRow("on DeCompress: all unpacked")
      << "DeCompress" << QStringList{"x.pak", "y.dat"} << QStringList{"x.upk", "y.upk"};
  QTest::newRow("on the status line: by name")
      << "status" << QStringList{"a.txt", "x.pak"} << QStringList{"a.pak", "x.upk"};
  QTest::newRow("beside the buttons: by name")
      << "corner" << QStringList{"x.pak", "b.md"} << QStringList{"b.pak", "x.upk"};
}

void MainFormTest::dropsGoByWhereTheyLand() {
  QFETCH(QString, target);
  QFETCH(QStringList, dropped);
  QFETCH(QStringList, made);
  const QByteArray text = SomeText();
  WriteAll(Path("a.txt"), text);
  WriteAll(Path("b.md"), text.left(3000));
  WriteAll(Path("x.pak"), AsQt(PackedBytes(text)));
  WriteAll(Path("y.dat"), AsQt(PackedBytes(text.left(3000))));
  const QStringList before = Files();
  QPoint point(4, 4);
  if (target == "status")
    point = Status()->geometry().center();
  else if (target != "corner")
    point = Button(qPrintable(target))->geometry().center();
  QList<QUrl> urls;
  for (const QString& name : dropped) urls << QUrl::fromLocalFile(Path(name));

  QVERIFY(Window()->acceptDrops());
  MessageBoxDriver box;  // x.pak packed onto itself
  const auto [entered, taken] = DropOn(Window(), point, urls);
  QVERIFY(entered);
  QVERIFY(taken);
  QVERIFY(WaitIdle());
  QStringList expected = before + made;
  expected.sort();
  QCOMPARE(Files(), expected);
  if (made.contains("x.upk")) QCOMPARE(ReadAll(Path("x.upk")), text);
  if (made.contains("a.pak")) QCOMPARE(ReadAll(Path("a.pak")), AsQt(PackedBytes(text)));
  QCOMPARE(box.seen, target == "Compress");
}

void MainFormTest::dragsWithoutFilesAreRefused() {
  QMimeData data;
  data.setText("just some words");
  data.setUrls({QUrl("https://example.org/report.pak")});
  QDragEnterEvent enter(Button("Compress")->geometry().center(), Qt::CopyAction, &data,
                        Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Window(), &enter);
  QVERIFY(!enter.isAccepted());
  QVERIFY(!MainForm->Busy());
}

// A drop while the file dialog is open waits for it, and then for the work
// on the file chosen there.
void MainFormTest::dropWhileChoosingWaitsForTheDialog() {
  const QByteArray text = SomeText();
  WriteAll(Path("a.txt"), text);
  WriteAll(Path("b.txt"), text.left(4000));
  bool dropped = false;
  bool waited = false;
  Poller user([&] {
    auto* dialog = VisibleTopLevel<QFileDialog>();
    auto* edit = dialog != nullptr ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (edit == nullptr || !edit->hasFocus()) return false;
    dropped = DropOn(Window(), QPoint(4, 4), {QUrl::fromLocalFile(Path("b.txt"))}).second;
    QTest::qWait(200);  // long enough for b.txt to be packed, were it started
    waited = !QFile::exists(Path("b.pak"));
    QTest::keyClicks(edit, Path("a.txt"));
    QTest::keyClick(edit, Qt::Key_Return);
    return true;
  });
  Click("Compress");
  QVERIFY(dropped);
  QVERIFY(WaitIdle());
  QVERIFY(waited);
  QCOMPARE(ReadAll(Path("a.pak")), AsQt(PackedBytes(text)));
  QCOMPARE(ReadAll(Path("b.pak")), AsQt(PackedBytes(text.left(4000))));
  QVERIFY2(Status()->text().startsWith("b.txt → b.pak: "), qPrintable(Status()->text()));
}

void MainFormTest::enterKeysPressTheFocusedButton_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
  QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void MainFormTest::enterKeysPressTheFocusedButton() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  for (const char* caption : {"DeCompress", "Compress"}) {
    Button(caption)->setFocus();
    FileDialogDriver dialog(std::nullopt);
    QTest::keyClick(Button(caption), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY2(QTest::qWaitFor([&] { return dialog.answered; }, 3000), caption);
    QVERIFY(QTest::qWaitFor([] { return VisibleTopLevel<QFileDialog>() == nullptr; }, GiveUpMs));
    QCOMPARE(Window()->focusWidget(), Button(caption));
  }
}

// Two names typed into the field: the dialog says that one file is taken at
// a time and stays open for another answer.
void MainFormTest::twoTypedNamesGetAMessage() {
  WriteAll(Path("a.txt"), SomeText());
  WriteAll(Path("b.txt"), SomeText());
  MessageBoxDriver box;
  bool typed = false;
  bool stayed = false;
  Poller user([&] {
    auto* dialog = VisibleTopLevel<QFileDialog>();
    auto* edit = dialog != nullptr ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (edit == nullptr || !edit->hasFocus()) return false;
    typed = true;
    QTest::keyClicks(edit, "\"a.txt\" \"b.txt\"");
    QTest::keyClick(edit, Qt::Key_Return);  // returns once the box is closed
    stayed = VisibleTopLevel<QFileDialog>() == dialog;
    dialog->reject();
    return true;
  });
  Click("Compress");
  QVERIFY(typed);
  QVERIFY(box.seen);
  QVERIFY2(box.text.contains("one file at a time") && box.details.contains("drop"),
           qPrintable(box.text + " " + box.details));
  QVERIFY(stayed);
  QCOMPARE(Files(), (QStringList{"a.txt", "b.txt"}));
  QVERIFY(MainForm->OpenDialog->FileName.empty());
}

// At one and a half times the usual font the hint takes two lines, each whole.
void MainFormTest::startHintFitsAtLargerText() {
  const QFont usual = QApplication::font();
  QFont font = usual;
  font.setPointSizeF(usual.pointSizeF() * 1.5);
  QApplication::setFont(font);
  const auto restoreFont = qScopeGuard([&] { QApplication::setFont(usual); });
  NewMainForm(MainForm, nullptr);  // made at that size, as at a start
  QLabel* status = Status();
  const QStringList lines = status->text().split('\n');
  QCOMPARE(lines.join(' '), QString(StartHint()));
  QVERIFY(lines.size() <= 2);
  for (const QString& line : lines)
    QVERIFY2(status->fontMetrics().horizontalAdvance(line) <= status->width(), qPrintable(line));
  QVERIFY(lines.size() * status->fontMetrics().lineSpacing() <= status->height());
}

void MainFormTest::windowAndDialogsStayOnTheScreen() {
  const QRect area = Window()->screen()->availableGeometry();
  qInfo("scale %s, free area %dx%d", qgetenv("QT_SCALE_FACTOR").constData(), area.width(),
        area.height());
  QVERIFY2(area.contains(Window()->frameGeometry()),
           qPrintable(QString("window at %1,%2").arg(Window()->x()).arg(Window()->y())));
  // Where it fits, it is where it always was.
  if (area.contains(QRect(413, 100, 336 + 16, 126 + 48)))
    QCOMPARE(Window()->frameGeometry().topLeft(), QPoint(413, 100));

  WriteAll(Path("broken.pak"), "ab");
  MessageBoxDriver box;
  FileDialogDriver dialog(Path("broken.pak"));
  Click("DeCompress");
  QVERIFY(dialog.answered);
  QVERIFY(WaitIdle());
  QVERIFY(QTest::qWaitFor([&] { return box.seen; }, GiveUpMs));
  QVERIFY2(dialog.area.contains(dialog.frame), qPrintable(QString("dialog %1x%2 at %3,%4")
                                                              .arg(dialog.frame.width())
                                                              .arg(dialog.frame.height())
                                                              .arg(dialog.frame.x())
                                                              .arg(dialog.frame.y())));
  QVERIFY(box.area.contains(box.frame));
}

void MainFormTest::f1ShowsTheAboutBox() {
  MessageBoxDriver box;
  QTest::keyClick(Window(), Qt::Key_F1);
  QVERIFY(QTest::qWaitFor([&] { return box.seen; }, GiveUpMs));
  QCOMPARE(box.title, QString("About Vantrel Demo"));
  QCOMPARE(box.icon, QMessageBox::Information);
  QCOMPARE(box.text, QString("Vantrel Demo ") + vantrel::Version());
  QVERIFY2(box.details.contains("MIT License") && box.details.contains("README"),
           qPrintable(box.details));
  QVERIFY((box.centre - box.ownerCentre).manhattanLength() <= 2);
  QVERIFY(!MainForm->Busy());
}

// A German user reads "152.089": the counts follow the locale.
void MainFormTest::countsInTheUsersLocale() {
  const QLocale usual;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const auto restore = qScopeGuard([&] { QLocale::setDefault(usual); });
  const QByteArray text = SomeText();
  WriteAll(Path("report.txt"), text);
  FileDialogDriver dialog(Path("report.txt"));
  Click("Compress");
  QVERIFY(dialog.answered);
  QVERIFY(WaitIdle());
  const qsizetype packed = ReadAll(Path("report.pak")).size();
  const QLocale german(QLocale::German, QLocale::Germany);
  QCOMPARE(Status()->text(), QString("report.txt → report.pak: %1 → %2 bytes")
                                 .arg(german.toString(text.size()), german.toString(packed)));
  QVERIFY2(Status()->text().contains('.'), qPrintable(Status()->text()));
}

// The folder of the file chosen last is kept in the user's settings; the
// next start's first dialog opens there, and then the dialog goes by the
// name as it always did. A folder gone meanwhile is passed over. (Qt's
// dialog remembers the folder it showed last, in the process only: each
// case sets a folder that differs from it.)
void MainFormTest::firstDialogOpensWhereTheLastRunChose() {
  QVERIFY(QDir(dir_->path()).mkpath("earlier"));
  QVERIFY(QDir(dir_->path()).mkpath("later"));
  const QString earlier = Path("earlier");
  const QString later = Path("later");
  WriteAll(later + "/report.txt", SomeText());
  Settings().setValue("LastFolder", earlier);  // as a run before this one left it
  {
    FileDialogDriver first(std::nullopt);
    Click("Compress");
    QVERIFY(first.answered);
    QCOMPARE(first.initialDirectory, earlier);
    QVERIFY(first.initialName.isEmpty());
  }
  {
    // After the cancel, as before: no name, and the folder Qt chooses.
    FileDialogDriver second(std::nullopt);
    Click("Compress");
    QVERIFY(second.answered);
    QVERIFY(second.initialName.isEmpty());
  }
  {
    FileDialogDriver chosen(later + "/report.txt");
    Click("Compress");
    QVERIFY(chosen.answered);
    QVERIFY(WaitIdle());
  }
  QCOMPARE(Settings().value("LastFolder").toString(), later);
  {
    // Within the run, on the file chosen last, whatever was remembered.
    FileDialogDriver again(std::nullopt);
    Click("DeCompress");
    QVERIFY(again.answered);
    QCOMPARE(again.initialFiles, QStringList{later + "/report.txt"});
  }

  // Another start chose in `earlier` since; Qt's dialog last showed `later`.
  Settings().setValue("LastFolder", earlier);
  Restart();
  {
    FileDialogDriver first(std::nullopt);
    Click("DeCompress");
    QVERIFY(first.answered);
    QCOMPARE(first.initialDirectory, earlier);
    QVERIFY(first.initialName.isEmpty());
  }

  Settings().setValue("LastFolder", Path("gone"));
  Restart();
  {
    FileDialogDriver first(std::nullopt);
    Click("Compress");
    QVERIFY(first.answered);
    QVERIFY2(first.initialDirectory != Path("gone") && QDir(first.initialDirectory).exists(),
             qPrintable(first.initialDirectory));
  }
}

// DeCompress lists packed files first and all files on request; Compress
// lists all files. A name typed in goes either way, in any case.
void MainFormTest::decompressOffersPackedFilesFirst() {
  const QByteArray text = SomeText();
  WriteAll(Path("notes.txt"), text);
  {
    FileDialogDriver compress(Path("notes.txt"));
    Click("Compress");
    QVERIFY(compress.answered);
    QVERIFY(WaitIdle());
    QVERIFY2(compress.nameFilters.size() <= 1 && !compress.nameFilters.join("").contains(".pak"),
             qPrintable(compress.nameFilters.join(";")));
  }
  QVERIFY(QFile::rename(Path("notes.pak"), Path("NOTES.PAK")));
  FileDialogDriver decompress(Path("NOTES.PAK"));
  Click("DeCompress");
  QVERIFY(decompress.answered);
  QVERIFY(WaitIdle());
  QCOMPARE(decompress.nameFilters, (QStringList{"Packed files (*.pak)", "All files (*)"}));
  QCOMPARE(decompress.selectedNameFilter, QString("Packed files (*.pak)"));
  QCOMPARE(ReadAll(Path("NOTES.upk")), text);
}

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
