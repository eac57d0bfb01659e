// The tool dialogs' widgets under the offscreen platform, driven with
// QTest: every control of each table, the enabling rules, a picture of each,
// and Shift at the run button.
#ifdef KYR_HAVE_LAUNCHER_WINDOW

#include "launcher/qt/launcher_window.h"
#include "launcher/tool_dialogs.h"
#include "tests/launcher/launcher_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace kyr::launcher::testing {
namespace {

// Builds real Qt dialogs from the launcher's control tables and compares widgets with table and
// state. A widget's object name is the letter c and the control's id, so control 506 is found as
// c506; that name is the link between table and window. The first test builds each dialog without
// running it, with a command that does nothing. The others go through the launch functions with
// Clicking as the dialog runner, so a click passes through the launcher's rules and the result is
// read back from the widgets.
QString Name(int id) { return QStringLiteral("c%1").arg(id); }

// Adds the QApplication to the launcher fixture, since Qt aborts the process when a widget is made
// without one.
class ToolDialogWindowTest : public LauncherTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt allows one application object per process, so one that is already there is kept. A new
    // one is never deleted, and its arguments are static because Qt goes on referring to them.
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "test_launcher";
      static char *argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
  template <typename W>
  W *Child(QDialog &d, int id) {
    // Gives null when either the name or the type W does not match. The callers dereference the
    // result directly, so the id must exist in that dialog with that type.
    return d.findChild<W *>(Name(id));
  }
};

// The table is held by pointer, so it must outlive the list; the controls are a copy that belongs
// to the row.
struct Opened {
  const char *name;
  const DialogTable *table;
  ControlState controls;
};

// The models are locals and end with this function. That does no harm, because a row keeps just
// the controls that Init made from them. Compressor, mixer and player appear once per codec, the
// compiler and the converter once, which makes eight rows.
std::vector<Opened> EveryDialog() {
  CompressorModel comp;
  comp.input = "clip.avi";
  CompilerModel compiler;
  compiler.inputs = "a.vxo";
  ConverterModel conv;
  conv.input = "clip.avi";
  MixerModel mix{"v.vxo", "s.wav", ""};
  return {
      {"vexocomp", &CompressorTable(Codec::kVexo), CompressorInit(Codec::kVexo, comp, "", "/w")},
      {"mrlcomp", &CompressorTable(Codec::kMorlane), CompressorInit(Codec::kMorlane, comp, "/l104", "/w")},
      {"vexomix", &MixerTable(Codec::kVexo), MixerInit(Codec::kVexo, mix, "")},
      {"morlamix", &MixerTable(Codec::kMorlane), MixerInit(Codec::kMorlane, mix, "/l104")},
      {"vexoplay", &PlayerTable(Codec::kVexo), PlayerInit(Codec::kVexo, "")},
      {"mrlplay", &PlayerTable(Codec::kMorlane), PlayerInit(Codec::kMorlane, "")},
      {"kyr2exe", &CompilerTable(), CompilerInit(compiler, "/w")},
      {"vexoconv", &ConverterTable(), ConverterInit(conv, "/z", "New_clip.avi", "/w")},
  };
}

TEST_F(ToolDialogWindowTest, EveryControlOfEveryTableAndAPicture) {
  for (Opened &o : EveryDialog()) {
    SCOPED_TRACE(o.name);
    ToolDialog d;
    d.table = o.table;
    d.caption = o.table->caption;
    d.controls = o.controls;
    // An empty answer means that the dialog stays open. No launcher code changes the controls, so
    // the widgets have to show exactly what Init produced.
    d.command = [](int) { return std::optional<int>(); };
    std::unique_ptr<QDialog> w = MakeToolDialog(nullptr, d);
    EXPECT_EQ(w->objectName().toStdString(), o.table->name);
    for (const Control &c : o.table->controls) {
      // Controls with id 0 are passed over, so the checks on name, caption and state cover the
      // numbered ones.
      if (c.id == 0) continue;
      SCOPED_TRACE(c.id);
      QWidget *widget = w->findChild<QWidget *>(Name(c.id));
      ASSERT_NE(widget, nullptr);
      const QString caption = QString::fromStdString(c.caption);
      switch (c.kind) {
        case ControlKind::kField: EXPECT_NE(qobject_cast<QLineEdit *>(widget), nullptr); break;
        case ControlKind::kText: EXPECT_NE(qobject_cast<QPlainTextEdit *>(widget), nullptr); break;
        case ControlKind::kCheck: EXPECT_EQ(qobject_cast<QCheckBox *>(widget)->text(), caption); break;
        case ControlKind::kOption: {
          auto *b = qobject_cast<QRadioButton *>(widget);
          ASSERT_NE(b, nullptr);
          EXPECT_EQ(b->text(), caption);
          // group() is null for radio buttons that are exclusive merely through a common parent,
          // so this asks for an explicit button group.
          ASSERT_NE(b->group(), nullptr);
          EXPECT_TRUE(b->group()->exclusive());
          break;
        }
        case ControlKind::kButton: EXPECT_EQ(qobject_cast<QPushButton *>(widget)->text(), caption); break;
        case ControlKind::kGroup: EXPECT_EQ(qobject_cast<QGroupBox *>(widget)->title(), caption); break;
        case ControlKind::kCombo: {
          auto *cb = qobject_cast<QComboBox *>(widget);
          ASSERT_NE(cb, nullptr);
          ASSERT_EQ(cb->count(), static_cast<int>(c.entries.size()));
          for (int i = 0; i < cb->count(); ++i) EXPECT_EQ(cb->itemText(i).toStdString(), c.entries[i]);
          break;
        }
        default: break;
      }
      // The state copied in.
      const ControlValue &v = o.controls.at(c.id);
      // The fetch of v above needs an entry for each numbered control, so the loop also shows that
      // Init filled in the whole table.
      EXPECT_EQ(widget->isEnabled(), v.enabled);
      if (auto *e = qobject_cast<QLineEdit *>(widget)) EXPECT_EQ(e->text().toStdString(), v.text);
      if (auto *b = qobject_cast<QCheckBox *>(widget)) EXPECT_EQ(b->isChecked(), v.tick);
    }
    const std::string png = root_ + "/" + o.name + ".png";
    // grab renders the dialog without showing it. Loading the file again proves that it holds a
    // picture that can be decoded.
    ASSERT_TRUE(w->grab().save(QString::fromStdString(png), "PNG"));
    EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
  }
}

