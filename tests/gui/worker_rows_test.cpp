// What the window hands its workers of the rows instead of a copy of each: the files of
// FilesSnapshot (the duplicate pass plans on them), and the outline a header click's sort and
// the free-space plan are made from. Each must answer exactly as the list itself would.
#include <QHeaderView>
#include <QProgressBar>
#include <QTableView>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "fileops/keep_rules.h"
#include "fileops/protected_folders.h"
#include "gui_support.h"
#include "results/result_list.h"
#include "support/fixture.h"

using namespace quelvane;
using namespace quelvane::testing;

namespace {

const std::vector<int> kSortableColumns = {ColSeq,      ColName,     ColPath,     ColSize,
                                           ColCreated, ColModified, ColDupState, ColDigest};

FileFacts Facts(uint64_t bytes, uint64_t inode, int64_t modified, bool born) {
  FileFacts facts;
  facts.bytes = bytes;
  facts.device = 2049;
  facts.inode = inode;
  facts.modified = {modified, 0};
  facts.changed = facts.modified;
  facts.born = {modified - 3600, 0};
  facts.has_birth_time = born;
  return facts;
}

// A walk's delivery of `count` files under /data/<folder>/, numbered from `first`.
SharedBatch Delivery(const std::string& folder, int first, int count) {
  auto batch = std::make_shared<FoundBatch>();
  for (int i = first; i < first + count; ++i) {
    // Names that sort apart from their numbers, some not ASCII; sizes and times with ties.
    const std::string name = (i % 4 == 0 ? "照片" : "file") + std::to_string((i * 7) % 23) +
                             "-" + std::to_string(i) + ".jpg";
    batch->Add("/data/" + folder + "/" + name, name.size(),
               Facts(100 + static_cast<uint64_t>(i % 5) * 10, 500 + static_cast<uint64_t>(i),
                     1700000000 + (i % 6) * 86400, i % 3 != 0));
  }
  batch->Seal();
  return batch;
}

RowDigestBytes Digest(uint8_t seed) {
  RowDigestBytes digest{};
  for (size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(seed * 37 + i);
  return digest;
}

// Rows from three deliveries and two made by hand, in every duplicate state, some with a
// digest, ticked, done, and with texts set by hand in each sortable column; sorted, numbered
// and sorted again, so that no row stands where it was added.
void FillMixedRows(ResultList& list) {
  list.AppendFound(Delivery("a", 0, 30));
  list.AppendFound(Delivery("b/c", 30, 25));
  std::vector<RowData> by_hand(2);
  by_hand[0].cells[ColName] = "手写.txt";
  by_hand[0].cells[ColPath] = "/data/hand/手写.txt";
  by_hand[0].cells[ColSize] = "很大";
  by_hand[0].facts = Facts(120, 9001, 1700000000, true);
  by_hand[1].cells[ColName] = "z.txt";
  by_hand[1].cells[ColPath] = "/data/hand/other-name";
  by_hand[1].cells[ColModified] = "2021-05-06 07:08:09";
  by_hand[1].facts = Facts(130, 9002, 1700003600, false);
  list.AppendRows(std::move(by_hand));
  list.AppendFound(Delivery("d", 55, 20));
  const int n = list.RowCount();
  for (int r = 0; r < n; ++r) {
    switch (r % 7) {
      case 0:
        list.SetDupState(r, DupState::Of(DupKind::Candidate));
        break;
      case 1:
      case 2:
        list.SetDupState(r, DupState::Group(static_cast<uint32_t>(1 + r % 5)));
        list.SetDigest(r, Digest(static_cast<uint8_t>(r % 5)));
        break;
      case 3:
        list.SetDupState(r, DupState::Of(DupKind::None));
        if (r % 2) list.SetDigest(r, Digest(static_cast<uint8_t>(r)));
        break;
      case 4:
        list.SetDupState(r, DupState::Of(DupKind::Unidentified));
        break;
      case 5:
        list.SetDupState(r, DupState::Of(DupKind::Unfinished));
        break;
      default:
        break;  // no pass looked at it
    }
    if (r % 3 == 0) list.SetRowChecked(r, true);
  }
  list.SortByColumn(ColSize, ByNumber, false);
  list.Renumber();
  list.SortByColumn(ColName, ByText, true);
  list.MarkRowsDone({list.IdAt(4), list.IdAt(9)});
  list.SetCellText(1, ColName, "aaa手写");
  list.SetCellText(2, ColPath, "/zzz");
  list.SetCellText(3, ColSeq, "12a");
  list.SetCellText(5, ColSeq, "7");  // the number it would show for 7, kept as a number
  list.SetCellText(6, ColDupState, "另记");
  list.SetCellText(7, ColDigest, "not a digest");
  list.SetCellText(8, ColCreated, "2001-02-03 04:05:06");
  list.SetCellText(10, ColModified, "坏的时间");
  list.SetCellText(11, ColSize, "3 MB");
}

}  // namespace

class WorkerRowsTest : public QObject {
  Q_OBJECT
 private slots:
  // The files a pass plans on are every row's, in list order, with its identity: as the rows
  // were added, after a sort, and after the list was emptied and filled anew; and they stay
  // readable after the list lets its rows go.
  void FilesSnapshotNamesEveryRowInListOrder_data() {
    QTest::addColumn<bool>("mixed");
    QTest::addColumn<bool>("refilled");
    QTest::addColumn<int>("sort_column");
    QTest::newRow("as added") << false << false << -1;
    QTest::newRow("sorted by name") << false << false << int(ColName);
    QTest::newRow("mixed rows, sorted") << true << false << -1;
    QTest::newRow("mixed rows, sorted by size") << true << false << int(ColSize);
    QTest::newRow("emptied and filled again") << true << true << -1;
    QTest::newRow("filled again and sorted") << true << true << int(ColPath);
  }
  void FilesSnapshotNamesEveryRowInListOrder() {
    QFETCH(bool, mixed);
    QFETCH(bool, refilled);
    QFETCH(int, sort_column);
    ResultList list;
    if (mixed) {
      FillMixedRows(list);
    } else {
      list.AppendFound(Delivery("a", 0, 30));
      list.AppendFound(Delivery("b", 30, 1));
      list.AppendFound(Delivery("c", 31, 12));
    }
    if (refilled) {
      list.ClearRows();
      list.AppendFound(Delivery("e", 100, 7));
      list.AppendFound(Delivery("f", 107, 9));
    }
    if (sort_column >= 0) list.SortByColumn(sort_column, ByText, sort_column != ColSize);
    const RowFiles files = list.FilesSnapshot();
    QCOMPARE(files.rows.size(), size_t(list.RowCount()));
    std::vector<std::string> names;
    size_t k = 0;
    for (const auto& [id, file] : files.rows) {
      const int row = static_cast<int>(k);
      QCOMPARE(id, list.IdAt(row));
      QCOMPARE(file, list.FileAt(row));
      QCOMPARE(files.rows[k].first, id);
      QCOMPARE(files.rows[k].second, file);
      names.emplace_back(file->Name());
      ++k;
    }
    QCOMPARE(k, files.rows.size());
    list.ClearRows();
    for (size_t i = 0; i < files.rows.size(); ++i)
      QCOMPARE(std::string(files.rows[i].second->Name()), names[i]);
  }

