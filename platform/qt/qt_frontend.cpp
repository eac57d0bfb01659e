// The Qt 6 Widgets front end: the status window, tool dialogs and message
// boxes, on the thread that owns the QApplication (made on first use when
// the host has none). Built as libkyrqt.so and loaded by kyrutil.
#include "platform/ui/frontend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <atomic>
#include <deque>
#include <mutex>

namespace kyr::ui {
namespace {

// Shows windows and message boxes and turns what the user does into WindowEvents calls. QtFrontEnd
// makes a widget, fills its Sink with the owner's events and hands back a QtWindow; widget events
// then pass through Sink::Tell, which counts the running call in busy_. Destroying a QtWindow cuts
// the Sink off and posts the widget's deletion, which Pump sends through only when busy_ is zero.
// The Driver half inspects and works the same widgets through RunOnGuiThread, finding them in
// status_ and dialog_. EnsureApp has to succeed before a widget is made.
constexpr char kIdProperty[] = "kyrId";

class QtFrontEnd;

// Counts the calls into kyrutil's handlers (and box waits) on the stack, so
// that windows are deleted only when none of theirs is running.
struct Busy {
  explicit Busy(int &depth) : depth_(depth) { ++depth_; }
  ~Busy() { --depth_; }
  int &depth_;
};

// What both kinds of window widget share: events go to their owner only
// while a Window object stands for them.
struct Sink {
  // Null until the front end fills it in, and again once the QtWindow is gone; events are then
  // dropped.
  WindowEvents *events = nullptr;
  std::atomic<bool> *shown = nullptr;
  int *busy = nullptr;

  template <class F>
  void Tell(F f) {
    if (!events) return;
    // Held during the call because the handler may destroy its own window or pump events. The
    // counter belongs to the front end, not the widget.
    Busy b(*busy);
    f(*events);
  }
  void Closing(QCloseEvent *e) {
    e->ignore();  // the owner decides whether the window goes
    Tell([](WindowEvents &w) { w.CloseAsked(); });
  }
  void StateChange(QEvent *e, QWidget *w) {
    if (e->type() != QEvent::WindowStateChange) return;
    // Old and new states are compared so that only a real change is told: going from normal to
    // maximised calls neither handler.
    const bool was = static_cast<QWindowStateChangeEvent *>(e)->oldState() & Qt::WindowMinimized;
    const bool is = w->windowState() & Qt::WindowMinimized;
    if (is && !was) Tell([](WindowEvents &x) { x.Minimised(); });
    if (was && !is) Tell([](WindowEvents &x) { x.Restored(); });
  }
  void Shown(bool on) {
    if (shown) shown->store(on);
  }
};

class StatusWidget : public QWidget {
 public:
  explicit StatusWidget(const StatusSpec &asked) : second_line_(QString::fromStdString(asked.second_line)) {
    setObjectName(QString::fromStdString(asked.class_name));
    // CustomizeWindowHint makes Qt take the hints as listed, so there is no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromStdString(asked.title));
    setAttribute(Qt::WA_OpaquePaintEvent);  // the paint covers everything
    // 32 caption buttons wide, 7 captions high, centred.
    const int caption = std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const int w = 32 * caption, h = 7 * caption;
    setFixedSize(w, h);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(w / 2, h / 2));
    }
    button_ = new QPushButton(QStringLiteral("&Cancel"), this);
    button_->setDefault(true);
    // Starts at 7/16 of the width and is 1/8 wide, so its middle is at 1/2. With a 24-pixel
    // caption the window is 768 x 168 and the button covers y 64 to 97, between the two lines of
    // text.
    button_->setGeometry(w * 7 / 16, h * 8 / 21, w / 8, h / 5);
  }
  QPushButton *Button() const { return button_; }
  void SetText(const QString &text) {
    text_ = text;
    // Only asks for a repaint; the new text appears when events are next processed.
    update();
  }
  const QString &Text() const { return text_; }
  const QString &SecondLine() const { return second_line_; }
  // Filled in by the front end after construction. QtWindow keeps a pointer to it, which is good
  // as long as the widget lives.
  Sink sink;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    // WA_OpaquePaintEvent stops Qt from clearing the background, so this fill has to cover the
    // whole area.
    p.fillRect(rect(), QColor(0xC0, 0xC0, 0xC0));
    p.setPen(Qt::black);
    const QFontMetrics fm(font());
    const auto centred = [&](const QString &s, int baseline) {
      // drawText takes the left end of the baseline, so half the measured width is taken off the
      // middle.
      p.drawText(width() / 2 - fm.horizontalAdvance(s) / 2, baseline, s);
    };
    centred(text_, height() * 8 / 27);
    centred(second_line_, height() * 11 / 12);
  }
  void closeEvent(QCloseEvent *e) override { sink.Closing(e); }
  void changeEvent(QEvent *e) override {
    sink.StateChange(e, this);
    QWidget::changeEvent(e);
  }
  void showEvent(QShowEvent *) override { sink.Shown(true); }
  void hideEvent(QHideEvent *) override { sink.Shown(false); }

 private:
  QString text_, second_line_;
  QPushButton *button_;
};