// A runner that shows the dialog and clicks through it.
DialogRunner Clicking(std::function<void(QDialog &)> clicks, ControlState *seen = nullptr) {
  // No event loop is run: the dialog is shown and clicks works on it directly, and a click's
  // handlers have finished when the click returns. seen is a plain pointer and must outlive the
  // runner.
  return [clicks, seen](ToolDialog &d) {
    std::unique_ptr<QDialog> w = MakeToolDialog(nullptr, d);
    w->show();
    int result = -1;
    // Connected before the clicks, so that a click which ends the dialog is noticed; -1 stands for
    // still open.
    QObject::connect(w.get(), &QDialog::finished, [&result](int r) { result = r; });
    clicks(*w);
    // Copied before the dialog is closed below, so it holds the state that the clicks left.
    if (seen) *seen = d.controls;
    if (result < 0) w->reject();
    return result < 0 ? 2 : result;
  };
}

TEST_F(ToolDialogWindowTest, EnablingRules) {
  ControlState seen;
  VexoCompLaunch(state_, "clip.avi", Clicking([this](QDialog &w) {
                   EXPECT_TRUE(Child<QLineEdit>(w, 506)->isEnabled());
                   // click and not setChecked, because setChecked does not emit clicked. The
                   // choice moves from the byte rate in 506 to the percentage in 507, and the
                   // enabled field moves with it.
                   Child<QRadioButton>(w, 504)->click();
                   EXPECT_FALSE(Child<QLineEdit>(w, 506)->isEnabled());
                   EXPECT_TRUE(Child<QLineEdit>(w, 507)->isEnabled());
                   // Turns the audio off: its fields go grey here, and the saved switches checked
                   // below carry /l-1.
                   Child<QCheckBox>(w, 529)->click();
                   EXPECT_FALSE(Child<QLineEdit>(w, 511)->isEnabled());
                   EXPECT_FALSE(Child<QCheckBox>(w, 561)->isEnabled());
                 }, &seen));
  EXPECT_TRUE(spawner_.Starts().empty());
  // The dialog was not run, yet its switches are kept in state_. The blank belongs to the search
  // because each switch is written with one before it.
  EXPECT_EQ(state_.switches[kVexoCompSwitches].find(" /l-1") != std::string::npos, true);
  VexoConvLaunch(state_, "clip.avi", Clicking([this](QDialog &w) {
                   // With the video off, the picture controls go grey while the sound field 554
                   // stays usable. Turning the audio off further down greys that one too.
                   Child<QCheckBox>(w, 504)->click();
                   EXPECT_FALSE(Child<QLineEdit>(w, 507)->isEnabled());
                   EXPECT_FALSE(Child<QCheckBox>(w, 524)->isEnabled());
                   EXPECT_TRUE(Child<QLineEdit>(w, 554)->isEnabled());
                   EXPECT_EQ(Child<QLineEdit>(w, 500)->text().toStdString(), "clip.wav");  // Default: sound alone
                   Child<QCheckBox>(w, 551)->click();
                   EXPECT_FALSE(Child<QLineEdit>(w, 554)->isEnabled());
                 }));
}

TEST_F(ToolDialogWindowTest, ShiftAtRunShowsTheCommandAndStartsNothing) {
  // Shift is set in two places: the launcher asks the shell for it, and the mouse event carries it
  // for Qt.
  shell_.modifier_held = true;
  VexoCompLaunch(state_, "clip.avi",
                 Clicking([this](QDialog &w) { QTest::mouseClick(Child<QPushButton>(w, 1), Qt::LeftButton, Qt::ShiftModifier); }));
  EXPECT_TRUE(spawner_.Starts().empty());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Vexo Compressor command:");
}

}  // namespace
}  // namespace kyr::launcher::testing

#endif