  // A sort of the outline of a list gives the list's own order, in every column the header
  // sorts and both ways, and shows the very texts the list shows in that column.
  void OutlineSortsAsTheList_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    for (int column : kSortableColumns) {
      const QByteArray name = QByteArray::fromStdString(ResultList::ColumnTitle(column));
      QTest::newRow((name + " ascending").constData()) << column << true;
      QTest::newRow((name + " descending").constData()) << column << false;
    }
  }
  void OutlineSortsAsTheList() {
    QFETCH(int, column);
    QFETCH(bool, ascending);
    ResultList list;
    FillMixedRows(list);
    const int kind = *ResultList::HeaderSortKind(column);
    const ResultList outlined =
        ResultList::FromOutline(list.Outline(RowsOutline::FieldsToSort(column)));
    QCOMPARE(outlined.RowCount(), list.RowCount());
    for (int r = 0; r < list.RowCount(); ++r) {
      QCOMPARE(outlined.IdAt(r), list.IdAt(r));
      QCOMPARE(outlined.FileAt(r), list.FileAt(r));
      QCOMPARE(outlined.CellText(r, column), list.CellText(r, column));
    }
    const std::vector<RowId> order = list.SortedIds(column, kind, ascending);
    QCOMPARE(outlined.SortedIds(column, kind, ascending), order);
    // The order tells the rows apart: it is not the list's order as it stands.
    std::vector<RowId> now;
    for (int r = 0; r < list.RowCount(); ++r)
      now.push_back(list.IdAt(r));
    QVERIFY(order != now);
  }

