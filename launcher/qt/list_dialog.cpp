// The list-file editor "List file editor" over the model of list_file.h.
#include "launcher/list_file.h"
#include "launcher/names.h"
#include "launcher/pages.h"
#include "launcher/qt/launcher_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace kyr::launcher {

namespace {

QString Q(const std::string &text) { return QString::fromStdString(text); }

// Shows and edits a ListFileModel. The model holds the data; the list rows and the three fields
// are only views of it. Structural changes go to the model and then through Refill, while typing
// goes through ListFileUpdateEntry, which changes one entry and its row. Row n of the list has to
// match entry n of the model.
class ListFileDialog : public QDialog {
 public:
  ListFileDialog(QWidget *owner, LauncherState &state, const std::string &selection)
      : QDialog(owner), state_(state) {
    setObjectName(QStringLiteral("LISTFILE"));
    setWindowTitle(QString::fromUtf8(kListEditorCaption));
    const DialogUnits du = DialogUnitsOf(*this);
    auto place = [&du](QWidget *w, int x, int y, int width, int height) {
      w->setGeometry(du.X(x), du.Y(y), du.X(width), du.Y(height));
    };
    place(new QGroupBox(QStringLiteral(" List &file contents: "), this), 4, 2, 240, 120);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("c300"));
    place(list_, 10, 14, 228, 102);
    // Both patterns also match an empty text, so a field may be cleared. The first allows a
    // leading minus, the second only digits. Validators limit what is typed; setText from the
    // model is not checked.
    const auto *whole = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), this);
    const auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    struct Field {
      int id;
      const char *label;
      const QValidator *validator;
      int x;
    };
    const Field fields[] = {{500, "S&tart frame/ms:", whole, 4}, {501, "&End:", whole, 92},
                            {502, "T&imes to loop:", digits, 160}};
    for (size_t i = 0; i < 3; ++i) {
      auto *label = new QLabel(QString::fromUtf8(fields[i].label), this);
      auto *edit = new QLineEdit(this);
      edit->setObjectName(QStringLiteral("c%1").arg(fields[i].id));
      edit->setValidator(fields[i].validator);
      label->setBuddy(edit);
      place(label, fields[i].x, 128, 56, 8);
      place(edit, fields[i].x, 138, 50, 12);
      // textChanged also fires when the code sets the text, not only when the user types, which is
      // why the handler looks at updating_.
      connect(edit, &QLineEdit::textChanged, this, [this] { ListFileUpdateEntry(); });
      fields_[i] = edit;
    }
    struct Button {
      int id;
      const char *text;
      int x, y;
    };
    const Button buttons[] = {{1, "&Close", 4, 164},       {600, "&Save As...", 52, 164}, {601, "&Help", 100, 164},
                              {602, "&Add...", 4, 152},    {603, "&Remove", 52, 152},     {604, "Du&plicate", 100, 152},
                              {605, "Move &up", 148, 152}, {606, "Move &down", 196, 152}};
    for (const Button &b : buttons) {
      auto *button = new QPushButton(QString::fromUtf8(b.text), this);
      button->setObjectName(QStringLiteral("c%1").arg(b.id));
      button->setAutoDefault(false);
      place(button, b.x, b.y, 46, 12);
      const int id = b.id;
      connect(button, &QPushButton::clicked, this, [this, id] { ListFileDlgProc(id); });
    }
    setFixedSize(du.X(248), du.Y(185));
    // Connected before the first Refill, so moving the selection brings the fields along from then
    // on.
    connect(list_, &QListWidget::currentRowChanged, this, [this] { ListFileShowSwitches(); });
    ListFileLoad(model_, state_, selection);
    // An empty selection keeps the template's caption.
    if (!LauncherTrim(selection).empty()) setWindowTitle(Q(ListFileCaption(model_)));
    Refill(0);
    // Needs the fixed size set above, since rect() is used to put the middle of the dialog on the
    // middle of the owner.
    if (owner) move(owner->geometry().center() - rect().center());
  }

 protected:
  // Escape, the Close button and the close box all end up here, so ListFileMayClose is asked in
  // each case and can keep the dialog open.
  void reject() override {
    if (ListFileMayClose(model_, state_)) QDialog::reject();
  }
  void closeEvent(QCloseEvent *e) override {
    // The event is refused first and the decision left to reject, which hides the dialog itself if
    // closing is allowed.
    e->ignore();
    reject();
  }

 private:
  // The dialog's commands.
  void ListFileDlgProc(int id) {
    // The row is -1 when nothing is selected. Only the save command leaves the switch by break and
    // so refreshes the caption; the others return straight away.
    const int row = list_->currentRow();
    switch (id) {
      case 1: reject(); return;
      case 600:
        // Nothing is written unless a name has been chosen.
        if (ListFileChooseName(model_, state_)) ListFileSaveOrTell(model_, state_);
        break;
      case 601: LauncherHelpTopic(state_, "listfile"); return;
      // The selection stays on the row it was on, or goes to the first row if there was none.
      case 602: ListFileAdd(model_, state_); Refill(row < 0 ? 0 : row); return;
      case 603: Refill(ListFileRemove(model_, row)); return;
      case 604: Refill(ListFileDuplicate(model_, row)); return;
      case 605: Refill(ListFileMoveUp(model_, row)); return;
      case 606: Refill(ListFileMoveDown(model_, row)); return;
      default: return;
    }
    setWindowTitle(Q(ListFileCaption(model_)));
  }

  // The list shown again from the model, with a row selected.
  void Refill(int row) {
    // clear and setCurrentRow fire currentRowChanged, which enters ListFileShowSwitches while this
    // is still running. The guard is a counter and not a flag so that the inner call's decrement
    // does not lift it too early.
    ++updating_;
    list_->clear();
    for (const ListEntry &entry : model_.entries) list_->addItem(Q(ListFileEntryText(entry)));
    // The row is forced into range: with three entries, 5 selects row 2 and -1 selects row 0. An
    // empty model leaves nothing selected, and the call at the end then blanks the fields.
    if (!model_.entries.empty()) list_->setCurrentRow(std::clamp(row, 0, static_cast<int>(model_.entries.size()) - 1));
    --updating_;
    ListFileShowSwitches();
  }

  void ListFileShowSwitches() {
    ++updating_;
    const int row = list_->currentRow();
    // The row is checked against the model as well, because this can run in the middle of a
    // refill. Without an entry the three fields are emptied.
    const ListEntry *entry = row >= 0 && row < static_cast<int>(model_.entries.size()) ? &model_.entries[row] : nullptr;
    const std::string *values[] = {entry ? &entry->start : nullptr, entry ? &entry->end : nullptr,
                                   entry ? &entry->loop : nullptr};
    // Without the guard, setting the first field would write the new start together with the
    // previous row's end and loop into the newly selected entry.
    for (size_t i = 0; i < 3; ++i) fields_[i]->setText(values[i] ? Q(*values[i]) : QString());
    --updating_;
  }

  void ListFileUpdateEntry() {
    const int row = list_->currentRow();
    if (updating_ > 0 || row < 0) return;
    // The launcher:: prefix is needed, as this method's own name hides the free function. All
    // three fields are passed, whichever one was edited.
    launcher::ListFileUpdateEntry(model_, row, fields_[0]->text().toStdString(), fields_[1]->text().toStdString(),
                                  fields_[2]->text().toStdString());
    ++updating_;
    // Only this row's text is renewed; a full Refill at each keystroke would rebuild the list and
    // set the fields again while the user types.
    list_->item(row)->setText(Q(ListFileEntryText(model_.entries[row])));
    --updating_;
  }

  LauncherState &state_;
  ListFileModel model_;
  QListWidget *list_ = nullptr;
  QLineEdit *fields_[3] = {};
  int updating_ = 0;
};

}  // namespace

void ListFileShow(QWidget *owner, LauncherState &state, const std::string &selection) {
  // The model lives in the dialog, so edits that were not saved are gone when this returns.
  ListFileDialog dialog(owner, state, selection);
  dialog.exec();
}

}  // namespace kyr::launcher
