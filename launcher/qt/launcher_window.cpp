/*
 * Builds the main window, a Qt file dialog embedded as a browser over a fixed-height panel of
 * buttons, and runs it from settings read to settings written. A button click or an accepted file
 * ends in Command, which first copies the browser's folder and file-name text into the shared
 * LauncherState and then calls the launcher function for that id. The same state carries the
 * dialog opener, the close callback, the notices and the placement, so the window hooks itself in
 * when built and unhooks when destroyed. Start-up work, notices and accepted files are posted to
 * the event loop instead of running inside the handler that raised them. LauncherMain writes the
 * settings only after the window has closed, because closing is what stores the last folder and
 * placement.
 */
#include "launcher/qt/launcher_window.h"

#include "launcher/actions.h"
#include "launcher/batch.h"
#include "launcher/kinds.h"
#include "launcher/pages.h"
#include "launcher/startup.h"
#include "launcher/tool_dialogs.h"
#include "launcher/update.h"
#include "platform/shell/qt/qt_shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace kyr::launcher {

// Places are in dialog units, turned into pixels by MakePanel. The ids go straight to Command when
// a button is clicked; -1 marks a label, which is found by its name instead. Each label sits under
// its icon button: c149 starts at y 17 and is 36 high, so it ends at 53, and its label starts at
// 56.
const PanelControl kPanelControls[17] = {
    {200, "c200", " KYR Video Tools: ", 2, 0, 329, 70},
    {-1, "cVexoLabel", "&Vexo it!", 7, 56, 41, 8},
    {149, "c149", "&Vexo", 7, 17, 41, 36},
    {-1, "cMorlaLabel", "&Morla it!", 54, 56, 41, 8},
    {150, "c150", "&Morla", 54, 17, 41, 36},
    {159, "c159", "Ad&vanced play", 102, 13, 58, 14},
    {157, "c157", "Mi&x in sound", 102, 31, 58, 14},
    {155, "c155", "C&onvert a file", 102, 49, 58, 14},
    {160, "c160", "Analy&ze file", 166, 13, 51, 14},
    {156, "c156", "&List files...", 166, 31, 51, 14},
    {161, "c161", "New ve&rsion?", 166, 50, 51, 14},
    {153, "c153", "Bat&ch", 223, 13, 48, 14},
    {154, "c154", "Fil&e info", 223, 31, 48, 14},
    {158, "c158", "S&ystem info", 223, 50, 48, 14},
    {151, "c151", "&Help", 277, 13, 48, 14},
    {152, "c152", "FA&Qs", 277, 31, 48, 14},
    {101, "c101", "&About", 277, 49, 48, 14},
};

// Takes both measures from the widget's own font, so a layout grows with it. With an average
// character 8 pixels wide and a height of 16, X(335) is 335 * 8 / 4 = 670 and Y(73) is 73 * 16 / 8
// = 146; the division drops any fraction.
DialogUnits DialogUnitsOf(const QWidget &widget) {
  const QFontMetrics metrics(widget.font());
  return DialogUnits{metrics.averageCharWidth(), metrics.height()};
}

namespace {

// The panel's size in dialog units. It leaves a small margin round the group box c200, which ends
// at 2 + 329 = 331 across and at 70 down.
constexpr int kPanelWidth = 335, kPanelHeight = 73;

// The launcher's strings are taken as UTF-8, which is what fromStdString expects and toStdString
// gives back.
QString Q(const std::string &text) { return QString::fromStdString(text); }

// The icons "KYRVID" and "MRLVID": a film frame with the codec's letter.
QIcon DrawIcon(QColor colour, QChar letter) {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::black);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(1, 3, 30, 26, 4, 4);
  p.setBrush(Qt::white);
  // x runs through 4, 10, 16, 22 and 28, which gives five holes along the top edge and five along
  // the bottom.
  for (int x = 4; x < 30; x += 6) {
    p.drawRect(x, 5, 3, 3);
    p.drawRect(x, 24, 3, 3);
  }
  p.setBrush(colour);
  p.drawRect(3, 10, 26, 12);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(11);
  p.setFont(font);
  p.drawText(QRect(3, 10, 26, 12), Qt::AlignCenter, letter);
  return QIcon(picture);
}

