// The program's windows on a Wayland compositor: weston's headless backend, started by
// run_under_weston.sh. The compositor places every window itself, so nothing here checks a
// place; each window, drop-down list, menu and message box opens, shows and closes, and the
// program lives through it.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/chrome.h"
#include "app/cleanup_strip.h"
#include "app/filter_settings_window.h"
#include "app/main_window.h"
#include "app/tutorial_window.h"
#include "results/result_list.h"
#include "view/view.h"

using namespace quelvane;

namespace {

constexpr int kWaitMs = 10000;

// A press of `button` as the window system delivers one to `widget`.
void Press(QWidget* widget, QPoint at, Qt::MouseButton button) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(widget->mapToGlobal(at)), button,
                    button, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

void Release(QWidget* widget, QPoint at, Qt::MouseButton button) {
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(widget->mapToGlobal(at)),
                      button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

}  // namespace

class WaylandTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir m_cwd;
  QString m_old_cwd;
  MainWindow* m_window = nullptr;

  // Opens each drop-down list of the settings window and closes it again.
  void CheckLists(QWidget* settings) {
    const QList<QComboBox*> boxes = settings->findChildren<QComboBox*>();
    QCOMPARE(boxes.size(), 5);
    for (QComboBox* box : boxes) {
      box->setEnabled(true);  // the size boxes wait for their switch; their lists open alike
      box->showPopup();
      QWidget* list = box->view()->window();
      QVERIFY2(QTest::qWaitForWindowExposed(list, kWaitMs), qPrintable(box->objectName()));
      QVERIFY(box->view()->model()->rowCount() > 0);
      box->hidePopup();
      QTRY_VERIFY_WITH_TIMEOUT(!list->isVisible(), kWaitMs);
    }
  }

  // A press, a move and a release on the window's title: the compositor may or may not take
  // the move over; either way the window stays.
  void DragTitle(QWidget* window) {
    auto* title = window->findChild<QWidget*>(QStringLiteral("图片框1"));
    QVERIFY(title);
    const QPoint at(300, 24);
    Press(title, at, Qt::LeftButton);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(30, 20)),
                     QPointF(title->mapToGlobal(at + QPoint(30, 20))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    Release(title, at + QPoint(30, 20), Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY(window->isVisible());
  }

  void AddRows(int count) {
    std::vector<RowData> rows;
    for (int i = 0; i < count; ++i) {
      RowData row;
      row.cells[ColSeq] = std::to_string(i + 1);
      row.cells[ColName] = "file" + std::to_string(i) + ".txt";
      row.cells[ColPath] = "/tmp/quelvane-none/file" + std::to_string(i) + ".txt";
      rows.push_back(std::move(row));
    }
    m_window->List().AppendRows(std::move(rows));
    QCoreApplication::processEvents();
  }

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QVERIFY(m_cwd.isValid());  // the window keeps its folders in the working folder
    m_old_cwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
  }
  void cleanupTestCase() { QDir::setCurrent(m_old_cwd); }

  void init() {
    m_window = new MainWindow;
    PlaceBeforeShowing(m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window, kWaitMs));
  }
  void cleanup() {
    m_window->close();
    delete m_window;
    m_window = nullptr;
  }

  void MainWindowDragsWithoutHarm() { DragTitle(m_window); }

  void SettingsWindowAndItsListsOpenAndClose_data() {
    QTest::addColumn<bool>("modal");
    QTest::newRow("modeless") << false;
    QTest::newRow("modal") << true;
  }
  void SettingsWindowAndItsListsOpenAndClose() {
    QFETCH(bool, modal);
    bool checked = false;
    auto check = [this, &checked, modal] {
      auto* settings = m_window->findChild<FilterSettingsWindow*>();
      QVERIFY(settings);
      QCOMPARE(settings->isModal(), modal);
      QVERIFY(QTest::qWaitForWindowExposed(settings, kWaitMs));
      CheckLists(settings);
      if (QTest::currentTestFailed()) return;
      DragTitle(settings);
      checked = true;
    };
    if (modal) {
      // Runs inside the window's exec(); whatever the check found, the window closes after it.
      QTimer::singleShot(0, this, [check] {
        check();
        if (QWidget* open = QApplication::activeModalWidget()) open->close();
      });
      m_window->OpenFilterSettings(true);
      QVERIFY(!QApplication::activeModalWidget());
    } else {
      m_window->OpenFilterSettings(false);
      check();
    }
    QVERIFY(checked);
    QPointer<FilterSettingsWindow> settings = m_window->findChild<FilterSettingsWindow*>();
    if (settings) settings->close();
    QTRY_VERIFY_WITH_TIMEOUT(!settings, kWaitMs);  // closed means deleted
  }

  void TutorialOpensAndCloses() {
    m_window->OpenTutorial();
    QPointer<TutorialWindow> tutorial = m_window->findChild<TutorialWindow*>();
    QVERIFY(tutorial);
    QVERIFY(QTest::qWaitForWindowExposed(tutorial, kWaitMs));
    DragTitle(tutorial);
    tutorial->close();
    QTRY_VERIFY_WITH_TIMEOUT(!tutorial, kWaitMs);
  }

  void RowMenuOpensAndCloses() {
    AddRows(5);
    QTableView* table = m_window->Table();
    const QPoint row = table->visualRect(table->model()->index(2, 2)).center();
    Press(table->viewport(), row, Qt::RightButton);
    auto* menu = m_window->findChild<QMenu*>(QStringLiteral("编辑菜单"));
    QVERIFY(menu);
    QVERIFY(QTest::qWaitForWindowExposed(menu, kWaitMs));
    QCOMPARE(table->selectionModel()->selectedRows().value(0).row(), 2);
    Release(table->viewport(), row, Qt::RightButton);
    menu->hide();
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), kWaitMs);
    QVERIFY(m_window->isVisible());
  }

  // The strip's keep-rule list, and the protected folders' window, open and close.
  void KeepRuleListAndProtectedFoldersOpenAndClose() {
    auto* rule = m_window->findChild<QComboBox*>(QStringLiteral("保留规则"));
    QVERIFY(rule);
    rule->showPopup();
    QWidget* list = rule->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(list, kWaitMs));
    rule->hidePopup();
    QTRY_VERIFY_WITH_TIMEOUT(!list->isVisible(), kWaitMs);
    bool seen = false;
    QTimer::singleShot(0, this, [&seen] {
      QWidget* open = QApplication::activeModalWidget();
      seen = open != nullptr && open->objectName() == QStringLiteral("ProtectedFoldersWindow") &&
             QTest::qWaitForWindowExposed(open, kWaitMs);
      if (open) open->close();
    });
    m_window->Strip().EditProtectedFolders();
    QVERIFY(seen);
    QVERIFY(m_window->isVisible());
  }

  void MessageBoxOpensAndCloses() {
    bool seen = false;
    QTimer::singleShot(0, this, [&seen] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box && QTest::qWaitForWindowExposed(box, kWaitMs)) {
        seen = true;
        box->buttons().value(0)->click();
      }
      if (QWidget* open = QApplication::activeModalWidget()) open->close();
    });
    const Answer answer = m_window->ShowMessage(kMsgInfo, "当前版本：Quelvane1.0", "检查更新：");
    QVERIFY(seen);
    QCOMPARE(answer, Answer::Ok);
  }
};

QTEST_MAIN(WaylandTest)
#include "wayland_test.moc"