  // The free-space plan made from the outline of the states is the plan made from a copy of
  // the rows, for every keep rule, protected folders included, and frees as many bytes.
  void StateOutlinePlansAsACopy_data() {
    QTest::addColumn<int>("rule");
    for (KeepRule rule : AllKeepRules())
      QTest::newRow(std::string(KeepRuleName(rule)).c_str()) << int(rule);
  }
  void StateOutlinePlansAsACopy() {
    QFETCH(int, rule);
    TempDir dir;
    // Three groups of real files, one of them partly in a protected folder; between them
    // rows of no group, and one grouped row whose path was set by hand into that folder.
    ResultList list;
    list.SetSearchRoot(dir.path());
    auto batch = std::make_shared<FoundBatch>();
    const std::vector<std::pair<std::string, uint32_t>> files = {
        {"x/one.txt", 1},  {"keep/one.txt", 1}, {"y/one.txt", 1},  {"alone.txt", 0},
        {"x/two.txt", 2},  {"y/two-longer.txt", 2}, {"keep/two.txt", 2}, {"x/three.txt", 3},
        {"z/three.txt", 3}, {"other.txt", 0},   {"w/three.txt", 3}};
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string path = dir / files[i].first;
      WriteFile(path, std::string(100 + 10 * files[i].second, 'a'));
      const std::optional<FileFacts> facts = FactsOfPath(path);
      QVERIFY(facts);
      const std::string name = path.substr(path.rfind('/') + 1);
      batch->Add(path, name.size(), *facts);
    }
    batch->Seal();
    list.AppendFound(batch);
    for (int r = 0; r < list.RowCount(); ++r) {
      const uint32_t group = files[static_cast<size_t>(r)].second;
      list.SetDupState(r, group ? DupState::Group(group) : DupState::Of(DupKind::None));
    }
    list.SetCellText(7, ColPath, dir / "keep/three.txt");
    list.SortByColumn(ColName, ByText, false);
    const ProtectedFolders protect({dir / "keep"});
    const ResultList copy = list.RowsSnapshot();
    const ResultList outlined = ResultList::FromOutline(list.Outline(RowsOutline::kStates));
    const KeepPlan expected = PlanKeep(copy, static_cast<KeepRule>(rule), protect);
    const KeepPlan got = PlanKeep(outlined, static_cast<KeepRule>(rule), protect);
    QVERIFY(expected.removable > 0);
    QCOMPARE(got.kept, expected.kept);
    QCOMPARE(got.removable, expected.removable);
    QCOMPARE(got.rows.size(), expected.rows.size());
    for (size_t i = 0; i < got.rows.size(); ++i) {
      QCOMPARE(got.rows[i].id, expected.rows[i].id);
      QCOMPARE(int(got.rows[i].role), int(expected.rows[i].role));
      QCOMPARE(got.rows[i].is_protected, expected.rows[i].is_protected);
      QCOMPARE(got.rows[i].compare_row, expected.rows[i].compare_row);
      QCOMPARE(got.rows[i].compare_id, expected.rows[i].compare_id);
    }
    const uint64_t freed = FreedBytes(copy, expected);
    QVERIFY(freed > 0);
    QCOMPARE(FreedBytes(outlined, got), freed);
  }

  // A click on a column title of a list too long to sort in place goes through a worker and
  // puts the rows in the order a click sorting in place gives, colours included.
  void LargeListHeaderClickSortsAsInPlace_data() {
    QTest::addColumn<int>("column");
    for (int column : {int(ColDupState), int(ColSeq), int(ColDigest), int(ColPath)})
      QTest::newRow(ResultList::ColumnTitle(column).c_str()) << column;
  }
  void LargeListHeaderClickSortsAsInPlace() {
    QFETCH(int, column);
    MainWindow window;
    window.Settings().ShowDuplicates = true;
    ResultList& list = window.List();
    FillMixedRows(list);
    for (int first = 1000; list.RowCount() < 24000; first += 2000)
      list.AppendFound(Delivery("many/" + std::to_string(first), first, 2000));
    for (int r = 0; r < list.RowCount(); r += 11) {
      list.SetDupState(r, DupState::Group(static_cast<uint32_t>(1 + r % 97)));
      list.SetDigest(r, Digest(static_cast<uint8_t>(r % 97)));
    }
    list.SortByColumn(ColSize, ByNumber, true);
    list.Renumber();
    list.SetCellText(13, ColSeq, "x");
    ResultList in_place = list.RowsSnapshot();
    in_place.HeaderClick(column, true);
    emit window.Table()->horizontalHeader()->sectionClicked(column);
    QVERIFY(window.SortingByHeader());
    QTRY_VERIFY_WITH_TIMEOUT(!window.SortingByHeader(), 30000);
    QCOMPARE(list.SortToggle(), in_place.SortToggle());
    for (int r = 0; r < list.RowCount(); ++r) {
      QCOMPARE(list.IdAt(r), in_place.IdAt(r));
      QCOMPARE(list.ColourOf(r, ColName), in_place.ColourOf(r, ColName));
    }
  }

  // The progress bar's text shows and hides as asked, and the bar keeps painting.
  void ProgressTextShowsAndHides() {
    MainWindow window;
    window.show();
    auto* bar = Child<QProgressBar>(&window, "进度条1");
    QVERIFY(bar);
    window.SetProgressText("已比较 1 MB / 2 MB，50%");
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->format(), QStringLiteral("已比较 1 MB / 2 MB，50%%"));
    QVERIFY(bar->updatesEnabled());
    window.SetProgressText({});
    QVERIFY(!bar->isTextVisible());
    QVERIFY(bar->updatesEnabled());
    window.SetProgressText("x");
    QVERIFY(bar->isTextVisible());
    QVERIFY(bar->updatesEnabled());
  }
};

QTEST_MAIN(WorkerRowsTest)
#include "worker_rows_test.moc"
