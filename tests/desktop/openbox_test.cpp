// The program's windows under a real window manager: openbox on a private Xvfb, both started by
// run_under_openbox.sh. Every place checked here is read from the X server (xwininfo, xdotool),
// never from Qt: when Qt has a window's origin wrong, its own numbers still agree with each
// other, and only the screen shows that a list or a menu opened somewhere else.
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

#include "app/chrome.h"
#include "app/filter_settings_window.h"
#include "app/main_window.h"
#include "app/tutorial_window.h"
#include "results/result_list.h"
#include "view/view.h"

using namespace quelvane;

namespace {

// Long enough for a machine busy with other tests; a passing run never waits this long.
constexpr int kWaitMs = 10000;

// The row menu opens this far right of and below the cursor.
const QPoint kMenuOffset(3, 3);

QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(kWaitMs)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

void Xdo(const QStringList& arguments) {
  Run(QStringLiteral("xdotool"), arguments);
}

// A number after `label` at the start of a line of a tool's output; `fallback` when none is.
int Field(const QString& text, const QString& label, int fallback = -1) {
  const QRegularExpression pattern(
      QStringLiteral("^\\s*%1\\s*(-?\\d+)").arg(QRegularExpression::escape(label)),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = pattern.match(text);
  return match.hasMatch() ? match.captured(1).toInt() : fallback;
}

// Keeps the event loop running until `done` holds; false when it did not in time.
bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(20);
  }
  return true;
}

// The X window of a top-level widget. Asked of its QWindow: the widget keeps the id of the
// first native window it had, and a tooltip, for one, gets a new one when it shows again.
WId XId(QWidget* window) {
  window->winId();  // makes the native window when there is none yet
  return window->windowHandle()->winId();
}

// Where the X server has a window's client area, in root coordinates; a null rectangle while
// the window is not mapped.
QRect XPlace(WId id) {
  const QString info =
      Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
  if (!info.contains(QStringLiteral("Map State: IsViewable"))) return {};
  return QRect(Field(info, QStringLiteral("Absolute upper-left X:")),
               Field(info, QStringLiteral("Absolute upper-left Y:")),
               Field(info, QStringLiteral("Width:")), Field(info, QStringLiteral("Height:")));
}

// Waits until the top-level widget is mapped on the screen and returns its X place (null when it
// never was).
QRect Shown(QWidget* window) {
  const QPointer<QWidget> alive(window);
  QRect place;
  WaitUntil([&] {
    if (!alive || !alive->isVisible()) return false;
    place = XPlace(XId(alive));
    return !place.isNull();
  });
  return place;
}

bool Unmapped(QWidget* window) {
  const WId id = XId(window);
  return WaitUntil([id] { return XPlace(id).isNull(); });
}

// The work area the window manager offers (the whole screen here: there is no panel).
QRect WorkArea() {
  const QString text =
      Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"))
          .match(text);
  if (!m.hasMatch()) return {};
  return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
               m.captured(4).toInt());
}

