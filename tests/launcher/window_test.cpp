// The launcher's window in-process under the offscreen platform, driven
// with QTest: the panel's controls, a picture of it, playing that never
// closes it, the start-up file, a notice above a modal dialog, the settings
// it keeps, and LauncherMain starting the real player behind the fake tool.
#ifdef KYR_HAVE_LAUNCHER_WINDOW

#include "launcher/qt/launcher_window.h"
#include "platform/settings/settings.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/player/player_clip.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <functional>

// Drives the launcher's window from inside the process that shows it. Run queues a script on a
// zero timer and then enters LauncherMain, so the script clicks and types inside the launcher's
// own event loop, and checks after Run see what is left once it has returned. WindowTest judges
// results by the recorded starts, dialog calls and message boxes and by the settings file.
// WindowToolTest swaps the recording spawner for the real one and reads what the started tools
// logged. State captured by reference carries findings out of the scripts.
extern "C" kyr::ui::FrontEnd *kyr_qt_front_end();

namespace kyr::launcher::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char kVexoBytes[] = "VXOi and the rest of a movie";

// Keeps events running while it waits, which a plain sleep would not. The result is dropped, so a
// timeout fails nothing by itself and the caller must check the condition again.
void WaitUntil(const std::function<bool()> &done, int milliseconds) { (void)QTest::qWaitFor(done, milliseconds); }