class DialogWidget : public QDialog {
 public:
  DialogWidget() = default;
  Sink sink;

 protected:
  void closeEvent(QCloseEvent *e) override { sink.Closing(e); }
  // Escape is the Cancel button, as in a dialog box.
  void reject() override {
    // QDialog::reject is not called, so the dialog stays open until its owner acts on the command.
    sink.Tell([](WindowEvents &w) { w.Command(kCancelId); });
  }
  void changeEvent(QEvent *e) override {
    sink.StateChange(e, this);
    QDialog::changeEvent(e);
  }
  void showEvent(QShowEvent *) override { sink.Shown(true); }
  void hideEvent(QHideEvent *) override { sink.Shown(false); }
};

QAbstractButton *ButtonWithId(QWidget *w, int id) {
  for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
    const QVariant v = b->property(kIdProperty);
    // A button without the property would read as 0, so validity is tested before the number.
    if (v.isValid() && v.toInt() == id) return b;
  }
  return nullptr;
}

class QtWindow : public Window {
 public:
  // Enters the widget in the front end's slot, where the driver finds it.
  QtWindow(QWidget *widget, Sink *sink, QPushButton *status_button, QWidget **slot)
      : widget_(widget), sink_(sink), status_button_(status_button), slot_(slot) {
    *slot_ = widget_;
    // A child of the widget, so it is deleted with it. The handler uses this QtWindow, which may
    // go earlier, so the destructor has to stop the timer.
    timer_ = new QTimer(widget_);
    QObject::connect(timer_, &QTimer::timeout, widget_, [this] {
      sink_->Tell([](WindowEvents &w) { w.Timer(); });
    });
  }
  // The order matters: events is cleared first so that hiding tells the owner nothing, and the
  // timer is stopped before this object goes.
  ~QtWindow() override {
    // Deleted later: this may run inside one of the window's own handlers.
    sink_->events = nullptr;
    timer_->stop();
    widget_->hide();
    // A widget that was never shown gets no hide event, so the flag is cleared here as well.
    sink_->Shown(false);
    // A newer window may have taken the slot; then it is left alone.
    if (*slot_ == widget_) *slot_ = nullptr;
    widget_->deleteLater();
  }
  void SetTitle(const std::string &title) override { widget_->setWindowTitle(QString::fromStdString(title)); }
  std::string Title() const override { return widget_->windowTitle().toStdString(); }
  void SetText(const std::string &text) override {
    if (auto *s = dynamic_cast<StatusWidget *>(widget_)) s->SetText(QString::fromStdString(text));
  }
  void Show(ShowAs how) override {
    switch (how) {
      // Leaves the widget as it is; one already on screen is not hidden.
      case ShowAs::kHidden: break;
      case ShowAs::kNormal: widget_->show(); break;
      case ShowAs::kMinimised: widget_->showMinimized(); break;
      case ShowAs::kMaximised: widget_->showMaximized(); break;
    }
  }
  bool Visible() const override { return widget_->isVisible(); }
  bool Minimised() const override { return widget_->isMinimized(); }
  void Activate() override {
    if (!widget_->isVisible()) return;
    widget_->raise();
    widget_->activateWindow();
    if (QAbstractButton *b = DefaultButton()) b->setFocus();
    widget_->update();
  }
  void SetButtonLabel(int id, const std::string &label) override {
    // The status button carries no kyrId, so the search by id would miss it.
    QAbstractButton *b = id == kCancelId && status_button_ ? status_button_ : ButtonWithId(widget_, id);
    if (b) b->setText(QString::fromStdString(label));
  }
  bool StartTimer(unsigned milliseconds) override {
    // QTimer takes an int, so longer waits are cut to its largest value. Starting a running timer
    // begins the wait again.
    timer_->start(static_cast<int>(std::min(milliseconds, 0x7fffffffu)));
    return true;
  }
  // Has to be a QWidget * when it becomes void *, because QtFrontEnd::Show casts it back to
  // exactly that type.
  void *Handle() override { return widget_; }

