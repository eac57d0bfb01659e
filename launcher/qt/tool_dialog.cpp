// The one factory of the tool dialogs: a QDialog from a control table, a
// group box per group, widgets named "c<id>", the option sets in button
// groups. The widgets only copy the dialog's control state in and out.
#include "launcher/commands.h"
#include "launcher/qt/launcher_window.h"
#include "launcher/tool_dialogs.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kyr::launcher {

namespace {

QString Q(const std::string &text) { return QString::fromStdString(text); }
// The object name is the only link between a control id and its widget; Make sets it, and CopyIn
// and CopyOut look it up.
QString Name(int id) { return QStringLiteral("c%1").arg(id); }

// Shows a ToolDialog, which holds the state and the command logic and has to outlive this widget.
// A user action goes through Command: the widgets are copied to the state, the dialog's command
// runs on it, and the state is copied back to the widgets.
class ToolDialogWidget : public QDialog {
 public:
  ToolDialogWidget(QWidget *owner, ToolDialog &dialog) : QDialog(owner), dialog_(dialog) {
    const DialogTable &table = *dialog.table;
    setObjectName(Q(table.name));
    auto *top = new QVBoxLayout(this);
    auto *columns = new QHBoxLayout;
    QVBoxLayout *column[2] = {new QVBoxLayout, new QVBoxLayout};
    columns->addLayout(column[0]);
    columns->addLayout(column[1]);
    auto *buttons = new QHBoxLayout;
    top->addLayout(columns, 1);
    top->addLayout(buttons);
    int rows[2] = {0, 0};
    for (const Control &c : table.controls) {
      // Controls without a group stay outside the two columns: an icon goes to the very top,
      // anything else into the bottom row in table order.
      if (c.group.empty()) {
        if (c.kind == ControlKind::kIcon) {
          auto *icon = new QLabel(Q(c.caption), this);
          icon->setObjectName(Name(c.id));
          top->insertWidget(0, icon);
        } else {
          buttons->addWidget(Make(c));
        }
        continue;
      }
      QFormLayout *form = Form(c, column, rows);
      // A group control is the box itself, which Form has just made or found, so it gets no row.
      if (c.kind == ControlKind::kGroup) continue;
      QWidget *w = Make(c);
      // These three kinds have no caption of their own and need a label beside them; the others
      // show their caption themselves.
      if (c.kind == ControlKind::kField || c.kind == ControlKind::kCombo || c.kind == ControlKind::kText)
        form->addRow(Q(c.caption), w);
      else
        form->addRow(w);
    }
    // Radio buttons in one box would otherwise all exclude each other. A button group per set
    // keeps two sets in the same box apart. Ids without a button are skipped.
    for (const std::vector<int> &set : table.option_sets) {
      auto *group = new QButtonGroup(this);
      group->setExclusive(true);
      for (int id : set)
        if (auto *b = findChild<QAbstractButton *>(Name(id))) group->addButton(b, id);
    }
    const DialogUnits du = DialogUnitsOf(*this);
    // The template's size to start with, grown when the layout needs more.
    resize(QSize(du.X(table.width), du.Y(table.height)).expandedTo(sizeHint()));
    // Comes last because it finds the widgets by name, so they have to exist, combo entries
    // included.
    CopyIn();
  }

  // Setting values from code does not fire clicked or activated, so this cannot start another
  // Command. Ids without a widget are skipped.
  void CopyIn() {
    setWindowTitle(Q(dialog_.caption));
    for (auto &[id, value] : dialog_.controls) {
      QWidget *w = findChild<QWidget *>(Name(id));
      if (!w) continue;
      w->setEnabled(value.enabled);
      w->setVisible(value.shown);
      if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(Q(value.text));
      else if (auto *t = qobject_cast<QPlainTextEdit *>(w)) t->setPlainText(Q(value.text));
      else if (auto *g = qobject_cast<QGroupBox *>(w)) g->setTitle(Q(value.text));
      else if (auto *cb = qobject_cast<QComboBox *>(w)) cb->setCurrentIndex(value.index);
      else if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isCheckable()) b->setChecked(value.tick);
    }
  }