class WindowTest : public LauncherTest {
 protected:
  // The platform must be chosen before the application object exists. QApplication keeps
  // references to argc and argv, hence the statics. It is created once and never deleted; the
  // instance check lets the derived fixture's suite share it.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "test_launcher";
      static char *argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
  void SetUp() override {
    LauncherTest::SetUp();
    ini_ = root_ + "/win.ini";
    // Names the same file that Run passes as SettingsFile, so code that reads the variable and
    // code given the object agree.
    setenv("KYR_WIN_INI", ini_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KYR_WIN_INI");
    LauncherTest::TearDown();
  }

  // A hidden window counts as none, so a null result also means that the window was closed.
  static QWidget *Window() {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("KYRVIDEO") && w->isVisible()) return w;
    return nullptr;
  }
  // LauncherMain with `script` run once the window is up; the window is
  // closed after it unless the script closed it.
  int Run(const std::string &command, const std::function<void(QWidget *)> &script) {
    // Capturing by reference holds because Run stays inside LauncherMain while the timer's
    // function runs.
    QTimer::singleShot(0, [&] {
      WaitUntil([] { return Window() != nullptr; }, 5000);
      QWidget *w = Window();
      EXPECT_NE(w, nullptr);
      if (!w) return;
      script(w);
      // Looked up afresh: the script may have closed the window, and then w must not be used.
      if (Window()) Window()->close();
    });
    return LauncherMain(state_, command, SettingsFile(ini_));
  }
  static QLineEdit *Field(QWidget *w) { return w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")); }
  static QPushButton *Button(QWidget *w, const char *name) {
    return w->findChild<QPushButton *>(QString::fromUtf8(name));
  }
  // Found by its label, ampersand included, so a changed shortcut letter makes this return null.
  // The file dialog itself must exist.
  static QPushButton *PlayButton(QWidget *w) {
    for (QPushButton *b : w->findChild<QFileDialog *>()->findChildren<QPushButton *>())
      if (b->text() == QStringLiteral("&Play")) return b;
    return nullptr;
  }
  // Replaces the whole field at once, so leftovers of an earlier name don't matter. The ASSERT
  // leaves only this helper, not the calling script.
  void TypeName(QWidget *w, const std::string &text) {
    QLineEdit *field = Field(w);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setText(QString::fromStdString(text));
    QCoreApplication::processEvents();
  }
  // Counts from the start of the test, so successive plays are expected as 1, 2, 3.
  size_t Starts() const { return spawner_.Starts().size(); }

  std::string ini_;
};

TEST_F(WindowTest, PanelControlsStandAtTheirDialogUnits) {
  struct Row {
    const char *name, *text;
    int x, y, w, h;
  } rows[] = {
      {"c200", " KYR Video Tools: ", 2, 0, 329, 70}, {"cVexoLabel", "&Vexo it!", 7, 56, 41, 8},
      {"c149", "&Vexo", 7, 17, 41, 36},               {"cMorlaLabel", "&Morla it!", 54, 56, 41, 8},
      {"c150", "&Morla", 54, 17, 41, 36},             {"c159", "Ad&vanced play", 102, 13, 58, 14},
      {"c157", "Mi&x in sound", 102, 31, 58, 14},     {"c155", "C&onvert a file", 102, 49, 58, 14},
      {"c160", "Analy&ze file", 166, 13, 51, 14},     {"c156", "&List files...", 166, 31, 51, 14},
      {"c161", "New ve&rsion?", 166, 50, 51, 14},     {"c153", "Bat&ch", 223, 13, 48, 14},
      {"c154", "Fil&e info", 223, 31, 48, 14},        {"c158", "S&ystem info", 223, 50, 48, 14},
      {"c151", "&Help", 277, 13, 48, 14},             {"c152", "FA&Qs", 277, 31, 48, 14},
      {"c101", "&About", 277, 49, 48, 14},
  };
  Run("", [&](QWidget *w) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("KYR Video Tools"));
    QWidget *panel = w->findChild<QWidget *>(QStringLiteral("KYRVID"));
    ASSERT_NE(panel, nullptr);
    const QFontMetrics metrics(panel->font());
    const int cx = metrics.averageCharWidth(), cy = metrics.height();
    for (const Row &r : rows) {
      QWidget *c = panel->findChild<QWidget *>(QString::fromUtf8(r.name));
      ASSERT_NE(c, nullptr) << r.name;
      // Dialog units are quarters of the average character width and eighths of its height, each
      // product cut to an integer. With cx 6 and cy 13, c150 stands at x 54*6/4 = 81 and y 17*13/8
      // = 27, and is 61 by 58.
      EXPECT_EQ(c->geometry(), QRect(r.x * cx / 4, r.y * cy / 8, r.w * cx / 4, r.h * cy / 8)) << r.name;
      QString text;
      // A button without text must still carry its caption as the accessible name.
      if (auto *b = qobject_cast<QPushButton *>(c)) text = b->text().isEmpty() ? b->accessibleName() : b->text();
      if (auto *l = qobject_cast<QLabel *>(c)) text = l->text();
      if (auto *g = qobject_cast<QGroupBox *>(c)) text = g->title();
      EXPECT_EQ(text.toStdString(), r.text) << r.name;
    }
    // One for each row above, so an added control whose name starts with c fails here until it
    // gets a row.
    EXPECT_EQ(panel->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^c"))).size(), 17);
    // The browser: several existing files, the media filters, "&Play" and "Close".
    auto *browser = w->findChild<QFileDialog *>();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_TRUE(browser->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(browser->defaultSuffix(), QStringLiteral("vxo"));
    EXPECT_EQ(browser->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))->currentIndex(), 0);
    EXPECT_EQ(browser->labelText(QFileDialog::Reject), QStringLiteral("Close"));
    // The margin is the gap between the group box's left edge at 2 and the Vexo button's at 7.
    // With cx 6 that gives 493 + 4 * (10 - 3) = 521; each term is cut separately, so the formula
    // must not be merged.
    EXPECT_NE(PlayButton(w), nullptr);
    // Narrower than the group box and four Vexo margins it cannot get.
    EXPECT_EQ(w->minimumWidth(), 329 * cx / 4 + 4 * (7 * cx / 4 - 2 * cx / 4));
    const std::string png = root_ + "/launcher.png";
    ASSERT_TRUE(w->grab().save(QString::fromStdString(png), "PNG"));
    const QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    // Every third pixel each way is enough to tell a drawn panel from a flat fill.
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << "a blank picture";
  });
}