// QFileDialog as the window's browser: its own accept checks the names and
// enters folders; an accepted file plays and the window stays.
class BrowserDialog : public QFileDialog {
 public:
  std::function<void()> file_ok, close;

  // Leaves out QFileDialog::done on purpose: the base would hide the dialog, and here it is a
  // lasting part of the window. Accepting therefore only calls file_ok, and any other result, such
  // as the Close button's, calls close.
  void done(int result) override {
    if (result == QDialog::Accepted) {
      if (file_ok) file_ok();
      return;
    }
    if (close) close();
  }
};

// What the launcher reads of the browser.
class Browser {
 public:
  explicit Browser(BrowserDialog *dialog) : dialog_(dialog) {}
  // The file-name field: one name, or several quoted names.
  std::string NameFieldText() const {
    // The field is found by the object name Qt gives it inside its own file dialog, so this works
    // only with the non-native dialog that MakeBrowser asks for. If no such child is found, the
    // answer is an empty string, the same as for an empty field.
    const auto *field = dialog_->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    return field ? field->text().toStdString() : std::string();
  }
  std::string Folder() const { return dialog_->directory().absolutePath().toStdString(); }
  void OnFolderChange(std::function<void(const std::string &)> changed) {
    // The dialog is also the context object of the connection, so the callback goes away together
    // with it.
    QObject::connect(dialog_, &QFileDialog::directoryEntered, dialog_,
                     [changed](const QString &folder) { changed(folder.toStdString()); });
  }

 private:
  BrowserDialog *dialog_;
};

class LauncherWindow;

// The dialogs the window opens: the list editor and the tool dialogs.
class WindowDialogs : public DialogOpener {
 public:
  WindowDialogs(QWidget *owner, LauncherState &state) : owner_(owner), state_(state) {}
  // The hooks are built anew for each call. Tool dialogs started through hooks.run are owned by
  // the launcher window, and write_quick is handed on as it stands at that moment, so it has to be
  // set before the player options are opened.
  void PlayerOptions(Codec codec, const std::string &files) override {
    PlayerHooks hooks;
    hooks.run = Runner();
    // Make EXE's compiler is owned by the player dialog, the active window.
    hooks.run_compiler = [](ToolDialog &d) { return RunToolDialog(QApplication::activeModalWidget(), d); };
    hooks.write_quick = write_quick;
    PlayerShow(state_, codec, files, hooks);
  }
  void ListEditor(const std::string &selection) override { ListFileShow(owner_, state_, selection); }
  void Mixer(Codec codec, const std::string &selection) override { MixerLaunch(state_, codec, selection, Runner()); }
  void Compressor(Codec codec, const std::string &selection) override {
    CompressorLaunch(state_, codec, selection, Runner());
  }
  void Converter(const std::string &selection) override { VexoConvLaunch(state_, selection, Runner()); }

  std::function<void(const std::string &, const std::string &)> write_quick;

 private:
  // The lambda keeps this object's pointer, so a runner must not be used after the WindowDialogs
  // that made it is gone.
  DialogRunner Runner() {
    return [this](ToolDialog &d) { return RunToolDialog(owner_, d); };
  }
  QWidget *owner_;
  LauncherState &state_;
};

