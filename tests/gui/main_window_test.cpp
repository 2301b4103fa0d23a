/*
 * Drives a real MainWindow through QtTest: each test builds a fresh window, finds controls by
 * object name and checks layout, the result list model, control enabling, the directory boxes, the
 * settings and tutorial windows, whole find sessions and what a close writes to dataconfig.ini.
 * init and cleanup wrap every test, switching the current directory to one temporary directory so
 * the window reads and writes its settings file there, and deleting that file afterwards. Modal
 * message boxes are answered by a BoxAnswerer that must exist before the box opens, and finds are
 * awaited by polling the find's Running flag.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

#include "app/app_text.h"
#include "app/main_window.h"
#include "app/result_model.h"
#include "app/status_bar.h"
#include "gui_support.h"
#include "search/settings_file.h"
#include "support/filter_settings.h"
#include "support/fixture.h"

using namespace quelvane;
using namespace quelvane::testing;


// QtTest runs each private slot below as a test, calling init before it and cleanup after it; a
// slot ending in _data supplies the rows for the slot of the same name, which then runs once per
// row.
class MainWindowTest : public QObject {
  Q_OBJECT
 private:
  // Made once for the whole test object and reused as the current directory by every test; only
  // its dataconfig.ini is removed between tests, so no test sees another's saved directories.
  QTemporaryDir m_cwd;
  // Set by init and given back by cleanup.
  QString m_old_cwd;

  // Polls for up to 30 s while QTRY spins the event loop, so work the find posts to the window is
  // delivered meanwhile. A timeout fails the test but only returns from this helper; the caller's
  // own checks still run.
  void WaitForFind(MainWindow& window) {
    QTRY_VERIFY_WITH_TIMEOUT(!window.Find().Running(), 30000);
  }

 private slots:
  // Fails before the directory change when the temporary directory could not be made.
  void init() {
    // Each test runs with its own settings file.
    QVERIFY(m_cwd.isValid());
    m_old_cwd = QDir::currentPath();
    // From here a relative "dataconfig.ini", the window's and ReadFile's alike, lands in the
    // temporary directory.
    QDir::setCurrent(m_cwd.path());
  }
  void cleanup() {
    // The directory is restored first and the file removed by its full path, so the removal does
    // not depend on the current directory.
    QDir::setCurrent(m_old_cwd);
    QFile::remove(m_cwd.filePath(QStringLiteral("dataconfig.ini")));
  }

  // One row per control: object name, rectangle in window coordinates and expected caption, empty
  // for pictures, edit boxes and the list. Controls inside a group box are given as the group's
  // origin plus an offset, e.g. 编辑框1 at (3 + 70, 527 + 25) = (73, 552).
  void Layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");  // in the window's coordinates
    QTest::addColumn<QString>("caption");
    auto row = [](const char* name, QRect place, const char* caption = "") {
      QTest::newRow(name) << QString::fromUtf8(name) << place << QString::fromUtf8(caption);
    };
    row("图片框1", {0, 0, 1152, 88});
    row("图片框9", {790, 23, 220, 28});
    row("图片框7", {741, 16, 50, 50});
    row("透明标签6", {833, 54, 358, 35}, "─筛选文件类型、大小、名称、重复文件");
    row("图片框4", {49, 7, 54, 54});
    row("透明标签1", {49, 60, 67, 24}, "筛选设置");
    row("图片框6", {224, 10, 50, 50});
    row("透明标签11", {218, 61, 67, 24}, "使用教程");
    row("图片框5", {308, 9, 52, 52});
    row("透明标签2", {307, 61, 67, 24}, "检查更新");
    row("图片框3", {1090, 7, 22, 16});
    row("图片框2", {1118, 2, 24, 24});
    row("超级列表框1", {3, 89, 1140, 415});
    row("选择框1", {11, 508, 62, 16}, "全选");
    row("透明标签7", {83, 502, 405, 32});
    row("状态条1", {0, 622, 1146, 20});
    row("分组框2", {3, 527, 509, 112}, "设置目录：");
    row("透明标签3", {3 + 7, 527 + 22, 56, 32}, "查找目录：");
    row("编辑框1", {3 + 70, 527 + 25, 295, 26});
    row("超级按钮3", {3 + 374, 527 + 25, 50, 26}, "浏览");
    row("超级按钮8", {3 + 431, 527 + 25, 70, 26}, "打开文件夹");
    row("透明标签4", {3 + 7, 527 + 62, 56, 32}, "目标目录：");
    row("编辑框2", {3 + 70, 527 + 66, 295, 26});
    row("超级按钮4", {3 + 374, 527 + 66, 50, 26}, "浏览");
    row("超级按钮9", {3 + 431, 527 + 66, 70, 26}, "打开文件夹");
    row("分组框3", {513, 527, 372, 112}, "编辑：");
    row("超级按钮2", {513 + 17, 527 + 25, 115, 26}, "剪切到目标文件夹");
    row("超级按钮5", {513 + 17, 527 + 66, 115, 26}, "复制到目标文件夹");
    row("超级按钮7", {513 + 145, 527 + 25, 90, 26}, "删除选中文件");
    row("超级按钮6", {513 + 145, 527 + 64, 90, 26}, "导出excel");
    row("超级按钮10", {513 + 248, 527 + 25, 115, 26}, "一键删除重复文件");
    row("分组框4", {888, 527, 256, 112}, "查找：");
    row("超级按钮1", {888 + 24, 527 + 25, 207, 66}, "查找文件");
    row("单选框1", {888 + 167, 527 + 16, 72, 24}, "方式1");
  }
  // Every row builds its own window, so size, title and the frameless flag are checked once per
  // control as well.
  void Layout() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    MainWindow window;
    QCOMPARE(window.size(), QSize(1146, 664));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quelvane1.0"));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QWidget* w = window.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    const QRect got = InWindow(&window, w);
    // Only labels named 透明标签 may differ from their row. Example: a row width of 67 with a caption
    // 80 px wide lets the label be anywhere from 67 to 84 px wide, while its x, y and height must
    // match exactly.
    if (auto* label = qobject_cast<QLabel*>(w);
        label && name.startsWith(QStringLiteral("透明标签"))) {
      // A caption that does not fit keeps x, y and height and grows only as wide as it needs.
      QCOMPARE(got.topLeft(), place.topLeft());
      QCOMPARE(got.height(), place.height());
      QVERIFY(got.width() >= place.width());
      if (got.width() > place.width())
        QVERIFY(got.width() <= label->fontMetrics().horizontalAdvance(label->text()) + 4);
    } else {
      QCOMPARE(got, place);
    }
    // The caption comes from whichever of button, label or group box the widget is; any other
    // widget leaves it empty, matching the rows given no caption.
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    QCOMPARE(text, caption);
  }

  void StartState() {
    MainWindow window;
    QVERIFY(Child<QRadioButton>(&window, "单选框1")->isChecked());
    QVERIFY(Child<QProgressBar>(&window, "进度条1")->isHidden());
    QCOMPARE(window.Status()->Count(), 0);
    // The status bar lies above the group boxes it overlaps.
    QWidget* status = Child(&window, "状态条1");
    // Sibling widgets are stacked in the order of their parent's children list, later ones painted
    // on top, so the status bar must come after 分组框4 there.
    QVERIFY(window.children().indexOf(status) >
            window.children().indexOf(Child(&window, "分组框4")));
  }

  void ListColumns() {
    MainWindow window;
    QTableView* table = window.Table();
    // The arrays are indexed by column, 0 to 8; ColumnAlignment is the app's own alignment per
    // column, compared with the layout expected here.
    const int widths[] = {25, 40, 140, 420, 70, 135, 135, 130, 20};
    const char* titles[] = {"",         "序号",     "名称",         "路径", "大小",
                            "创建时间", "修改时间", "是否存在重复", "md5"};
    const Qt::Alignment centred = Qt::AlignCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment aligns[] = {left,    centred, left,    left, centred,
                                    centred, centred, centred, left};
    QCOMPARE(table->model()->columnCount(), 9);
    for (int c = 0; c < 9; ++c) {
      QCOMPARE(table->columnWidth(c), widths[c]);
      QCOMPARE(table->model()->headerData(c, Qt::Horizontal).toString(),
               QString::fromUtf8(titles[c]));
      QCOMPARE(ColumnAlignment(c), aligns[c]);
    }
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(table->showGrid());
    QVERIFY(!table->horizontalHeader()->sectionsMovable());
  }

  // The model follows the list in batches and shows invalid bytes as U+FFFD; a tick in
  // column 0 reaches the core.
  void ModelFollowsTheList() {
    MainWindow window;
    ResultList& list = window.List();
    QAbstractItemModel* model = window.Table()->model();
    int inserts = 0, changes = 0;
    connect(model, &QAbstractItemModel::rowsInserted, this, [&] { ++inserts; });
    connect(model, &QAbstractItemModel::dataChanged, this, [&] { ++changes; });
    std::vector<RowData> rows(20000);
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].cells[ColName] = "f" + std::to_string(i);
      rows[i].cells[ColPath] = "/x/\xff" + std::to_string(i);
    }
    list.AppendRows(std::move(rows));
    // The 20,000 rows appended in one call must arrive as a single rowsInserted.
    QCOMPARE(inserts, 1);
    QCOMPARE(model->rowCount(), 20000);
    QCOMPARE(model->index(5, ColPath).data().toString(), QStringLiteral("/x/\uFFFD5"));
    // Changing 20,000 cells one by one must end in exactly one dataChanged; QTRY waits while the
    // event loop runs, so a signal per cell would count 20,000 and fail.
    for (int r = 0; r < list.RowCount(); ++r)
      list.SetCellText(r, ColDupState, "无");
    QTRY_COMPARE(changes, 1);  // one signal for 20,000 changed rows
    // Ticking through the model, as the view's check box does, must reach the list's own tick
    // state and read back through the model.
    QVERIFY(model->setData(model->index(3, ColCheck), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(list.IsRowChecked(3));
    QCOMPARE(model->index(3, ColCheck).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // The colour is set for one cell only: the same row's path cell must keep no foreground at
    // all.
    list.SetCellColour(2, ColName, kColourRed);
    QTRY_COMPARE(model->index(2, ColName).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(255, 0, 0));
    QVERIFY(!model->index(2, ColPath).data(Qt::ForegroundRole).isValid());
  }

  // After a sort the view's selection follows its file.
  void SelectionFollowsItsFileThroughASort() {
    MainWindow window;
    ResultList& list = window.List();
    for (const char* name : {"b", "c", "a"}) {
      RowData row;
      row.cells[ColName] = name;
      list.AppendRow(std::move(row));
    }
    // Rows are in insertion order b, c, a, so row 0 is "b".
    window.Table()->selectRow(0);  // "b"
    QCOMPARE(list.SelectedRows(), std::vector<int>{0});
    // Emitting the header signal directly sorts by name: a, b, c, which moves "b" to row 1, and
    // both the list's selection and the view's must move with it.
    window.Table()->horizontalHeader()->sectionClicked(ColName);
    QCOMPARE(list.CellText(1, ColName), "b");
    QCOMPARE(list.SelectedRows(), std::vector<int>{1});
    QCOMPARE(window.Table()->selectionModel()->selectedRows().value(0).row(), 1);
  }

  void SelectAllTicksEveryRow() {
    MainWindow window;
    for (int i = 0; i < 3; ++i)
      window.List().AppendRow();
    auto* box = Child<QCheckBox>(&window, "选择框1");
    // The first click ticks all three rows and the second clears them, so the box drives the rows
    // both ways.
    box->click();
    for (int r = 0; r < 3; ++r)
      QVERIFY(window.List().IsRowChecked(r));
    box->click();
    for (int r = 0; r < 3; ++r)
      QVERIFY(!window.List().IsRowChecked(r));
  }

  // The commands name a control by what it does; the window turns that into its own widget (or
  // the row menu's entry), and into that one alone.
  void ControlsReachTheirWidgets_data() {
    // The Control value is stored as an int column and cast back in the test.
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("button");  // a push button, which also takes captions
    // button false marks a QAction in the row menu; Button() must then give null, and the
    // push-button checks are skipped.
    auto row = [](Control control, const char* name, bool button) {
      QTest::newRow(name) << static_cast<int>(control) << QString::fromUtf8(name) << button;
    };
    row(Control::FindButton, "超级按钮1", true);
    row(Control::MoveButton, "超级按钮2", true);
    row(Control::CopyButton, "超级按钮5", true);
    row(Control::ExportButton, "超级按钮6", true);
    row(Control::DeleteCheckedButton, "超级按钮7", true);
    row(Control::DeleteDupesButton, "超级按钮10", true);
    row(Control::TickByRuleButton, "按规则勾选", true);
    row(Control::DeleteFileEntry, "删除文件", false);
  }
  void ControlsReachTheirWidgets() {
    QFETCH(int, control);
    QFETCH(QString, name);
    QFETCH(bool, button);
    const auto which = static_cast<Control>(control);
    MainWindow window;
    QPushButton* push = window.findChild<QPushButton*>(name);
    QAction* entry = window.findChild<QAction*>(name);
    QVERIFY(button ? push != nullptr : entry != nullptr);
    QCOMPARE(window.Button(which), button ? push : nullptr);
    auto is_on = [&] { return button ? push->isEnabled() : entry->isEnabled(); };
    // Sorted object names of every disabled push button and action in the window, so comparing two
    // snapshots shows exactly which controls changed.
    auto disabled = [&] {
      QStringList names;
      for (QPushButton* b : window.findChildren<QPushButton*>())
        if (!b->isEnabled()) names << b->objectName();
      for (QAction* a : window.findChildren<QAction*>())
        if (!a->isEnabled()) names << a->objectName();
      names.sort();
      return names;
    };
    const QStringList before = disabled();
    // The control must start enabled, or turning it off could not be told from the start state.
    QVERIFY(!before.contains(name));
    window.SetEnabled(which, false);
    QVERIFY(!is_on());
    QStringList expected = before;
    expected << name;
    expected.sort();
    QCOMPARE(disabled(), expected);  // no other control went off
    window.SetEnabled(which, true);
    QVERIFY(is_on());
    QCOMPARE(disabled(), before);
    // SetCaption takes a std::string, so the original caption is given back converted, leaving the
    // window as it was.
    if (button) {
      const QString caption = push->text();
      window.SetCaption(which, "正在查找");
      QCOMPARE(push->text(), QStringLiteral("正在查找"));
      window.SetCaption(which, caption.toStdString());
    }
  }

  void SetSelectAllTicksTheBoxOnly() {
    MainWindow window;
    window.List().AppendRow();
    auto* box = Child<QCheckBox>(&window, "选择框1");
    window.SetSelectAll(true);
    QVERIFY(box->isChecked());
    // SetSelectAll only sets the box; the row stays unticked although clicking the box ticks rows.
    QVERIFY(!window.List().IsRowChecked(0));  // the find ticks the rows itself
    window.SetSelectAll(false);
    QVERIFY(!box->isChecked());
  }

  // The two directory boxes hold the folders the window hands to the find and the file
  // commands, byte for byte.
  void DirectoryBoxesHoldTheFolders() {
    MainWindow window;
    // The search folder holds bytes that are not valid UTF-8 and keeps leading and trailing
    // spaces; SearchDir must return every byte unchanged.
    const std::string search = "/tmp/ \xb2\xe2 照片 ";
    const std::string target = "/目标/";
    window.SetSearchDir(search);
    window.SetTargetDir(target);
    QCOMPARE(window.SearchDir(), search);
    QCOMPARE(window.TargetDir(), target);
    QCOMPARE(Child<QLineEdit>(&window, "编辑框2")->text(), QStringLiteral("/目标/"));
    // Typing in the target box changes TargetDir, while the search folder keeps its original
    // bytes.
    Child<QLineEdit>(&window, "编辑框2")->setText(QStringLiteral("/别处"));
    QCOMPARE(window.TargetDir(), "/别处");
    QCOMPARE(window.SearchDir(), search);
  }

  // While a file command works through the ticked rows, neither the ticks nor the order change:
  // a row's tick box, "全选" and the column titles do nothing until the list is let go.
  void HeldListKeepsItsTicksAndOrder() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ResultList& list = window.List();
    QAbstractItemModel* model = window.Table()->model();
    QHeaderView* header = window.Table()->horizontalHeader();
    auto* box = Child<QCheckBox>(&window, "选择框1");
    // The same steps run held and then not held, and each check flips with `held`. Held: the box
    // stays unchecked, row 1 stays unticked, setData returns false and row 0 stays ticked, and the
    // header click leaves "b" first. Not held: all of these change, and sorting puts "a" first.
    for (bool held : {true, false}) {
      list.ClearRows();
      for (const char* name : {"b", "a"}) {
        RowData row;
        row.cells[ColName] = name;
        list.AppendRow(std::move(row));
      }
      list.SetRowChecked(0, true);
      box->setChecked(false);
      // Lets pending updates from the row tick and the box reset be delivered before holding, so
      // what the click does comes from the hold alone.
      QCoreApplication::processEvents();
      window.SetListHeld(held);

      QTest::mouseClick(box, Qt::LeftButton);
      QCOMPARE(box->isChecked(), !held);
      QCOMPARE(list.IsRowChecked(1), !held);
      QCOMPARE(model->setData(model->index(0, ColCheck), Qt::Unchecked, Qt::CheckStateRole),
               !held);
      QCOMPARE(list.IsRowChecked(0), held);
      // A point 10 px into the name column's title, at half the header's height, in the header
      // viewport's coordinates.
      const QPoint title(header->sectionViewportPosition(ColName) + 10, header->height() / 2);
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
      QCOMPARE(list.CellText(0, ColName), held ? "b" : "a");
      // Scrolling and selecting still work on a held list.
      window.Table()->selectRow(1);
      QCOMPARE(list.SelectedRows(), std::vector<int>{1});
    }
  }

  // A red duplicate row keeps its red text when selected.
  void SelectedRedRowStaysRed() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ResultList& list = window.List();
    for (const char* name : {"重复的文件名称WWWW", "另一个文件名称WWWW"}) {
      RowData row;
      row.cells[ColName] = name;
      list.AppendRow(std::move(row));
    }
    list.PaintRowRed(0);
    QTableView* table = window.Table();
    // Grabs the painted viewport and counts pixels in the name cell that are strongly red with
    // little green and blue; the long names ending in WWWW give the count enough ink to pass 20.
    auto red_pixels = [&](int row) {
      QCoreApplication::processEvents();
      const QImage shot = table->viewport()->grab().toImage();
      const QRect cell = table->visualRect(table->model()->index(row, ColName));
      int count = 0;
      for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
          const QColor c = shot.pixelColor(x, y);
          count += c.red() > 150 && c.green() < 100 && c.blue() < 100 ? 1 : 0;
        }
      }
      return count;
    };
    // Painting can come after the event loop runs, hence the retry for the first grab.
    QTRY_VERIFY(red_pixels(0) > 20);
    table->selectRow(0);
    QVERIFY(red_pixels(0) > 20);
    table->selectRow(1);
    // Row 1 was never painted red, so neither its own text nor the selection highlight may give a
    // red pixel.
    QCOMPARE(red_pixels(1), 0);
  }

  // A list of 123,456 rows shows its last sequence number whole; a new find starts narrow.
  void SequenceColumnShowsItsLargestNumberWhole() {
    MainWindow window;
    QTableView* table = window.Table();
    std::vector<RowData> rows(123456);
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i].cells[ColSeq] = std::to_string(i + 1);
    window.List().AppendRows(std::move(rows));
    QCoreApplication::processEvents();
    // The cell's text area is the column width less the focus-frame margin plus one on each side;
    // elidedText returns "123456" unchanged only when it fits in that width.
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    const QString last = QStringLiteral("123456");
    QCOMPARE(QFontMetrics(table->font())
                 .elidedText(last, Qt::ElideRight, table->columnWidth(ColSeq) - 2 * margin),
             last);
    window.List().ClearRows();
    QCoreApplication::processEvents();
    // Clearing the list puts the sequence column back to its starting width of 40.
    QCOMPARE(table->columnWidth(ColSeq), 40);
  }

  // However narrow the box, a number and its unit stay on one line; without the joiners the
  // same text does break between them.
  void NumbersStayWithTheirUnits() {
    const QString plain = QStringLiteral("完成删除任务，共删除文件：12个。另有6个未能删除。");
    // KeepNumbersWithUnits inserts U+2060 joiners; dropping them must give back the plain text
    // exactly.
    const QString joined = KeepNumbersWithUnits(plain);
    QCOMPARE(WithoutJoiners(joined), plain);
    // Lays the text out with word wrap at `width` and records where each line starts. A start
    // counts as a break after a number when the last character before it, joiners skipped, is a
    // digit and the first is a letter, as in "12" then "个".
    auto breaks_after_a_number = [](const QString& text, int width) {
      QTextLayout layout(text, UiFont());
      QTextOption option;
      option.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(option);
      layout.beginLayout();
      std::vector<int> starts;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.push_back(line.textStart());
      }
      layout.endLayout();
      for (int start : starts) {
        int before = start - 1;
        while (before >= 0 && text[before] == QChar(0x2060))
          --before;
        if (before >= 0 && text[before].isDigit() && text[start].isLetter()) return true;
      }
      return false;
    };
    bool plain_breaks = false;
    // Every width from 20 to 399 px is tried; the joined text must never break after a number, and
    // the plain text must do so at one width at least.
    for (int width = 20; width < 400; ++width) {
      QVERIFY2(!breaks_after_a_number(joined, width), qPrintable(QString::number(width)));
      plain_breaks = plain_breaks || breaks_after_a_number(plain, width);
    }
    QVERIFY(plain_breaks);
  }

  // A whole session: the settings window set to text files with duplicates, a find, the groups.
  void FindWithDuplicatesSession() {
    TempDir files;
    // a.txt and sub/b.txt share content, so they form a group; c.txt and d.txt share only their
    // size, so they stay "无"; e.mp4 shares content but is not a text file and is not listed,
    // giving 4 rows.
    WriteFile(files / "a.txt", "same");
    WriteFile(files / "sub/b.txt", "same");
    WriteFile(files / "c.txt", "other");
    WriteFile(files / "d.txt", "diffe");  // same size as c.txt, other bytes
    WriteFile(files / "e.mp4", "same");
    MainWindow window;
    window.show();
    // Made after show, it answers the box raised by ticking 显示相同 and the box at the end of the
    // find.
    BoxAnswerer boxes;
    Child<QLineEdit>(&window, "编辑框1")->setText(QString::fromStdString(files.path()));

    window.OpenFilterSettings(false);
    auto* settings = window.findChild<QDialog*>();
    QVERIFY(settings);
    auto* type = Child<QComboBox>(settings, "文件类型");
    const int text_files = type->findText(QStringLiteral("纯文本文件"));
    QVERIFY(text_files >= 0);
    type->setCurrentIndex(text_files);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so it is
    // emitted here to make the dialog fill the suffix box.
    emit type->activated(text_files);
    QCOMPARE(Child<QLineEdit>(settings, "文件后缀")->text(), QStringLiteral("txt"));
    Child<QCheckBox>(settings, "显示相同")->click();
    QTRY_COMPARE(boxes.captions.value(0), QStringLiteral("显示重复文件："));
    Child<QPushButton>(settings, "超级按钮2")->click();
    // The dialog may be deleted or only hidden, so either counts as closed; the window's settings
    // must then have ShowDuplicates set.
    QTRY_VERIFY(window.findChild<QDialog*>() == nullptr ||
                !window.findChild<QDialog*>()->isVisible());
    QVERIFY(window.Settings().ShowDuplicates);

    Child<QPushButton>(&window, "超级按钮1")->click();
    WaitForFind(window);
    ResultList& list = window.List();
    QCOMPARE(list.RowCount(), 4);
    std::map<std::string, std::string> state;
    // Every row found must be ticked, with sequence numbers 1 to 4 in row order.
    for (int r = 0; r < 4; ++r) {
      QVERIFY(list.IsRowChecked(r));
      state[list.CellText(r, ColName)] = list.CellText(r, ColDupState);
      QCOMPARE(list.CellText(r, ColSeq), std::to_string(r + 1));
    }
    QCOMPARE(state["a.txt"], "重复文件第1组");
    QCOMPARE(state["b.txt"], "重复文件第1组");
    QCOMPARE(state["c.txt"], "无");
    QCOMPARE(state["d.txt"], "无");
    // The grouped rows are on top and red in columns 1 to 7, as the view paints them.
    QAbstractItemModel* model = window.Table()->model();
    // Row 0 is one of the grouped files: columns 1 to 7 are red, the digest column has no colour,
    // and row 3, ungrouped, has none either.
    for (int c = 1; c <= 7; ++c)
      QCOMPARE(model->index(0, c).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    QVERIFY(!model->index(0, ColDigest).data(Qt::ForegroundRole).isValid());
    QVERIFY(!model->index(3, ColName).data(Qt::ForegroundRole).isValid());
    QVERIFY(Child<QCheckBox>(&window, "选择框1")->isChecked());
    QCOMPARE(WithoutJoiners(Child<QLabel>(&window, "透明标签7")->text()),
             QStringLiteral("共找到4项文件。其中发现重复文件：1组。"));
    QCOMPARE(window.Status()->Text(0), QStringLiteral("任务完成！"));
    // The progress bar, hidden at start, stays shown after the find.
    QVERIFY(Child<QProgressBar>(&window, "进度条1")->isVisible());
    // The finish box repeats the summary label's text after its own prefix.
    QTRY_VERIFY(
        boxes.texts.contains(QStringLiteral("查找完成，共找到4项文件。其中发现重复文件：1组。")));
    QCOMPARE(boxes.captions.last(), QStringLiteral("信息："));
    QCOMPARE(boxes.icons.last(), QMessageBox::Information);
    auto* find = Child<QPushButton>(&window, "超级按钮1");
    QVERIFY(find->isEnabled());
    QCOMPARE(find->text(), QStringLiteral("查找文件"));
  }

  void RefusedFindShowsWhy() {
    MainWindow window;
    window.show();
    BoxAnswerer boxes;
    // With no search directory the find is refused with exactly one box, and no find starts.
    Child<QPushButton>(&window, "超级按钮1")->click();
    QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("请添加查找目录！")});
    QVERIFY(!window.Find().Running());
  }

  // Only the two directories survive a close, a name that is not UTF-8 byte for byte.
  void CloseWritesTheDirectories() {
    // Four bytes that are not valid UTF-8; the box shows one U+FFFD for each, while SearchDir
    // keeps the bytes.
    const std::string odd = "/tmp/\xb2\xe2\xca\xd4";  // GBK bytes, not UTF-8
    // Three sections are written, but after the close the file must hold only the two directory
    // sections, with CRLF line ends, and the suffix section gone.
    RewriteSettings({{"载入目录", "载入目录", odd},
                     {"保存目录", "保存目录", "/目标"},
                     {"文件后缀", "文件后缀", "txt"}});
    {
      MainWindow window;
      QCOMPARE(window.SearchDir(), odd);
      QCOMPARE(Child<QLineEdit>(&window, "编辑框1")->text(),
               QStringLiteral("/tmp/\uFFFD\uFFFD\uFFFD\uFFFD"));
      QCOMPARE(window.TargetDir(), "/目标");
      QSignalSpy closed(&window, &MainWindow::Closed);
      window.close();
      // Closing emits Closed exactly once, before the file is read.
      QCOMPARE(closed.count(), 1);
    }
    const std::string file = ReadFile("dataconfig.ini");
    QCOMPARE(file, "[载入目录]\r\n载入目录=" + odd + "\r\n[保存目录]\r\n保存目录=/目标\r\n");
    // An edited box gives its new text.
    {
      MainWindow window;
      Child<QLineEdit>(&window, "编辑框1")->setText(QStringLiteral("/新"));
      QCOMPARE(window.SearchDir(), "/新");
    }
  }

  // The icon opens the settings window modeless, the caption modal; a second opening raises
  // the one already open.
  void SettingsWindowOpenings() {
    MainWindow window;
    window.show();
    window.OpenFilterSettings(false);
    auto* first = window.findChild<QDialog*>();
    QVERIFY(first && first->isVisible());
    QVERIFY(!first->isModal());
    QCOMPARE(first->windowTitle(), QStringLiteral("查找文件设置"));
    // Opening while a settings window is shown brings that one forward, even when asked for the
    // modal kind.
    window.OpenFilterSettings(true);  // already open: brought to the front, not a second one
    QCOMPARE(window.findChildren<QDialog*>().size(), 1);
    first->reject();
    // The rejected dialog is deleted later, so the test waits for it to disappear.
    QTRY_VERIFY(window.findChild<QDialog*>() == nullptr);

    bool was_modal = false;
    // The modal opening blocks in its own event loop until the dialog closes, so the check is
    // queued on a timer that fires inside that loop; it records whether the dialog is the active
    // modal one and rejects it so the call returns.
    QTimer::singleShot(50, &window, [&] {
      auto* dialog = window.findChild<QDialog*>();
      was_modal = dialog && dialog->isModal() && QApplication::activeModalWidget() == dialog;
      if (dialog) dialog->reject();
    });
    window.OpenFilterSettings(true);  // returns when the window closes
    QVERIFY(was_modal);
  }

  void TutorialAndUpdateCheck() {
    MainWindow window;
    window.show();
    window.OpenTutorial();
    // A second opening must not add a second visible tutorial window.
    window.OpenTutorial();
    QWidgetList tutorials;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QStringLiteral("使用教程")) tutorials << w;
    QCOMPARE(tutorials.size(), 1);
    BoxAnswerer boxes;
    // The results are compared straight after the call, so the box must be shown and answered by
    // the answerer's timer within ShowUpdateCheck itself.
    window.ShowUpdateCheck();
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("当前版本：Quelvane1.0")});
    QCOMPARE(boxes.captions, QStringList{QStringLiteral("检查更新：")});
  }

  void MinimiseKeepsTheTitle() {
    MainWindow window;
    window.show();
    auto* minimise = Child(&window, "图片框3");
    // 图片框3 is the 22 × 16 picture at the top right; minimising through it must leave the title as
    // it was.
    QTest::mouseClick(minimise, Qt::LeftButton);
    QCOMPARE(window.windowTitle(), QStringLiteral("Quelvane1.0"));
  }

  // Closing while the duplicate pass hashes: no crash, no hang, the settings written.
  void CloseDuringADuplicatePass() {
    TempDir files;
    // Six identical 8 MiB files (8 << 20 = 8,388,608 bytes) all match, so the duplicate pass must
    // hash every one.
    const std::string big = Content(8 << 20, 7);
    for (int i = 0; i < 6; ++i)
      WriteFile(files / ("f" + std::to_string(i) + ".txt"), big);
    {
      MainWindow window;
      window.show();
      BoxAnswerer boxes;
      window.SetSearchDir(files.path());
      window.Settings() = Settings("txt");
      window.Settings().ShowDuplicates = true;
      window.RunFind();
      // Closes once the status says the duplicate pass has begun, or at once if the find already
      // ended; the window is then destroyed at the end of the block while the pass may still be
      // running.
      QTRY_VERIFY_WITH_TIMEOUT(window.Status()->Text(0) == QStringLiteral("开始识别重复文件：") ||
                                   !window.Find().Running(),
                               20000);
      window.close();
    }
    // The settings file must still hold the search directory after that close.
    QVERIFY(ReadFile("dataconfig.ini").find("载入目录=" + files.path()) != std::string::npos);
  }

  // A drag on the title area moves the window.
  void DragMovesTheWindow() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    QWidget* title = Child(&window, "图片框1");
    // Press, move and release happen on the title picture; the move is built by hand so its
    // buttons hold the left button, as a real drag does.
    QTest::mousePress(title, Qt::LeftButton, {}, QPoint(500, 40));
    QMouseEvent move(QEvent::MouseMove, QPointF(560, 70), title->mapToGlobal(QPointF(560, 70)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(560, 70));
    // The window moves by the pointer's travel: (560, 70) − (500, 40) = (60, 30).
    QCOMPARE(window.pos(), start + QPoint(60, 30));
  }
};

// Creates the QApplication and runs every test slot; the moc file is included because the Q_OBJECT
// class is declared in this .cpp.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