TEST_F(WindowTest, PlayEnterAndDoubleClickPlayAndNeverClose) {
  Make("a.vxo", kVexoBytes);
  Run("", [&](QWidget *w) {
    TypeName(w, "a.vxo");
    PlayButton(w)->click();
    WaitUntil([&] { return Starts() == 1; }, 3000);
    EXPECT_EQ(Starts(), 1u);
    EXPECT_TRUE(w->isVisible());
    TypeName(w, "a.vxo");
    // Return normally accepts a file dialog and closes it; here it must start the player and leave
    // the window up.
    QTest::keyClick(Field(w), Qt::Key_Return);
    WaitUntil([&] { return Starts() == 2; }, 3000);
    EXPECT_EQ(Starts(), 2u);
    EXPECT_TRUE(w->isVisible());
    auto *view = w->findChild<QListView *>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    QModelIndex item;
    // The dialog fills its list in the background, so the row may not be there yet and the search
    // is repeated.
    WaitUntil([&] {
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        const QModelIndex i = view->model()->index(row, 0, view->rootIndex());
        if (i.data().toString() == QStringLiteral("a.vxo")) item = i;
      }
      return item.isValid();
    }, 5000);
    ASSERT_TRUE(item.isValid());
    // An item outside the visible part has a rectangle outside the viewport, and the clicks would
    // miss it.
    view->scrollTo(item);
    const QPoint at = view->visualRect(item).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    WaitUntil([&] { return Starts() == 3; }, 3000);
    EXPECT_EQ(Starts(), 3u);
    EXPECT_TRUE(w->isVisible());
    // The folder and tool name are joined directly, so program_folder has to end in a separator.
    for (const auto &call : spawner_.Starts()) {
      EXPECT_EQ(call.program, state_.program_folder + "vexoplay");
      EXPECT_EQ(call.folder, state_.current_folder);
    }
  });
}

// Neither list file is created, so the name's ending alone selects the editor, in upper case too.
// The second show must not replay the command.
TEST_F(WindowTest, StartupListOpensTheEditorOnceEvenAfterAHideAndShow) {
  for (const char *command : {"\"x.LIST\"", "y.lst"}) {
    // The recorder outlives each Run; without this the second command would see two calls.
    dialogs_.calls.clear();
    Run(command, [&](QWidget *w) {
      QTest::qWait(50);
      w->hide();
      w->show();
      QTest::qWait(50);
    });
    ASSERT_EQ(dialogs_.calls.size(), 1u) << command;
    EXPECT_EQ(dialogs_.calls[0].what, "list");
    EXPECT_EQ(dialogs_.calls[0].text, Work(std::string(command) == "y.lst" ? "y.lst" : "x.LIST"));
  }
}

TEST_F(WindowTest, StartupClipOpensAdvancedPlay) {
  Make("clip.vxo", kVexoBytes);
  Run("clip.vxo", [&](QWidget *) { QTest::qWait(50); });
  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].what, "player");
  // The player gets its path in quotes, while the list editor gets it bare.
  EXPECT_EQ(dialogs_.calls[0].text, '"' + Work("clip.vxo") + '"');
}

TEST_F(WindowTest, NoticeDuringAModalDialogShowsAboveIt) {
  state_.front_end = kyr_qt_front_end();
  state_.dialogs = nullptr;  // the window's own: the list editor
  QWidget *editor = nullptr, *box_parent = nullptr;
  QString text, caption;
  bool posted = false;
  Run("", [&](QWidget *w) {
    // Clicking c156 does not return while the editor is open, so a timer has to act from within.
    // One tick finds the editor and posts the notice, a later one records the box and presses OK,
    // and the next sees the text filled in and closes the editor.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget *modal = QApplication::activeModalWidget();
      if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        box_parent = box->parentWidget();
        text = box->text();
        caption = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
      } else if (modal && modal->objectName() == QStringLiteral("LISTFILE")) {
        editor = modal;
        if (!posted) {
          // Set before posting, so no later tick, even one arriving during the call, posts a
          // second notice.
          posted = true;
          state_.notices->Post("Error loading something.");
        } else if (!text.isEmpty()) {
          Button(modal, "c1")->click();  // unchanged: closes at once
        }
      }
    });
    poll.start(20);
    Button(w, "c156")->click();  // the editor, modal until closed
    poll.stop();
  });
  ASSERT_NE(editor, nullptr);
  // Compared as addresses only; the widgets may be gone by now and must not be dereferenced.
  EXPECT_EQ(box_parent, editor);
  EXPECT_EQ(text, QStringLiteral("Error loading something."));
  EXPECT_EQ(caption, QStringLiteral("Notice..."));
}

