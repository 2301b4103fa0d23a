// The strip between the list and the group boxes: the keep rule, "按规则勾选", "保护目录…"
// and the space a clean-up frees.
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <set>

#include "app/app_text.h"
#include "app/cleanup_strip.h"
#include "app/main_window.h"
#include "app/protected_folders_window.h"
#include "gui_support.h"
#include "platform/text.h"
#include "support/filter_settings.h"
#include "support/fixture.h"
#include "support/trash_home.h"

using namespace quelvane;
using namespace quelvane::testing;


class CleanupStripTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir m_cwd;
  QString m_old_cwd;
  TempDir m_files;

  // A find with duplicates over: group a, b/a2, c/a3 ("same", 4 bytes), x alone.
  void Find(MainWindow& window) {
    window.Settings() = Settings("txt");
    window.Settings().ShowDuplicates = true;
    window.SetSearchDir(m_files.path());
    QSignalSpy planned(&window.Strip(), &CleanupStrip::Planned);
    window.RunFind();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Find().Running(), 30000);
    QTRY_VERIFY(planned.count() > 0);
  }
  std::string ConfigFile() const {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/quelvane/quelvane.ini";
  }

 private slots:
  void init() {
    QVERIFY(m_cwd.isValid());
    m_old_cwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
    std::filesystem::remove_all(m_files / "t");
    WriteFile(m_files / "t/a.txt", "same");
    WriteFile(m_files / "t/b/a2.txt", "same");
    WriteFile(m_files / "t/c/a3.txt", "same");
    WriteFile(m_files / "t/x.txt", "alone!");
    std::filesystem::remove(ConfigFile());
  }
  void cleanup() { QDir::setCurrent(m_old_cwd); }

  // The strip fills the gap below the list, right of the summary, and moves nothing.
  void StripSitsBetweenTheListAndTheGroups() {
    MainWindow window;
    const QRect list = InWindow(&window, window.Table());
    const QRect summary = InWindow(&window, Child(&window, "透明标签7"));
    int groups_top = window.height();
    for (const char* name : {"分组框2", "分组框3", "分组框4"})
      groups_top = std::min(groups_top, InWindow(&window, Child(&window, name)).top());
    QList<QRect> placed;
    for (const char* name :
         {"保留", "保留规则", "按规则勾选", "保护目录…", "可释放空间", "撤销移到回收站"}) {
      QWidget* w = Child(&window, name);
      QVERIFY2(w, name);
      const QRect at = InWindow(&window, w);
      QVERIFY2(at.top() > list.bottom() && at.bottom() < groups_top, name);
      QVERIFY2(at.left() > summary.right() && at.right() < window.width(), name);
      for (const QRect& other : placed)
        QVERIFY2(!at.intersects(other), name);
      placed << at;
    }
  }

  // The removal mode sits in the free place of "编辑：" and is kept; after a removal to the
  // trash, "撤销移到回收站" puts the files back.
  void RemovalToTheTrashAndItsUndo() {
    TrashHome home;
    WriteFile(home / "t/a.txt", "x");
    WriteFile(home / "t/b.txt", "y");
    MainWindow window;
    window.show();
    BoxAnswerer boxes;
    auto* mode = Child<QComboBox>(&window, "删除方式");
    QVERIFY(mode);
    QCOMPARE(mode->parentWidget()->objectName(), QStringLiteral("分组框3"));
    QCOMPARE(mode->geometry(), QRect(248, 64, 115, 26));
    QCOMPARE(mode->count(), 4);
    QCOMPARE(mode->currentText(), QStringLiteral("永久删除"));
    const int trash = mode->findText(QStringLiteral("移到回收站"));
    mode->setCurrentIndex(trash);
    emit mode->activated(trash);
    QVERIFY(ReadFile(ConfigFile()).find("mode=trash") != std::string::npos);
    auto* undo = Child<QPushButton>(&window, "撤销移到回收站");
    QSignalSpy checked(&window.Strip(), &CleanupStrip::UndoChecked);
    QTRY_VERIFY(checked.count() > 0);
    QVERIFY(!undo->isEnabled());

    window.Settings() = Settings("txt");
    window.SetSearchDir(home / "t");
    window.RunFind();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Find().Running(), 30000);
    Child<QPushButton>(&window, "超级按钮7")->click();  // every row is ticked after a find
    QTRY_VERIFY_WITH_TIMEOUT(!window.FileCommands().Busy(), 30000);
    QVERIFY(boxes.texts.contains(QStringLiteral("完成移到回收站任务，共移到回收站：2个。")));
    QVERIFY(!Exists(home / "t/a.txt"));
    QTRY_VERIFY(undo->isEnabled());
    undo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.FileCommands().Busy(), 30000);
    QTRY_VERIFY(boxes.texts.contains(QStringLiteral("完成撤销，共恢复文件：2个。")));
    QCOMPARE(ReadFile(home / "t/a.txt"), std::string("x"));
    QTRY_VERIFY(!undo->isEnabled());
  }

  // "停止查找" shows while a find runs; Esc stops it, and the rows found so far stay.
  void EscapeStopsAFindAndKeepsItsRows() {
    for (int i = 0; i < 30; ++i)
      WriteFile(m_files / ("t/many/f" + std::to_string(i) + ".txt"), "z");
    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    BoxAnswerer boxes;
    std::latch reached(1), go(1);
    std::atomic<int> entries{0};
    window.Find().SetEntryHook([&] {
      if (entries.fetch_add(1) == 0) {
        reached.count_down();
        go.wait();
      }
    });
    window.Settings() = Settings("txt");
    window.SetSearchDir(m_files / "t");
    window.RunFind();
    reached.wait();
    auto* stop = Child<QPushButton>(&window, "停止查找");
    QVERIFY(stop->isVisible());
    QVERIFY(!Child<QPushButton>(&window, "撤销移到回收站")->isVisible());
    QTest::keyClick(&window, Qt::Key_Escape);
    go.count_down();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Find().Running(), 30000);
    QVERIFY(!stop->isVisible());
    const int rows = window.List().RowCount();
    QVERIFY(rows >= 1 && rows < 34);
    const QString text = QStringLiteral("查找已停止，共找到%1项文件。").arg(rows);
    QCOMPARE(WithoutJoiners(Child<QLabel>(&window, "透明标签7")->text()), text);
    QTRY_VERIFY(boxes.texts.contains(text));
    for (int r = 0; r < rows; ++r)
      QVERIFY(window.List().IsRowChecked(r));
  }

  // The rule is kept in the config folder and read again by the next window.
  void TheRuleIsKeptBetweenRuns() {
    {
      MainWindow window;
      auto* rule = Child<QComboBox>(&window, "保留规则");
      QCOMPARE(rule->currentText(), QStringLiteral("列表中第一个"));
      QCOMPARE(rule->count(), 5);
      const int newest = rule->findText(QStringLiteral("修改时间最新"));
      rule->setCurrentIndex(newest);
      emit rule->activated(newest);
      QCOMPARE(window.Strip().Choices().rule, KeepRule::Newest);
    }
    QVERIFY(ReadFile(ConfigFile()).find("rule=newest") != std::string::npos);
    MainWindow again;
    QCOMPARE(Child<QComboBox>(&again, "保留规则")->currentText(), QStringLiteral("修改时间最新"));
  }

  // After a search the strip shows what a clean-up frees; "按规则勾选" ticks exactly the files
  // the rule lets go, sparing the protected folder.
  void TickByRuleAndTheSpaceItFrees() {
    MainWindow window;
    window.show();
    BoxAnswerer boxes;
    Find(window);
    auto* freed = Child<QLabel>(&window, "可释放空间");
    QCOMPARE(freed->text(), ShowText(FreedSpaceText(8)));  // two of three copies of 4 bytes
    auto ticked = [&] {
      std::set<std::string> names;
      for (int r = 0; r < window.List().RowCount(); ++r) {
        if (window.List().IsRowChecked(r)) names.insert(window.List().CellText(r, ColName));
      }
      return names;
    };
    QCOMPARE(ticked().size(), 4u);  // a find ticks every row
    QSignalSpy planned(&window.Strip(), &CleanupStrip::Planned);
    Child<QPushButton>(&window, "按规则勾选")->click();
    QTRY_COMPARE(planned.count(), 1);
    const std::set<std::string> by_rule = ticked();
    QCOMPARE(by_rule.size(), 2u);
    QVERIFY(!by_rule.count("x.txt"));

    // With b/ and c/ protected, only a.txt may go.
    auto* editor = new ProtectedFoldersWindow({}, &window);
    editor->AddFolder(m_files / "t/b");
    editor->AddFolder(m_files / "t/c");
    editor->AddFolder(m_files / "t/c");  // once only
    QCOMPARE(editor->Folders().size(), 2u);
    delete editor;
    QTimer::singleShot(0, this, [&] {
      auto* open = window.findChild<ProtectedFoldersWindow*>();
      QVERIFY(open);
      open->AddFolder(m_files / "t/b");
      open->AddFolder(m_files / "t/c");
      open->accept();
    });
    Child<QPushButton>(&window, "保护目录…")->click();
    QTRY_COMPARE(planned.count(), 2);
    QCOMPARE(freed->text(), ShowText(FreedSpaceText(4)));
    Child<QPushButton>(&window, "按规则勾选")->click();
    QTRY_COMPARE(planned.count(), 3);
    QCOMPARE(ticked(), std::set<std::string>{"a.txt"});
    QVERIFY(ReadFile(ConfigFile()).find(m_files / "t/c") != std::string::npos);
  }
};

QTEST_MAIN(CleanupStripTest)
#include "cleanup_strip_test.moc"