// Top-level window that owns the browser and the panel. The LauncherState is only referenced and
// has to outlive it, since the destructor still writes to it.
class LauncherWindow : public QWidget {
 public:
  explicit LauncherWindow(LauncherState &state) : state_(state), own_dialogs_(this, state) {
    setWindowTitle(QStringLiteral("KYR Video Tools"));
    setObjectName(QStringLiteral("KYRVIDEO"));
    // A dialog opener that the caller has already put in the state is kept; the window's own one
    // is only the fallback.
    if (!state_.dialogs) state_.dialogs = &own_dialogs_;
    state_.close_frame = [this] { close(); };
    auto *layout = new QVBoxLayout(this);
    // The browser has stretch 1 and the panel 0, so extra height goes to the browser. Adding the
    // two widgets to the layout also makes them children of this window, which then deletes them.
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(MakeBrowser(), 1);
    layout->addWidget(MakePanel(), 0);
    // Escape ends the launcher wherever the focus is.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
    // Notices posted from elsewhere (a tool start, xdg-open's reaper).
    auto *notices = new QTimer(this);
    connect(notices, &QTimer::timeout, this, [this] {
      // Every 50 ms the waiting texts are taken and posted one by one. Posting lets the timer
      // handler return at once, where showing a box here would hold it until the user answered.
      for (std::string &text : state_.notices->Take()) Notice(std::move(text));
    });
    notices->start(50);
  }
  ~LauncherWindow() override {
    // Clears the pointer only if it is this window's own opener, so one supplied by the caller
    // survives. Without this the state would keep pointers into a destroyed window.
    if (state_.dialogs == &own_dialogs_) state_.dialogs = nullptr;
    state_.close_frame = nullptr;
  }

  std::function<void()> ended;
  // Set as Quick writes its key at once.
  void SetQuickWriter(std::function<void(const std::string &, const std::string &)> write) {
    own_dialogs_.write_quick = std::move(write);
  }

 protected:
  // The frame work comes first and the event then goes on to QWidget, so at a close the folder and
  // placement are read while the window is still up.
  bool event(QEvent *e) override {
    LauncherFrameProc(e);
    return QWidget::event(e);
  }
  // Only watches: the panel's show event is passed on, so the panel still handles it as usual.
  bool eventFilter(QObject *watched, QEvent *e) override {
    if (watched == panel_ && e->type() == QEvent::Show) LauncherHookProc();
    return QWidget::eventFilter(watched, e);
  }