TEST_F(WindowTest, EscapeEndsAndTheNextStartOpensInTheLastFolder) {
  const std::string sub = Work("sub");
  fs::create_directories(sub);
  // The zero size must be replaced on exit, the position kept, and the foreign section left alone.
  Make(ini_, "[Other]\nkeep=1\n[KYR Video Tools]\nW=0\nH=0\nX=30\nY=40\n");
  Run("", [&](QWidget *w) {
    EXPECT_EQ(w->geometry().x(), 30);
    EXPECT_EQ(w->geometry().y(), 40);
    TypeName(w, "sub");
    QTest::keyClick(Field(w), Qt::Key_Return);  // enters the folder
    WaitUntil([&] { return w->findChild<QFileDialog *>()->directory().absolutePath().endsWith("/sub"); }, 3000);
    // The key goes to a button, so it has to travel up to the window to end it. Run then finds no
    // window left to close.
    QTest::keyClick(Button(w, "c101"), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
  });
  const SettingsFile settings(ini_);
  EXPECT_EQ(settings.Read("KYR Video Tools", "Path"), sub);
  EXPECT_EQ(settings.Read("Other", "keep"), "1");
  EXPECT_EQ(settings.Read("KYR Video Tools", "X"), "30");
  // A missing key reads as "0" and fails too.
  EXPECT_NE(settings.Read("KYR Video Tools", "W").value_or("0"), "0");
  EXPECT_EQ(settings.Read("KYR Video Tools", "MorlaComp"), "/l104");
  // Moves the current folder away from sub, so the second start can only get there through the
  // saved Path.
  state_.current_folder = root_;
  Run("", [&](QWidget *w) {
    EXPECT_EQ(w->findChild<QFileDialog *>()->directory().absolutePath().toStdString(), sub);
  });
}

TEST_F(WindowTest, ListEditorFieldsEditTheSelectedEntry) {
  state_.dialogs = nullptr;  // the window's own: the list editor
  std::string entry_text, caption;
  Run("", [&](QWidget *w) {
    TypeName(w, "clip.avi");
    // Queued before the click, since the click blocks in the editor; the timer fires once the
    // editor's own loop runs.
    QTimer::singleShot(0, [&] {
      QWidget *editor = QApplication::activeModalWidget();
      ASSERT_NE(editor, nullptr);
      caption = editor->windowTitle().toStdString();
      auto *start = editor->findChild<QLineEdit *>(QStringLiteral("c500"));
      auto *loop = editor->findChild<QLineEdit *>(QStringLiteral("c502"));
      // The x is refused and leaves 10; the minus below is refused and leaves 3, giving "/S10
      // /L3".
      QTest::keyClicks(start, QStringLiteral("1x0"));  // digits only
      QTest::keyClicks(loop, QStringLiteral("-3"));    // no minus here
      entry_text = editor->findChild<QListWidget *>(QStringLiteral("c300"))->item(0)->text().toStdString();
      // The answer must be waiting before c1 is pressed, because a changed list asks at once.
      ui_.Script({ui::Answer::kNo});  // "Save?": no
      Button(editor, "c1")->click();
    });
    Button(w, "c156")->click();
  });
  EXPECT_EQ(caption, "List file editor - Untitled.lst");
  EXPECT_EQ(entry_text, "clip.avi /S10 /L3");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Save?");
}

TEST_F(WindowTest, YesToTheUpdateQuestionOpensThePageAndEndsWithTheSettingsWritten) {
  Make(ini_, "[KYR Video Tools]\nLastVersionCheckDate=2000-01-01\n");
  state_.today = [] { return update::LocalDate{2999, 6, 20}; };
  ui_.Script({ui::Answer::kYes});
  bool ended_by_itself = false;
  Run("", [&](QWidget *) {
    // Waits for the window to go by itself; noting that here, before Run's own close, keeps the
    // two endings apart.
    WaitUntil([] { return Window() == nullptr; }, 5000);
    ended_by_itself = Window() == nullptr;
  });
  EXPECT_TRUE(ended_by_itself);
  ASSERT_EQ(spawner_.Opens().size(), 1u);
  const SettingsFile settings(ini_);
  EXPECT_EQ(settings.Read("KYR Video Tools", "LastVersionCheckDate"), "2999-06-20");
  EXPECT_EQ(settings.Read("KYR Video Tools", "Path"), state_.current_folder);
  EXPECT_EQ(settings.Read("KYR Video Tools", "VexoConv"), "/z");
}

// LauncherMain with the fake tools in a temporary program folder, the real
// player behind the fake vexoplay (SDL's dummy drivers) and a clip made by
// the encoder.
class WindowToolTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Must follow the base SetUp, which would otherwise leave the recording spawner in place.
    // Starts() therefore tells nothing in these tests.
    state_.spawner = nullptr;  // the real one
    log_ = root_ + "/log";
    fs::create_directory(log_);
    // Both names link to one program; each tool's events are read from a log under its own name.
    for (const char *tool : {"vexoplay", "kyrinfo"}) fs::create_symlink(KYR_FAKE_TOOL, state_.program_folder + tool);
    setenv("KYR_FAKE_TOOL_LOG", log_.c_str(), 1);
    setenv("KYR_FAKE_TOOL_REAL_PLAYER", KYR_VEXOPLAY, 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    for (const char *name : {"KYR_FAKE_TOOL_LOG", "KYR_FAKE_TOOL_REAL_PLAYER"}) unsetenv(name);
    WindowTest::TearDown();
  }
  // Drops each line's first word, then keeps the events that begin with the prefix and returns
  // what follows it. An event "exit 0" gives "0" for "exit " but " 0" for "exit". A log not yet
  // written gives an empty list, so this can be polled.
  std::vector<std::string> Events(const std::string &tool, const std::string &prefix) const {
    std::vector<std::string> out;
    std::ifstream in(log_ + '/' + tool + ".log");
    for (std::string line; std::getline(in, line);) {
      const std::string what = line.substr(line.find(' ') + 1);
      if (what.rfind(prefix, 0) == 0) out.push_back(what.substr(prefix.size()));
    }
    return out;
  }
  std::string log_;
};

