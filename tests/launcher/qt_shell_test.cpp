// The desktop shell's Qt backend under the offscreen platform: its filters
// show the descriptions and filter by the pattern column, the pickers are
// Qt's own dialogs, and the clipboard and wait cursor reach Qt.
#ifdef KYR_HAVE_QT_SHELL

#include "platform/shell/qt/qt_shell.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMetaObject>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

// Qt's font cache lives until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace kyr::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test a new shell and a temporary folder with three small files, while one
// QApplication serves the whole suite. A picker blocks its caller, so a test first arms
// WhenDialogShows and then calls the picker; the callback works the dialog from inside the
// picker's event loop. What the callback stores by reference is checked after the picker has
// returned.
class QtShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt reads this while the QApplication is being built, so it has to be set first. It lets the
    // dialogs run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps referring to argc and argv for as long as it lives, so both are static,
    // like the application itself, which is never deleted.
    static int argc = 1;
    static char name[] = "test_launcher";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
  }
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // root_ is copied from it afterwards.
    char pattern[] = "/tmp/kyrqtshell.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char *f : {"a.vxo", "b.LIST", "c.txt"}) std::ofstream(root_ + '/' + f) << "x";
    shell_ = MakeQtShell();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs `use` on the file dialog once it shows.
  static void WhenDialogShows(std::function<void(QFileDialog *)> use) {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, use] {
      for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog || !dialog->isVisible()) continue;
        // Stopped before use runs, so that a further tick cannot find the same dialog again.
        // deleteLater instead of delete, because this lambda belongs to the timer's connection and
        // is still running.
        timer->stop();
        timer->deleteLater();
        use(dialog);
        return;
      }
    });
    timer->start(20);
  }

  std::string root_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(QtShellTest, NameFilters) {
  // Qt takes the patterns from the last pair of parentheses, separated by blanks, so the
  // description may hold its own. *.* turns into * because Qt would otherwise leave out names
  // without a dot, and a trailing semicolon adds no empty pattern.
  EXPECT_EQ(QtNameFilter({"All files (*.*)", "*.*"}), "All files (*.*) (*)");
  EXPECT_EQ(QtNameFilter({"List files (*.lst)", "*.lst;*.list"}), "List files (*.lst) (*.lst *.list)");
  EXPECT_EQ(QtNameFilter({"Media (*.raw)", "*.vxo;*.raw;"}), "Media (*.raw) (*.vxo *.raw)");
}

TEST_F(QtShellTest, OpenPickerShowsDescriptionsAndFiltersByPatterns) {
  PickFiles asked;
  asked.title = "Choose the list...";
  asked.folder = root_;
  asked.filters = {{"Vexo files (*.vxo)", "*.vxo;*.exe"}, {"List files (*.lst)", "*.lst;*.list"}};
  asked.filter_index = 1;
  asked.several = true;
  std::string shown, title;
  QStringList model_filters;
  // Both start at the value the checks reject, so a callback that never ran makes the test fail.
  bool native = true, existing_only = false;
  WhenDialogShows([&](QFileDialog *dialog) {
    native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
    existing_only = dialog->fileMode() == QFileDialog::ExistingFiles;
    title = dialog->windowTitle().toStdString();
    // fileTypeCombo is a widget inside Qt's own dialog. If it is not found, shown stays empty and
    // the check on it fails.
    if (auto *combo = dialog->findChild<QComboBox *>("fileTypeCombo")) shown = combo->currentText().toStdString();
    if (auto *model = dialog->findChild<QFileSystemModel *>()) model_filters = model->nameFilters();
    dialog->selectFile(QString::fromStdString(root_ + "/b.LIST"));
    // accept is protected in QFileDialog, so it is called by name; queued, it runs once this
    // callback has returned to the dialog's loop.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  const std::optional<Chosen> chosen = shell_->OpenFiles(asked);
  EXPECT_FALSE(native);
  EXPECT_TRUE(existing_only);
  EXPECT_EQ(title, "Choose the list...");
  EXPECT_EQ(shown, "List files (*.lst)");
  EXPECT_EQ(model_filters, (QStringList{"*.lst", "*.list"}));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->folder, root_);
  EXPECT_EQ(chosen->names, std::vector<std::string>{"b.LIST"});
}

TEST_F(QtShellTest, CancelledPickerAnswersNothing) {
  bool asks_before_replacing = false;
  std::string suggested;
  WhenDialogShows([&](QFileDialog *dialog) {
    asks_before_replacing = dialog->acceptMode() == QFileDialog::AcceptSave &&
                            !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    suggested = dialog->selectedFiles().value(0).toStdString();
    dialog->reject();
  });
  PickFiles save;
  save.title = "Save...";
  save.folder = root_;
  save.file_name = "a.vxo";
  save.filters = {{"Vexo Video files (*.vxo)", "*.vxo"}};
  EXPECT_FALSE(shell_->SaveFile(save));
  EXPECT_TRUE(asks_before_replacing);
  // selectedFiles gives full paths, so this shows folder and file_name joined.
  EXPECT_EQ(suggested, root_ + "/a.vxo");
  // One WhenDialogShows serves one dialog; the second picker needs its own, or it would wait for
  // ever.
  WhenDialogShows([](QFileDialog *dialog) { dialog->reject(); });
  EXPECT_FALSE(shell_->PickFolder("Choose the output directory...", root_));
}

TEST_F(QtShellTest, ClipboardAndWaitCursor) {
  ASSERT_TRUE(shell_->SetClipboard("vexo --kyr-cmd 'a b'"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "vexo --kyr-cmd 'a b'");
  shell_->SetBusy(true);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Qt stacks override cursors, and overrideCursor is null when the stack is empty, so this one
  // call has to undo the one before it completely.
  shell_->SetBusy(false);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  shell_->SetBusy(false);  // unbalanced: nothing to undo
  EXPECT_FALSE(shell_->ShiftOrControlHeld());
}

}  // namespace
}  // namespace kyr::shell

#endif