 private:
  // A private message: a queued call on the window, which a modal dialog's
  // loop runs too.
  void Post(std::function<void()> call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); }
  // The notice owns its text until its box has closed.
  void Notice(std::string text) {
    Post([this, text = std::move(text)] { LauncherNoticeBox(state_, text); });
  }

  QWidget *MakeBrowser() {
    // Made without a parent, since the layout adopts it later. The plain Qt::Widget flag turns the
    // dialog into an embedded child instead of a window of its own.
    browser_dialog_ = new BrowserDialog;
    browser_dialog_->setWindowFlags(Qt::Widget);
    // Set before the other properties, because only Qt's own dialog can be embedded and has the
    // name field that Browser looks up.
    browser_dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
    browser_dialog_->setOption(QFileDialog::HideNameFilterDetails, true);
    browser_dialog_->setFileMode(QFileDialog::ExistingFiles);
    browser_dialog_->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters;
    for (const FileFilter &f : MediaFilters())
      filters << Q(shell::QtNameFilter({std::string(f.description), std::string(f.patterns)}));
    browser_dialog_->setNameFilters(filters);
    // kMediaAll counts from 1 and the list from 0, hence the subtraction. QStringList::value gives
    // an empty string for an index out of range instead of failing.
    browser_dialog_->selectNameFilter(filters.value(kMediaAll - 1));
    browser_dialog_->setDefaultSuffix(QStringLiteral("vxo"));
    browser_dialog_->setLabelText(QFileDialog::Accept, QStringLiteral("&Play"));
    browser_dialog_->setLabelText(QFileDialog::Reject, QStringLiteral("Close"));
    if (!state_.current_folder.empty()) browser_dialog_->setDirectory(Q(state_.current_folder));
    // An accepted file is posted because this runs inside the dialog's own accept; playing starts
    // once that has returned.
    browser_dialog_->file_ok = [this] { Post([this] { Command(0); }); };
    browser_dialog_->close = [this] { close(); };
    browser_ = std::make_unique<Browser>(browser_dialog_);
    browser_->OnFolderChange([this](const std::string &) { FollowBrowser(); });
    return browser_dialog_;
  }

  // The current folder is the browser's, and the process's too, as a file
  // dialog's is; names of the selection are relative to it.
  void FollowBrowser() {
    state_.current_folder = browser_->Folder();
    LauncherBackToCurrentFolder(state_);
  }

  QWidget *MakePanel() {
    // The event filter is installed before the panel is first shown, so the first show event
    // already reaches LauncherHookProc.
    panel_ = new QWidget;
    panel_->setObjectName(QStringLiteral("KYRVID"));
    panel_->installEventFilter(this);
    const DialogUnits du = DialogUnitsOf(*panel_);
    panel_->setFixedHeight(du.Y(kPanelHeight));
    panel_->setMinimumWidth(du.X(kPanelWidth));
    QPushButton *icon_buttons[2] = {};
    for (const PanelControl &c : kPanelControls) {
      QWidget *w;
      if (c.id == 200) {
        // The group box is a sibling of the buttons, not their parent, so it is pushed to the
        // bottom of the stack to keep it from covering them.
        w = new QGroupBox(QString::fromUtf8(c.text), panel_);
        w->lower();
      } else if (c.id < 0) {
        auto *label = new QLabel(QString::fromUtf8(c.text), panel_);
        label->setAlignment(Qt::AlignCenter);
        w = label;
      } else {
        auto *button = new QPushButton(panel_);
        if (c.id == 149 || c.id == 150) {
          // An icon button: its text is the mnemonic its label gives.
          button->setAccessibleName(QString::fromUtf8(c.text));
          button->setIcon(c.id == 149 ? DrawIcon(QColor(0, 90, 200), 'V') : DrawIcon(QColor(200, 60, 0), 'M'));
          button->setIconSize(QSize(32, 32));
          // Ids 149 and 150 become indexes 0 and 1, the order in which the labels are matched
          // below.
          icon_buttons[c.id - 149] = button;
        } else {
          button->setText(QString::fromUtf8(c.text));
        }
        // Keeps Enter from pressing a panel button just because it has the focus or comes first.
        button->setAutoDefault(false);
        const int id = c.id;
        connect(button, &QPushButton::clicked, this, [this, id] { Command(id); });
        w = button;
      }
      w->setObjectName(QString::fromUtf8(c.name));
      w->setGeometry(du.X(c.x), du.Y(c.y), du.X(c.width), du.Y(c.height));
    }
    // The labels name the icon buttons.
    auto labels = panel_->findChildren<QLabel *>();
    // A label's mnemonic acts on its buddy, so the key underlined in the label works the icon
    // button, which shows no text. Any label other than cVexoLabel gets the second button.
    for (QLabel *label : labels)
      label->setBuddy(icon_buttons[label->objectName() == QStringLiteral("cVexoLabel") ? 0 : 1]);
    setWindowIcon(DrawIcon(QColor(0, 90, 200), 'V'));
    return panel_;
  }

  // What the panel does at each show: the start-up file once (posting it at
  // every show would open it again at each restore), the version check every
  // time. The system-menu items, the class icon and the swallowed minimise
  // have no Qt counterpart.
  void LauncherHookProc() {
    if (!state_.startup_file.empty() && !startup_opened_) {
      startup_opened_ = true;
      Post([this] { OpenStartupFile(); });
    }
    Post([this] { LauncherCheckVersion(state_); });
  }

  // The frame's part: the saved placement and the minimum width at its
  // first show, the placement read back when it closes. The frame is always
  // sizable here, so the fixed-size branch has no counterpart.
  void LauncherFrameProc(QEvent *e) {
    // placed_ limits this to the first show; a later one, such as after a restore, must not throw
    // away the place the user has chosen since.
    if (e->type() == QEvent::Show && !placed_) {
      placed_ = true;
      const QWidget *group = panel_->findChild<QWidget *>(QStringLiteral("c200"));
      const QWidget *vexo = panel_->findChild<QWidget *>(QStringLiteral("c149"));
      // The minimum width is set before the geometry, so that the restored width can be raised to
      // it: a saved 300 with a minimum of 500 opens at 500.
      setMinimumWidth(LauncherMinTrackWidth(group->x(), group->x() + group->width(), vexo->x()));
      const QRect own = geometry();
      const FrameRect r = LauncherRestorePlacement(state_.placement, {own.x(), own.y(), own.width(), own.height()});
      setGeometry(r.x, r.y, std::max(r.w, minimumWidth()), r.h);
    } else if (e->type() == QEvent::Close) {
      FollowBrowser();
      // normalGeometry is the place the window has when it is not maximised, so closing a
      // maximised window does not save the size of the screen. If it is not valid, the current
      // geometry is used.
      const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
      state_.placement = {normal.x(), normal.y(), normal.width(), normal.height()};
      // A zero timer lets the close event finish before the caller's loop is told to quit.
      if (ended) QTimer::singleShot(0, this, ended);
    }
  }

  void OpenStartupFile() {
    if (LauncherIsListName(state_.startup_file))
      state_.dialogs->ListEditor(state_.startup_file);
    else
      LauncherAdvancedPlay(state_, state_.startup_file);
  }

  // The panel's commands (0: the browser's file-OK, which plays).
  void Command(int id) {
    FollowBrowser();
    state_.selection = browser_->NameFieldText();
    const std::string &selection = state_.selection;
    switch (id) {
      case 0: LauncherPlaySelection(state_); break;
      case 149: state_.dialogs->Compressor(Codec::kVexo, selection); break;
      case 150: state_.dialogs->Compressor(Codec::kMorlane, selection); break;
      case 159: LauncherAdvancedPlay(state_); break;
      case 157: LauncherMix(state_); break;
      case 155: state_.dialogs->Converter(selection); break;
      case 160: LauncherAnalyze(state_); break;
      case 156: state_.dialogs->ListEditor(selection); break;
      case 161: LauncherAskVersionCheck(state_); break;
      case 153: LauncherOpenBatchEditor(state_, selection); break;
      case 154: LauncherFileInfo(state_); break;
      case 158: LauncherSystemInfo(state_); break;
      case 151: LauncherHelpTopic(state_, "main"); break;
      case 152: LauncherVexoFaq(state_); break;
      // No panel control has id 100; it shares the action of 101.
      case 100:
      case 101: LauncherAbout(state_); break;
      default: break;
    }
  }

  LauncherState &state_;
  WindowDialogs own_dialogs_;
  BrowserDialog *browser_dialog_ = nullptr;
  std::unique_ptr<Browser> browser_;
  QWidget *panel_ = nullptr;
  // One-time flags: the first for opening the start-up file, the second for restoring the
  // placement.
  bool startup_opened_ = false, placed_ = false;
};

}  // namespace