  // Reads back only what a user can change: text, combo index and tick. Caption, group titles,
  // enabled and shown go one way, from the state to the widgets.
  void CopyOut() {
    for (auto &[id, value] : dialog_.controls) {
      QWidget *w = findChild<QWidget *>(Name(id));
      if (!w) continue;
      if (auto *e = qobject_cast<QLineEdit *>(w)) value.text = e->text().toStdString();
      else if (auto *t = qobject_cast<QPlainTextEdit *>(w)) value.text = t->toPlainText().toStdString();
      else if (auto *cb = qobject_cast<QComboBox *>(w)) value.index = cb->currentIndex();
      else if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isCheckable()) value.tick = b->isChecked();
    }
  }

  void Command(int id) {
    CopyOut();
    // No value means the dialog stays open. A value closes it and becomes the result of exec,
    // after CopyIn has shown the final state.
    const std::optional<int> end = dialog_.command(id);
    CopyIn();
    if (end) done(*end);
  }

  // Escape and the close box are the Cancel button.
  void reject() override { Command(2); }

 private:
  QFormLayout *Form(const Control &c, QVBoxLayout **column, int *rows) {
    auto it = forms_.find(c.group);
    if (it != forms_.end()) {
      // Counts the rows of the column in which the group's box was placed.
      if (c.kind != ControlKind::kGroup) ++rows[it->second.second];
      return it->second.first;
    }
    // A new group goes to the column with fewer rows, the left one on a tie, and counts as two
    // rows at once. From {0, 0} the first group goes left and gives {2, 0}; three more controls
    // make it {5, 0}, so the next group goes right.
    const int side = rows[0] <= rows[1] ? 0 : 1;
    auto *box = new QGroupBox(Q(c.group), this);
    // The box takes the id only if the group control is the first in the table to mention the
    // group; one that comes later finds the box already made.
    if (c.kind == ControlKind::kGroup) box->setObjectName(Name(c.id));
    auto *form = new QFormLayout(box);
    column[side]->addWidget(box);
    forms_[c.group] = {form, side};
    rows[side] += 2;
    return form;
  }

  // Widgets start as children of the dialog and move to their box when added to its form;
  // findChild searches all levels, so they are still found by name.
  QWidget *Make(const Control &c) {
    QWidget *w = nullptr;
    switch (c.kind) {
      case ControlKind::kField: w = new QLineEdit(this); break;
      case ControlKind::kText: w = new QPlainTextEdit(this); break;
      case ControlKind::kCheck: {
        auto *b = new QCheckBox(Q(c.caption), this);
        connect(b, &QAbstractButton::clicked, this, [this, id = c.id] { Command(id); });
        w = b;
        break;
      }
      case ControlKind::kOption: {
        auto *b = new QRadioButton(Q(c.caption), this);
        connect(b, &QAbstractButton::clicked, this, [this, id = c.id] { Command(id); });
        w = b;
        break;
      }
      case ControlKind::kCombo: {
        auto *cb = new QComboBox(this);
        for (const std::string &e : c.entries) cb->addItem(Q(e));
        // activated fires only for a choice by the user, unlike currentIndexChanged, which CopyIn
        // would set off as well.
        connect(cb, &QComboBox::activated, this, [this, id = c.id] { Command(id); });
        w = cb;
        break;
      }
      case ControlKind::kButton: {
        auto *b = new QPushButton(Q(c.caption), this);
        // With autoDefault off, Enter presses the button with id 1 and not whichever button has
        // the focus.
        b->setAutoDefault(false);
        if (c.id == 1) b->setDefault(true);
        connect(b, &QAbstractButton::clicked, this, [this, id = c.id] { Command(id); });
        w = b;
        break;
      }
      default: w = new QLabel(Q(c.caption), this); break;
    }
    // Id 0 stands for a control without state: it gets no name, so the copying never touches it.
    if (c.id) w->setObjectName(Name(c.id));
    return w;
  }

  ToolDialog &dialog_;
  // From group name to its form and its column, 0 for left and 1 for right.
  std::map<std::string, std::pair<QFormLayout *, int>> forms_;
};

}  // namespace

std::unique_ptr<QDialog> MakeToolDialog(QWidget *owner, ToolDialog &dialog) {
  auto widget = std::make_unique<ToolDialogWidget>(owner, dialog);
  // The depth combo's list is half as wide again as the box.
  if (dialog.table->name == "VEXOPLAY")
    if (auto *depth = widget->findChild<QComboBox *>(QStringLiteral("c510")))
      depth->view()->setMinimumWidth(depth->sizeHint().width() * 3 / 2);
  // The dialog has its final starting size by now, which centring over the owner's frame needs.
  // Without an owner the position is left to the window system.
  if (owner) {
    const QRect o = owner->frameGeometry();
    const LauncherPlace at = LauncherCentre(o.x(), o.y(), o.width(), o.height(), widget->width(), widget->height());
    widget->move(at.x, at.y);
  }
  return widget;
}

// Blocks until Command gets a closing value, and answers that value. The widget is destroyed on
// return, while what was entered stays in the ToolDialog. The owner may be null.
int RunToolDialog(QWidget *owner, ToolDialog &dialog) {
  std::unique_ptr<QDialog> widget = MakeToolDialog(owner, dialog);
  return widget->exec();
}

}  // namespace kyr::launcher