 private:
  // The status window's button, else the first default push button, else
  // the first button.
  QAbstractButton *DefaultButton() const {
    if (status_button_) return status_button_;
    const auto buttons = widget_->findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
      if (b->isDefault()) return b;
    }
    return buttons.isEmpty() ? nullptr : buttons.first();
  }
  QWidget *widget_;
  Sink *sink_;
  QPushButton *status_button_;
  QWidget **slot_;
  QTimer *timer_;
};

QMessageBox::StandardButton StandardFor(Answer a) {
  switch (a) {
    case Answer::kOk: return QMessageBox::Ok;
    case Answer::kYes: return QMessageBox::Yes;
    case Answer::kNo: return QMessageBox::No;
    case Answer::kCancel: return QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

// The box as the user sees it, read back from the widget.
Box Seen(const QMessageBox &m) {
  Box box;
  box.text = m.text().toStdString();
  box.caption = m.windowTitle().toStdString();
  box.icon = m.icon() == QMessageBox::Critical   ? Icon::kError
             : m.icon() == QMessageBox::Question ? Icon::kQuestion
                                                 : Icon::kInformation;
  // Yes and Cancel tell the four sets apart: both, Yes alone, Cancel alone or neither.
  const auto b = m.standardButtons();
  box.buttons = b & QMessageBox::Yes ? (b & QMessageBox::Cancel ? Buttons::kYesNoCancel : Buttons::kYesNo)
                                     : (b & QMessageBox::Cancel ? Buttons::kOkCancel : Buttons::kOk);
  // One past the last button stands for no default found; the loop replaces it on a match.
  box.default_button = ButtonCount(box.buttons);
  for (int i = 0; i < ButtonCount(box.buttons); ++i) {
    if (m.defaultButton() == m.button(StandardFor(ButtonAnswer(box.buttons, i)))) box.default_button = i;
  }
  return box;
}

class QtFrontEnd : public FrontEnd, public Driver {
 public:
  Answer Show(const Box &box) override {
    // Without a widget application no box can be shown, so the caller gets the default answer at
    // once.
    if (!EnsureApp()) return DefaultAnswer(box);
    // Without an owner of ours the box goes above whatever dialog is open.
    QWidget *owner = box.owner ? static_cast<QWidget *>(box.owner->Handle()) : QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    const QMessageBox::Icon icon = box.icon == Icon::kError      ? QMessageBox::Critical
                                   : box.icon == Icon::kQuestion ? QMessageBox::Question
                                                                 : QMessageBox::Information;
    QMessageBox::StandardButtons buttons;
    for (int i = 0; i < ButtonCount(box.buttons); ++i) buttons |= StandardFor(ButtonAnswer(box.buttons, i));
    QMessageBox m(icon, QString::fromStdString(box.caption), QString::fromStdString(box.text), buttons, owner);
    m.setDefaultButton(StandardFor(DefaultAnswer(box)));
    // Queued so that it runs inside exec(), when the box is up. It is tied to m and cannot fire
    // after the box is gone.
    if (scripting_.load()) QTimer::singleShot(0, &m, [this, &m] { AnswerFromScript(m); });
    // exec() runs a nested event loop; the count keeps a Pump inside it from deleting windows
    // still in use.
    Busy b(busy_);
    m.exec();
    QAbstractButton *clicked = m.clickedButton();
    // NoButton falls to the default case, so a box that ends without a clicked button answers
    // Cancel.
    switch (clicked ? m.standardButton(clicked) : QMessageBox::NoButton) {
      case QMessageBox::Ok: return Answer::kOk;
      case QMessageBox::Yes: return Answer::kYes;
      case QMessageBox::No: return Answer::kNo;
      default: return Answer::kCancel;
    }
  }

  std::unique_ptr<Window> OpenStatus(const StatusSpec &asked, WindowEvents *events) override {
    if (!EnsureApp()) return nullptr;
    auto *w = new StatusWidget(asked);
    // Set before the window is handed out, so the first show event finds its flag.
    w->sink = Sink{events, &status_shown_, &busy_};
    QObject::connect(w->Button(), &QPushButton::clicked, w, [w] {
      w->sink.Tell([](WindowEvents &e) { e.Command(kCancelId); });
    });
    return std::make_unique<QtWindow>(w, &w->sink, w->Button(), &status_);
  }

  std::unique_ptr<Window> OpenDialog(const DialogSpec &asked, WindowEvents *events) override {
    if (!EnsureApp() || !asked.make) return nullptr;
    auto *d = new DialogWidget;
    d->setObjectName(QStringLiteral("KYRClass"));
    d->setWindowTitle(QString::fromStdString(asked.title));
    // Passed as QDialog *, the type MakeTestForm casts its pointer back to. The sink is still
    // empty, so nothing done while the form is built reaches the owner.
    if (!asked.make(static_cast<QDialog *>(d))) {
      delete d;
      return nullptr;
    }
    d->sink = Sink{events, &dialog_shown_, &busy_};
    // Connects the buttons that exist when make returns and have a kyrId; one added later would
    // send no command.
    for (QAbstractButton *b : d->findChildren<QAbstractButton *>()) {
      const QVariant v = b->property(kIdProperty);
      if (!v.isValid()) continue;
      const int id = v.toInt();
      QObject::connect(b, &QAbstractButton::clicked, d, [d, id] {
        d->sink.Tell([id](WindowEvents &e) { e.Command(id); });
      });
    }
    return std::make_unique<QtWindow>(d, &d->sink, nullptr, &dialog_);
  }

  void Pump(bool wait) override {
    if (!EnsureApp()) return;
    // With wait set this blocks until an event comes. Deletions are sent separately below because
    // processEvents, called without a running event loop, leaves them; a Pump inside a handler
    // sees busy_ above zero and leaves them to a later call.
    QCoreApplication::processEvents(wait ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                                         : QEventLoop::AllEvents);
    // Windows destroyed in their own handlers go once those have returned.
    if (busy_ == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void Post(std::function<void()> fn) override {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
      fn();  // no GUI thread yet: nothing to hand over to
      return;
    }
    // Queued even when called on the GUI thread, so fn runs when events are next processed, not
    // before Post returns.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  }

  bool OnGuiThread() const override {
    QCoreApplication *app = QCoreApplication::instance();
    // Before there is an application any thread passes; the one that makes it becomes the GUI
    // thread.
    return !app || QThread::currentThread() == app->thread();
  }

  Driver *TestDriver() override {
    CatchWarnings();
    return this;
  }

  // The driver.
  State Look(Target target) override {
    State s;
    // Fills s by reference, so this relies on RunOnGuiThread returning only after the function has
    // run.
    RunOnGuiThread(*this, [&] {
      QWidget *w = target == Target::kStatus ? status_ : dialog_;
      if (!w) return;
      s.exists = true;
      s.visible = w->isVisible();
      s.title = w->windowTitle().toStdString();
      if (auto *st = dynamic_cast<StatusWidget *>(w)) {
        s.text = st->Text().toStdString();
        s.second_line = st->SecondLine().toStdString();
        s.cancel_label = st->Button()->text().toStdString();
      } else if (QAbstractButton *b = ButtonWithId(w, kCancelId)) {
        s.cancel_label = b->text().toStdString();
      }
    });
    return s;
  }
  bool ShownNow(Target target) override {
    // Reads an atomic flag without visiting the GUI thread, so it answers even while that thread
    // is busy.
    return (target == Target::kStatus ? status_shown_ : dialog_shown_).load();
  }
  void Press(Target target, int id) override {
    RunOnGuiThread(*this, [&] {
      QWidget *w = target == Target::kStatus ? status_ : dialog_;
      if (!w) return;
      auto *st = dynamic_cast<StatusWidget *>(w);
      // The status window has a single button, so id is not looked at for it.
      if (QAbstractButton *b = st ? st->Button() : ButtonWithId(w, id)) b->click();
    });
  }
  void Close(Target target) override {
    RunOnGuiThread(*this, [&] {
      // Goes through closeEvent as a user's click would: the owner is asked and the window stays
      // until it decides.
      if (QWidget *w = target == Target::kStatus ? status_ : dialog_) w->close();
    });
  }
  void Minimise(Target target) override {
    RunOnGuiThread(*this, [&] {
      if (QWidget *w = target == Target::kStatus ? status_ : dialog_) w->showMinimized();
    });
  }
  void Restore(Target target) override {
    RunOnGuiThread(*this, [&] {
      if (QWidget *w = target == Target::kStatus ? status_ : dialog_) w->showNormal();
    });
  }
  void Script(std::vector<Answer> answers) override {
    EnsureApp();  // the caller's thread becomes the GUI thread, not a helper's
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
    boxes_.clear();
    // Set after both lists are ready, so a box that sees the flag finds the new answers.
    scripting_.store(true);
  }
  // The recorded boxes are kept, so Boxes() still returns them afterwards.
  void StopScript() override { scripting_.store(false); }
  std::vector<Box> Boxes() override {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  std::vector<std::string> Warnings() override {
    std::lock_guard lock(WarningMutex());
    std::vector<std::string> w;
    // Swapping hands the list over and leaves it empty, so a warning is returned once.
    w.swap(WarningList());
    return w;
  }
  bool MakeTestForm(void *dialog) override {
    auto *d = static_cast<QDialog *>(dialog);
    if (!d) return false;
    int x = 10;
    for (auto [id, label] : {std::pair{kCancelId, "&Cancel"}, {600, "&Defaults"}, {620, "Ba&tch"}}) {
      auto *b = new QPushButton(QString::fromUtf8(label), d);
      b->setProperty(kIdProperty, id);
      b->setGeometry(x, 10, 80, 28);
      if (id == kCancelId) b->setDefault(true);
      // A width of 80 and a gap of 10: the buttons start at 10, 100 and 190, x ends at 280 and the
      // form is 290 wide.
      x += 90;
    }
    d->resize(x + 10, 48);
    return true;
  }
  bool SavePicture(Target target, const std::string &path) override {
    bool saved = false;
    RunOnGuiThread(*this, [&] {
      if (QWidget *w = target == Target::kStatus ? status_ : dialog_) {
        QCoreApplication::processEvents();
        saved = w->grab().save(QString::fromStdString(path), "PNG");
      }
    });
    return saved;
  }

 private:
  bool EnsureApp() {
    // Keeps two threads from each making an application.
    std::lock_guard lock(app_mutex_);
    if (!QCoreApplication::instance()) {
      // QApplication keeps references to argc and argv, so they have to live as long as it does.
      static int argc = 1;
      static char name[] = "kyrutil";
      static char *argv[] = {name, nullptr};
      new QApplication(argc, argv);  // kept for the process's life
    }
    // A host with only a QCoreApplication cannot show widgets; the cast then gives null and the
    // answer is false.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
  }

  // The scripted answerer: clicks the next scripted answer's button (the
  // default button when the script is used up or the box lacks it).
  void AnswerFromScript(QMessageBox &m) {
    Answer a;
    {
      // Held for the two lists only and released before the click, which can set off other
      // handlers.
      std::lock_guard lock(mutex_);
      const Box seen = Seen(m);
      boxes_.push_back(seen);
      a = DefaultAnswer(seen);
      if (!answers_.empty()) {
        // One answer is used up for the box even if it has no such button, so later answers keep
        // their places.
        a = answers_.front();
        answers_.pop_front();
      }
    }
    QAbstractButton *b = m.button(StandardFor(a));
    if (!b) b = m.defaultButton();
    if (b) b->click();
  }

  // Static because Qt calls OnMessage as a plain function, with no front end to hand, and possibly
  // from several threads.
  static std::mutex &WarningMutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &WarningList() {
    static std::vector<std::string> list;
    return list;
  }
  // Warnings from the offscreen platform plugin itself are not ours.
  static bool PluginsOwn(const QMessageLogContext &context, const QString &text) {
    const QString category = QString::fromUtf8(context.category ? context.category : "");
    return category.startsWith(QStringLiteral("qt.qpa")) ||
           text.startsWith(QStringLiteral("This plugin does not support"));
  }
  static void OnMessage(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtDebugMsg || type == QtInfoMsg || PluginsOwn(context, text)) return;
    std::lock_guard lock(WarningMutex());
    WarningList().push_back(text.toStdString());
  }
  void CatchWarnings() {
    static std::once_flag once;
    std::call_once(once, [] { qInstallMessageHandler(OnMessage); });
  }

  std::mutex app_mutex_;
  // A plain int without a lock, so it has to be used on the GUI thread only.
  int busy_ = 0;
  // These two point at the window last opened of each kind. They own nothing: QtWindow sets and
  // clears them.
  QWidget *status_ = nullptr;
  QWidget *dialog_ = nullptr;
  std::atomic<bool> status_shown_{false}, dialog_shown_{false};
  std::atomic<bool> scripting_{false};
  // Guards answers_ and boxes_, which the scripting thread and the GUI thread share.
  std::mutex mutex_;
  std::deque<kyr::ui::Answer> answers_;
  std::vector<Box> boxes_;
};

}  // namespace
}  // namespace kyr::ui

// C linkage gives the function a plain name that can be looked up in the loaded library. The
// object is made on the first call and never deleted, so callers share it and must not delete it.
extern "C" __attribute__((visibility("default"))) kyr::ui::FrontEnd *kyr_qt_front_end() {
  static kyr::ui::QtFrontEnd *const front_end = new kyr::ui::QtFrontEnd;
  return front_end;
}