int LauncherMain(LauncherState &state, const std::string &command_text, const SettingsFile &settings) {
  if (!QApplication::instance()) {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these have
    // to be static.
    static int argc = 1;
    static char name[] = "kyrvideo";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);  // kept for the process's life
  }
  std::unique_ptr<shell::Shell> own_shell;
  // A shell given by the caller is used and left in place. One made here belongs to own_shell and
  // is taken out of the state again before this function ends.
  if (!state.shell) {
    own_shell = shell::MakeQtShell();
    state.shell = own_shell.get();
  }
  std::error_code ec;
  // Read before LauncherBackToCurrentFolder changes the process's folder, because a relative
  // start-up file is meant from where the program was started. With ec, a failure gives an empty
  // path instead of an exception.
  const std::string started_in = std::filesystem::current_path(ec).string();
  state.startup_file = LauncherStartupFile(command_text, started_in);
  LauncherReadSettings(state, settings);
  LauncherBackToCurrentFolder(state);
  {
    // The inner block destroys the window before the shell is taken out of the state and the
    // settings are written.
    LauncherWindow window(state);
    // A loop of its own, so that control comes back here when the window closes, even if the
    // caller already had a QApplication.
    QEventLoop loop;
    window.ended = [&loop] { loop.quit(); };
    window.SetQuickWriter([&settings](const std::string &key, const std::string &value) {
      settings.Write(kSettingsSection, key.c_str(), value.c_str());
    });
    window.show();
    loop.exec();
  }
  if (own_shell) state.shell = nullptr;
  LauncherWriteSettings(state, settings);
  return 0;
}

}  // namespace kyr::launcher