TEST_F(WindowToolTest, EnterOnTheClipPlaysItWithTheRealPlayer) {
  playertest::ClipOptions clip;
  clip.frames = 6;
  ASSERT_TRUE(playertest::MakeClip(Work("clip.vxo"), clip));
  Make("b.vxo", kVexoBytes);
  Run("", [&](QWidget *w) {
    TypeName(w, "clip.vxo");
    QTest::keyClick(Field(w), Qt::Key_Return);
    // Waits for the player to finish, not merely to start, so its log is complete before the
    // window closes.
    WaitUntil([&] { return !Events("vexoplay", "exit").empty(); }, 60000);
    // Two quoted names in one field must lead to two kyrinfo runs, hence the two end events.
    TypeName(w, "\"clip.vxo\" \"b.vxo\"");
    Button(w, "c154")->click();
    WaitUntil([&] { return Events("kyrinfo", "end").size() == 2; }, 10000);
  });
  // The prefix takes one space with it, so the leading space expected here belongs to the command
  // line, as does the trailing one.
  EXPECT_EQ(Events("vexoplay", "text "),
            std::vector<std::string>{" \"clip.vxo\" /! /#" + std::to_string(state_.frame) + ' '});
  EXPECT_EQ(Events("vexoplay", "cwd "), std::vector<std::string>{state_.current_folder});
  EXPECT_EQ(Events("vexoplay", "exit "), std::vector<std::string>{"0"});
  EXPECT_EQ(Events("kyrinfo", "end").size(), 2u);
}

}  // namespace
}  // namespace kyr::launcher::testing

#endif  // KYR_HAVE_LAUNCHER_WINDOW