QPoint MouseAt() {
  const QString text = Run(QStringLiteral("xdotool"),
                           {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
  return QPoint(Field(text, QStringLiteral("X=")), Field(text, QStringLiteral("Y=")));
}

void MoveMouse(QPoint to) {
  Xdo({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

QString Text(const QRect& r) {
  return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

QString Text(const QPoint& p) {
  return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

// Centred within a pixel: the two ways of halving an odd size may differ by one.
bool CentredOver(const QRect& inner, const QRect& outer) {
  return qAbs(2 * inner.x() + inner.width() - 2 * outer.x() - outer.width()) <= 2 &&
         qAbs(2 * inner.y() + inner.height() - 2 * outer.y() - outer.height()) <= 2;
}

// Where a control of a top-level window stands on the screen, by the window's X place.
QRect OnScreen(const QRect& window, QWidget* top, QWidget* control) {
  return QRect(window.topLeft() + control->mapTo(top, QPoint(0, 0)), control->size());
}

// Notes that a widget got a left press from the window system.
class PressWatcher : public QObject {
 public:
  explicit PressWatcher(QWidget* surface) { surface->installEventFilter(this); }
  bool pressed = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      pressed = true;
    }
    return false;
  }
};

}  // namespace

class OpenboxTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir m_cwd;
  QString m_old_cwd;
  MainWindow* m_window = nullptr;

  QWidget* Control(QWidget* window, const char* name) {
    return window->findChild<QWidget*>(QString::fromUtf8(name));
  }

  // Clicks `opener` in the main window with the real mouse, as a user does, then runs `check`
  // once a window `found` returns shows, and closes it. A timer looks for the window, so the
  // check runs inside the exec() of a modal window as well.
  void ClickAndCheck(const char* opener, const std::function<QWidget*()>& found,
                     const std::function<void(QWidget*)>& check) {
    QWidget* control = Control(m_window, opener);
    QVERIFY(control);
    const QRect main = Shown(m_window);
    bool done = false;
    QPointer<QWidget> opened;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
      QWidget* window = found();
      if (!window || !window->isVisible()) return;
      poll.stop();
      opened = window;
      check(window);
      if (opened && opened->isVisible()) opened->close();
      done = true;
    });
    poll.start();
    MoveMouse(OnScreen(main, m_window, control).center());
    Xdo({QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY2(WaitUntil([&] { return done; }), "no window opened");
    QVERIFY(!QApplication::activeModalWidget());
    // Closed is gone: each of these windows is deleted when it closes. The next opening then
    // makes a new window rather than bringing this one back.
    QVERIFY(WaitUntil([&] { return opened.isNull(); }));
  }

  void WithSettingsWindow(bool modal, const std::function<void(QWidget*)>& check) {
    // The picture opens the window modeless, its caption modal.
    ClickAndCheck(
        modal ? "透明标签1" : "图片框4",
        [this] { return m_window->findChild<FilterSettingsWindow*>(); }, check);
  }

  // Each drop-down list of the settings window opens right at its box, a tooltip at the
  // cursor, and the window stands over the main window.
  void CheckSettingsWindow(QWidget* settings) {
    CheckListsOpenAtTheirBoxes(settings);
    if (QTest::currentTestFailed()) return;
    CheckTooltipAtCursor(settings, Control(settings, "图片框2"));
    if (QTest::currentTestFailed()) return;
    const QRect main = XPlace(XId(m_window));
    const QRect place = Shown(settings);
    QVERIFY2(CentredOver(place, main),
             qPrintable(Text(place) + QStringLiteral(" over the main window at ") + Text(main)));
    QVERIFY(WorkArea().contains(place));
  }

  // The settings window has five drop-down lists, the main window two (the keep rule and the
  // removal mode).
  void CheckListsOpenAtTheirBoxes(QWidget* window, int expected = 5) {
    const QRect place = Shown(window);
    QVERIFY2(!place.isNull(), qPrintable(window->objectName() + QStringLiteral(" did not show")));
    const QList<QComboBox*> boxes = window->findChildren<QComboBox*>();
    QCOMPARE(boxes.size(), expected);
    for (QComboBox* box : boxes) {
      box->setEnabled(true);  // the size boxes wait for their switch; their lists open alike
      const QRect at = OnScreen(place, window, box);
      box->showPopup();
      QWidget* list = box->view()->window();
      const QRect shown = Shown(list);
      box->hidePopup();
      QVERIFY2(Unmapped(list), qPrintable(box->objectName()));
      const QString where = QStringLiteral("%1: the list at %2, the box at %3")
                                .arg(box->objectName(), Text(shown), Text(at));
      QVERIFY2(!shown.isNull(), qPrintable(where));
      const bool below = qAbs(shown.top() - (at.y() + at.height())) <= 2;
      const bool above = qAbs(shown.y() + shown.height() - at.y()) <= 2;
      // A list that cannot be typed into opens over its box, its current item on the box.
      const bool over = !box->isEditable() && shown.contains(at.center());
      QVERIFY2(qAbs(shown.left() - at.left()) <= 2 && (below || above || over),
               qPrintable(where));
      QVERIFY2(shown.width() >= at.width() - 2, qPrintable(where));
    }
  }

  // Hovers `control` with the real pointer; its tooltip opens just below and right of it.
  void CheckTooltipAtCursor(QWidget* window, QWidget* control) {
    QVERIFY(control && !control->toolTip().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kWaitMs);  // tooltips need the focus
    const QRect place = Shown(window);
    const QPoint at = OnScreen(place, window, control).center();
    MoveMouse(at - QPoint(2, 2));  // a move inside the control, not just an arrival
    MoveMouse(at);
    QPointer<QWidget> tip;  // Qt deletes a tooltip once it has hidden it
    QVERIFY2(WaitUntil([&] {
               for (QWidget* w : QApplication::topLevelWidgets()) {
                 if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
               }
               return !tip.isNull();
             }),
             "no tooltip");
    const QRect shown = Shown(tip);
    const QPoint mouse = MouseAt();
    const QPoint off = shown.topLeft() - mouse;
    QVERIFY2(
        !shown.isNull() && off.x() >= 0 && off.x() <= 12 && off.y() >= 0 && off.y() <= 32,
        qPrintable(QStringLiteral("tooltip at %1, mouse at %2").arg(Text(shown), Text(mouse))));
    MoveMouse(WorkArea().bottomRight() - QPoint(5, 5));
    QTRY_VERIFY_WITH_TIMEOUT(!tip || !tip->isVisible(), kWaitMs);
  }

  // Drags the surface `name` of `window` with the left button from `local` by `by`, as a hand
  // does: press, several moves, release. The window follows the mouse by the same distance.
  void CheckDrag(QWidget* window, const char* name, QPoint local, QPoint by) {
    QWidget* surface = Control(window, name);
    QVERIFY(surface);
    QCOMPARE(window->childAt(surface->mapTo(window, local)), surface);
    const QRect before = Shown(window);
    QVERIFY(!before.isNull());
    const QPoint from = before.topLeft() + surface->mapTo(window, local);
    PressWatcher press(surface);
    MoveMouse(from);
    Xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
    const bool pressed = WaitUntil([&] { return press.pressed; });
    QTest::qWait(100);  // the window manager takes the move over
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
      MoveMouse(from + by * i / kSteps);
      QTest::qWait(20);
    }
    const QPoint expected = before.topLeft() + by;
    QPoint reached;
    WaitUntil([&] {
      reached = XPlace(XId(window)).topLeft();
      return reached == expected;
    });
    Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    QVERIFY2(pressed, "the press did not reach the surface");
    QVERIFY2(reached == expected,
             qPrintable(QStringLiteral("dragged by %1 from %2: at %3")
                            .arg(Text(by), Text(before.topLeft()), Text(reached))));
    QTest::qWait(50);
    QCOMPARE(Shown(window).topLeft(), expected);  // and it stays where it was let go
  }

  // A message box of the main window stands over it, on the screen, and a real click on its
  // button (found by the box's place on the screen) closes it.
  void CheckMessageBox(QWidget* window) {
    auto* box = qobject_cast<QMessageBox*>(window);
    QVERIFY(box);
    const QRect main = XPlace(XId(m_window));
    const QRect place = Shown(box);
    QVERIFY2(!place.isNull(), "the message box did not show");
    // The window manager frames the box, which shifts it a little.
    QVERIFY2(qAbs(place.center().x() - main.center().x()) <= 20 &&
                 qAbs(place.center().y() - main.center().y()) <= 40,
             qPrintable(Text(place) + QStringLiteral(" over ") + Text(main)));
    QVERIFY(WorkArea().contains(place));
    QAbstractButton* ok = box->buttons().value(0);
    QVERIFY(ok);
    // On a busy machine the window manager may still be giving the box its focus and its
    // final place when it first shows: the click goes where the button is once both settled.
    QTRY_VERIFY_WITH_TIMEOUT(box->isActiveWindow(), kWaitMs);
    QRect settled = place;
    WaitUntil([&] {
      QTest::qWait(50);
      const QRect now = XPlace(XId(box));
      return std::exchange(settled, now) == now;
    });
    MoveMouse(OnScreen(settled, box, ok).center());
    Xdo({QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(!box->isVisible(), kWaitMs);
    QCOMPARE(box->clickedButton(), ok);
  }

  void AddRows(int count) {
    std::vector<RowData> rows;
    for (int i = 0; i < count; ++i) {
      RowData row;
      row.cells[ColSeq] = std::to_string(i + 1);
      row.cells[ColName] = "file" + std::to_string(i) + ".txt";
      row.cells[ColPath] = "/tmp/quelvane-none/file" + std::to_string(i) + ".txt";
      row.cells[ColSize] = "1 KB";
      row.cells[ColDupState] = "无";
      rows.push_back(std::move(row));
    }
    m_window->List().AppendRows(std::move(rows));
    QCoreApplication::processEvents();
  }

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(!WorkArea().isNull(), "no window manager: run this through run_under_openbox.sh");
    QVERIFY(m_cwd.isValid());  // the window keeps its folders in the working folder
    m_old_cwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
  }
  void cleanupTestCase() { QDir::setCurrent(m_old_cwd); }

  void init() {
    m_window = new MainWindow;  // shown as the program shows it
    PlaceBeforeShowing(m_window);
    m_window->show();
    QVERIFY(!Shown(m_window).isNull());
  }
  void cleanup() {
    m_window->close();
    delete m_window;
    m_window = nullptr;
  }

  void MainWindowStandsCentredOnTheScreen() {
    const QRect place = Shown(m_window);
    const QRect area = WorkArea();
    QCOMPARE(place.size(), QSize(1146, 664));
    QVERIFY2(CentredOver(place, area),
             qPrintable(Text(place) + QStringLiteral(" in ") + Text(area)));
    CheckListsOpenAtTheirBoxes(m_window, 2);
  }

  void SettingsWindowListsOpenAtTheirBoxes_data() {
    QTest::addColumn<bool>("modal");
    QTest::newRow("modeless") << false;
    QTest::newRow("modal") << true;
  }
  void SettingsWindowListsOpenAtTheirBoxes() {
    QFETCH(bool, modal);
    // A window shown without a place of its own got a wrong origin in Qt only now and then;
    // a few openings give such a fault more chances to show. The last one checks the rest.
    constexpr int kOpenings = 4;
    for (int opening = 1; opening <= kOpenings && !QTest::currentTestFailed(); ++opening) {
      WithSettingsWindow(modal, [this, modal, opening](QWidget* settings) {
        QCOMPARE(settings->isModal(), modal);
        if (opening < kOpenings) {
          CheckListsOpenAtTheirBoxes(settings);
        } else {
          CheckSettingsWindow(settings);
        }
      });
    }
  }

  void TutorialStandsOverTheMainWindowAndMoves() {
    ClickAndCheck(
        "图片框6", [this] { return m_window->findChild<TutorialWindow*>(); },
        [this](QWidget* tutorial) {
          const QRect place = Shown(tutorial);
          const QRect main = XPlace(XId(m_window));
          QVERIFY2(CentredOver(place, main),
                   qPrintable(Text(place) + QStringLiteral(" over ") + Text(main)));
          CheckDrag(tutorial, "图片框1", QPoint(300, 24), QPoint(-70, 40));
        });
  }

  void RowMenuOpensAtTheCursor() {
    AddRows(5);
    QTableView* table = m_window->Table();
    const QRect place = Shown(m_window);
    const QPoint row = table->visualRect(table->model()->index(3, 2)).center();
    MoveMouse(place.topLeft() + table->viewport()->mapTo(m_window, row));
    Xdo({QStringLiteral("click"), QStringLiteral("3")});
    auto* menu = m_window->findChild<QMenu*>(QStringLiteral("编辑菜单"));
    QVERIFY(menu);
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kWaitMs);
    const QRect shown = Shown(menu);
    const QPoint mouse = MouseAt();
    menu->hide();
    QVERIFY(Unmapped(menu));
    QVERIFY2(shown.topLeft() == mouse + kMenuOffset,
             qPrintable(QStringLiteral("menu at %1, mouse at %2").arg(Text(shown), Text(mouse))));
    QCOMPARE(table->selectionModel()->selectedRows().value(0).row(), 3);
  }

  void DragMovesTheWindowByTheMouseDistance_data() {
    QTest::addColumn<int>("settings");  // 0: the main window; 1: settings, modeless; 2: modal
    QTest::addColumn<QPoint>("by");
    QTest::newRow("main window") << 0 << QPoint(-80, 60);
    QTest::newRow("settings window, modeless") << 1 << QPoint(90, 70);
    QTest::newRow("settings window, modal") << 2 << QPoint(-60, -50);
  }
  void DragMovesTheWindowByTheMouseDistance() {
    QFETCH(int, settings);
    QFETCH(QPoint, by);
    if (settings == 0) {
      // On the title picture, clear of the pictures drawn over it.
      CheckDrag(m_window, "图片框1", QPoint(600, 40), by);
      if (!QTest::currentTestFailed()) CheckListsOpenAtTheirBoxes(m_window, 2);
      return;
    }
    WithSettingsWindow(settings == 2, [this, by](QWidget* window) {
      CheckDrag(window, "图片框1", QPoint(300, 24), by);
      if (QTest::currentTestFailed()) return;
      // Qt follows the window to its new place: the lists open at their boxes there too.
      CheckListsOpenAtTheirBoxes(window);
    });
  }

  void MessageBoxOpensOverItsWindowAndCloses_data() {
    QTest::addColumn<bool>("clicked");
    QTest::newRow("from a click") << true;
    QTest::newRow("from a command") << false;
  }
  void MessageBoxOpensOverItsWindowAndCloses() {
    QFETCH(bool, clicked);
    auto found = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
    if (clicked) {  // "检查更新" says which version this is
      ClickAndCheck("图片框5", found, [this](QWidget* box) { CheckMessageBox(box); });
      return;
    }
    bool checked = false;
    QTimer::singleShot(0, this, [&] {
      if (WaitUntil([&] { return found() != nullptr; })) CheckMessageBox(found());
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      checked = true;
    });
    const Answer answer = m_window->ShowMessage(kMsgInfo, "当前版本：Quelvane1.0", "检查更新：");
    QVERIFY(checked);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(answer, Answer::Ok);
  }
};

QTEST_MAIN(OpenboxTest)
#include "openbox_test.moc"
