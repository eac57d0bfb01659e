/*
 * Runs pickers, menu, clipboard and wait cursor through Qt behind the Shell interface. A file
 * request goes through Prepare, which sets what opening and saving share, then gets its own mode
 * and runs a modal dialog until the user is done. Filters pass through QtNameFilter on the way,
 * and answers come back as plain strings, with nullopt for a cancelled picker.
 */
#include "platform/shell/qt/qt_shell.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

namespace kyr::shell {

namespace {

QString Q(const std::string &text) { return QString::fromStdString(text); }

// Qt reads a filter's patterns from its last parenthesised part, blank
// separated; hiding the details shows what stands before it: the
// description, whose own parentheses then only describe.
void SetFilters(QFileDialog &dialog, const PickFiles &asked) {
  QStringList filters;
  for (const Filter &f : asked.filters) filters << Q(QtNameFilter(f));
  if (filters.isEmpty()) return;
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setNameFilters(filters);
  // An index out of range falls back to the first filter, as 3 does when there are three.
  const int index = asked.filter_index >= 0 && asked.filter_index < filters.size() ? asked.filter_index : 0;
  dialog.selectNameFilter(filters[index]);
}

void Prepare(QFileDialog &dialog, const PickFiles &asked) {
  // This option is set first, because the properties after it must go to the kind of dialog that
  // will be shown.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setWindowTitle(Q(asked.title));
  if (!asked.folder.empty()) dialog.setDirectory(Q(asked.folder));
  SetFilters(dialog, asked);
  if (!asked.default_extension.empty()) dialog.setDefaultSuffix(Q(asked.default_extension));
  if (!asked.file_name.empty()) dialog.selectFile(Q(asked.file_name));
}

class QtShell : public Shell {
 public:
  std::optional<Chosen> OpenFiles(const PickFiles &asked) override {
    QFileDialog dialog;
    Prepare(dialog, asked);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(asked.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    Chosen chosen;
    // The first file sets the folder; each name kept below is bare and belongs to it.
    chosen.folder = QFileInfo(files[0]).absolutePath().toStdString();
    for (const QString &f : files) {
      const QFileInfo info(f);
      // The system's several-file answer names one folder.
      if (info.absolutePath().toStdString() != chosen.folder) continue;
      chosen.names.push_back(info.fileName().toStdString());
    }
    return chosen;
  }

  std::optional<std::string> SaveFile(const PickFiles &asked) override {
    QFileDialog dialog;
    Prepare(dialog, asked);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // An accepted dialog without a file counts as cancelled, which keeps the [0] below within the
    // list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles()[0].toStdString();
  }

  std::optional<std::string> PickFolder(const std::string &title, const std::string &folder) override {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowTitle(Q(title));
    if (!folder.empty()) dialog.setDirectory(Q(folder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles()[0].toStdString();
  }

  int PopupMenu(const std::vector<std::string> &items) override {
    QMenu menu;
    std::vector<QAction *> actions;
    for (const std::string &item : items) actions.push_back(menu.addAction(Q(item)));
    // exec waits until the menu closes and gives null when nothing was picked. Null equals no
    // action, so the loop falls through to -1.
    QAction *chosen = menu.exec(QCursor::pos());
    for (size_t i = 0; i < actions.size(); ++i)
      if (actions[i] == chosen) return static_cast<int>(i);
    return -1;
  }

  bool SetClipboard(const std::string &text) override {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(Q(text));
    return true;
  }

  bool ShiftOrControlHeld() override {
    // This asks for the keys' state now; keyboardModifiers would give the state as of the last
    // event handled.
    return (QGuiApplication::queryKeyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0;
  }

  // Qt stacks override cursors, so each switch-on needs its own restore. depth_ counts the ones
  // set here, so a surplus switch-off cannot remove a cursor set elsewhere.
  void SetBusy(bool busy) override {
    if (busy) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      ++depth_;
    } else if (depth_ > 0) {
      QGuiApplication::restoreOverrideCursor();
      --depth_;
    }
  }

 private:
  int depth_ = 0;
};

}  // namespace

std::string QtNameFilter(const Filter &filter) {
  std::string patterns;
  size_t start = 0;
  // For Text and "*.txt;*.*" the parts are cut at 0 to 5 and 6 to 9, then start becomes 10 and the
  // loop ends; the answer is "Text (*.txt *)".
  while (start <= filter.patterns.size()) {
    size_t end = filter.patterns.find(';', start);
    if (end == std::string::npos) end = filter.patterns.size();
    std::string one = filter.patterns.substr(start, end - start);
    // To Qt "*.*" would match only names with a dot.
    if (one == "*.*") one = "*";
    if (!one.empty()) patterns += (patterns.empty() ? "" : " ") + one;
    start = end + 1;
  }
  return filter.description + " (" + (patterns.empty() ? std::string("*") : patterns) + ")";
}

std::unique_ptr<Shell> MakeQtShell() { return std::make_unique<QtShell>(); }

}  // namespace kyr::shell
