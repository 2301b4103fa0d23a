/*
 * The main frameless window of a file finder. It builds the title strip, the result table, the
 * directory, edit and find groups and the status bar, then wires their clicks to finds, file
 * commands, export and header sorts. The result list m_list is shared by the table's model, the
 * cleanup strip and every command. The worker pool and dispatcher carry finds and large sorts off
 * the UI thread and post results back to it. A find and a file command refuse to start while the
 * other is busy, and the model's hold blocks select-all and header sorts. The window is also the
 * view those commands call back into, reaching buttons by object name or Control value and driving
 * the status panes and progress bar. Closing stops the find, joins the pool and the file commands,
 * then saves both directories.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QUrl>
#include <thread>

#include "app/app_text.h"
#include "app/byte_line_edit.h"
#include "app/chrome.h"
#include "app/cleanup_strip.h"
#include "app/desktop_services.h"
#include "app/dir_box.h"
#include "app/filter_settings_window.h"
#include "app/message_box.h"
#include "app/result_model.h"
#include "app/row_menu.h"
#include "app/status_bar.h"
#include "app/tutorial_window.h"
#include "dupes/duplicate_grouper.h"
#include "dupes/find_with_duplicates.h"
#include "search/find_command.h"
#include "search/settings_file.h"

namespace quelvane {
namespace {

// Set as the window title in the constructor, and again after each minimise.
const QString kTitle = QStringLiteral("Quelvane1.0");
// Filled over the whole window by paintEvent; the window has no system frame to paint it.
const QColor kBackground(236, 236, 236);
// Captions drawn on the title picture.
const QString kTitleCaptionStyle = QStringLiteral("color: #ffffff;");

// Hashing workers yield the cores to the UI thread: the list must stay responsive while they
// read; they lose nothing when the window has nothing to do.
constexpr int kWorkerNiceness = 5;

// The object names of the "全选" box and the two directory boxes.
const QString kSelectAllBox = QStringLiteral("选择框1");
// Edit() finds the directory boxes by these names. They must match the names BuildGroups gives the
// two ByteLineEdits, or SearchDir and TargetDir return empty strings and the setters do nothing.
const QString kSearchDirBox = QStringLiteral("编辑框1");
const QString kTargetDirBox = QStringLiteral("编辑框2");

// The object name of the widget, or the menu entry, that shows a control the commands address.
QString ControlName(Control control) {
  // Button() and SetEnabled() look widgets up by this name, so each case must match the name used
  // where that widget is built; FindButton's name is also what the window's style sheet selects
  // on.
  switch (control) {
    case Control::FindButton:
      return QStringLiteral("超级按钮1");
    case Control::MoveButton:
      return QStringLiteral("超级按钮2");
    case Control::CopyButton:
      return QStringLiteral("超级按钮5");
    case Control::ExportButton:
      return QStringLiteral("超级按钮6");
    case Control::DeleteCheckedButton:
      return QStringLiteral("超级按钮7");
    case Control::DeleteDupesButton:
      return QStringLiteral("超级按钮10");
    case Control::DeleteFileEntry:
      return QStringLiteral("删除文件");
    case Control::TickByRuleButton:
      return ShowText(kTickByRuleButton);
  }
  return {};
}

// The name is what Button() and the style sheet's #-rules select on; every button made here gets
// the shared UI font and a hand cursor.
QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& text,
                        const QRect& place) {
  auto* button = Placed(new QPushButton(text, parent), name, place);
  button->setFont(UiFont());
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QGroupBox* MakeGroup(QWidget* parent, const QString& name, const QString& title,
                     const QRect& place) {
  auto* group = Placed(new QGroupBox(title, parent), name, place);
  group->setFont(UiFont());
  return group;
}

}  // namespace

// Builds the children in a fixed order: the strip needs the edit group from BuildGroups, and the
// status bar must come after the groups so that raising it puts it above them.
MainWindow::MainWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(kTitle);
  // Children are placed at absolute pixel rectangles that assume this size.
  setFixedSize(1146, 664);
  setFont(UiFont());
  // Closing does not delete the window: closeEvent stops the work and emits Closed.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Centres the window on the primary screen's free area; without a screen it keeps its default
  // place.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // For a 1920×1040 area at the origin, center() is (959, 519); minus (573, 332) the window's
    // top-left lands at (386, 187).
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  // Set on the window, so these rules reach every child widget. The #超级按钮1 rules style only the
  // find button.
  setStyleSheet(QStringLiteral(
      "QGroupBox { border: 1px solid #c8c8c8; border-radius: 4px; margin-top: 8px; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: #333; }"
      "QPushButton { background: #fbfbfb; border: 1px solid #b9b9b9; border-radius: 3px; }"
      "QPushButton:hover { background: #eaf2fb; border-color: #5b93d3; }"
      "QPushButton:pressed { background: #d6e6f7; }"
      "QPushButton:disabled { color: #9a9a9a; background: #f0f0f0; border-color: #d0d0d0; }"
      "QPushButton#超级按钮1 { background: #2f6fb5; color: white; border: none;"
      "  font-size: 16px; border-radius: 4px; }"
      "QPushButton#超级按钮1:hover { background: #3a7fcb; }"
      "QPushButton#超级按钮1:disabled { background: #8fb0d6; color: #eef3f9; }"
      "QLineEdit { background: white; border: 1px solid #b9b9b9; border-radius: 2px;"
      "  padding: 0 3px; }"
      "QLineEdit:focus { border-color: #5b93d3; }"));

  // Made before the surfaces exist; the surfaces are registered with it once everything is built.
  auto* dragger = new WindowDragger(this);
  BuildTitleArea();
  BuildList();
  BuildGroups();
  // The edit group passed here exists only after BuildGroups has run. The strip shares the list,
  // the pool and the dispatcher with the window.
  m_strip = new CleanupStrip(this, findChild<QGroupBox*>(QStringLiteral("分组框3")), m_list,
                             m_pool, m_dispatcher);
  connect(m_strip, &CleanupStrip::UndoRequested, this,
          [this] { RunFileCommand(FileCommand::UndoTrash); });
  connect(m_strip, &CleanupStrip::StopRequested, this, [this] { StopFind(); });
  // Escape stops a running find from anywhere in the window, the same as the strip's stop.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] { StopFind(); });
  // Built last, so the status bar is raised over the group boxes that reach into its row.
  BuildStatusBar();
  // Pressing on these pictures, captions or the status bar drags the frameless window. The lookup
  // reaches into the group boxes, and a name that is not found is skipped.
  for (const char* name : {"图片框1", "图片框7", "图片框9", "透明标签6", "透明标签11", "透明标签2",
                           "透明标签3", "透明标签4", "透明标签7", "状态条1"}) {
    if (auto* surface = findChild<QWidget*>(QString::fromUtf8(name))) dragger->Watch(surface);
  }

  // Read only after BuildGroups, since the setters write into the directory boxes and do nothing
  // when those boxes are missing.
  const Directories dirs = LoadDirectories();
  SetTargetDir(dirs.target);
  SetSearchDir(dirs.search);
  // hardware_concurrency() returns 0 when the count is unknown; the pool then gets one worker. On
  // eight cores it gets eight, each at niceness 5.
  const unsigned cores = std::thread::hardware_concurrency();
  m_pool.Start(cores > 0 ? static_cast<int>(cores) : 1, kWorkerNiceness);
}

// StopWork comes first, so no worker or file command posts into members that are about to be
// deleted.
MainWindow::~MainWindow() {
  StopWork();
  delete m_settings_window;
  delete m_tutorial_window;
  delete m_table;
  delete m_model;
}

// Builds the title strip at the top of the window. Icons act on release, except the update icon,
// which acts on press; both icon and caption of the filter settings open that window.
void MainWindow::BuildTitleArea() {
  auto* title =
      new PictureBox(QStringLiteral("图片框1"), QStringLiteral(":/pictures/title.svg"), this);
  title->setGeometry(0, 0, 1152, 88);
  Placed(new PictureBox(QStringLiteral("图片框9"), QStringLiteral(":/pictures/banner.svg"), this),
         QStringLiteral("图片框9"), QRect(790, 23, 220, 28));
  Placed(new PictureBox(QStringLiteral("图片框7"), QStringLiteral(":/pictures/logo.svg"), this),
         QStringLiteral("图片框7"), QRect(741, 16, 50, 50));
  auto* tagline = new CaptionLabel(QStringLiteral("透明标签6"),
                                   QStringLiteral("─筛选文件类型、大小、名称、重复文件"),
                                   QRect(833, 54, 358, 35), this);
  tagline->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* settings_icon = Placed(
      new PictureBox(QStringLiteral("图片框4"), QStringLiteral(":/pictures/settings.svg"), this),
      QStringLiteral("图片框4"), QRect(49, 7, 54, 54));
  auto* settings_caption = new CaptionLabel(QStringLiteral("透明标签1"), QStringLiteral("筛选设置"),
                                            QRect(49, 60, 67, 24), this);
  auto* tutorial_icon = Placed(
      new PictureBox(QStringLiteral("图片框6"), QStringLiteral(":/pictures/tutorial.svg"), this),
      QStringLiteral("图片框6"), QRect(224, 10, 50, 50));
  new CaptionLabel(QStringLiteral("透明标签11"), QStringLiteral("使用教程"), QRect(218, 61, 67, 24),
                   this);
  auto* update_icon = Placed(
      new PictureBox(QStringLiteral("图片框5"), QStringLiteral(":/pictures/update.svg"), this),
      QStringLiteral("图片框5"), QRect(308, 9, 52, 52));
  new CaptionLabel(QStringLiteral("透明标签2"), QStringLiteral("检查更新"), QRect(307, 61, 67, 24),
                   this);
  auto* minimise = Placed(
      new PictureBox(QStringLiteral("图片框3"), QStringLiteral(":/pictures/minimise.svg"), this),
      QStringLiteral("图片框3"), QRect(1090, 7, 22, 16));
  auto* close_box = Placed(
      new PictureBox(QStringLiteral("图片框2"), QStringLiteral(":/pictures/close.svg"), this),
      QStringLiteral("图片框2"), QRect(1118, 2, 24, 24));
  // Only the captions created so far get white text. BuildList and BuildGroups run later, so the
  // summary and the directory captions keep the default colour.
  for (auto* label : findChildren<CaptionLabel*>())
    label->setStyleSheet(kTitleCaptionStyle);
  for (auto* box : {settings_icon, tutorial_icon, update_icon, minimise, close_box})
    box->setCursor(Qt::PointingHandCursor);
  settings_caption->setCursor(Qt::PointingHandCursor);
  minimise->setToolTip(QStringLiteral("最小化"));
  close_box->setToolTip(QStringLiteral("关闭"));

  // The icon opens the filter settings without blocking; the caption opens them modal.
  connect(settings_icon, &PictureBox::Released, this, [this] { OpenFilterSettings(false); });
  connect(settings_caption, &CaptionLabel::Released, this, [this] { OpenFilterSettings(true); });
  connect(tutorial_icon, &PictureBox::Released, this, [this] { OpenTutorial(); });
  connect(update_icon, &PictureBox::Pressed, this, [this] { ShowUpdateCheck(); });
  // Minimising also sets the title again.
  connect(minimise, &PictureBox::Released, this, [this] {
    showMinimized();
    setWindowTitle(kTitle);
  });
  connect(close_box, &PictureBox::Released, this, [this] { close(); });
}

// The table is a view over ResultModel, which wraps m_list. Selection, sorting and checks all go
// back into m_list rather than being kept by the view.
void MainWindow::BuildList() {
  m_model = new ResultModel(m_list, this);
  m_table = Placed(new QTableView(this), QStringLiteral("超级列表框1"), QRect(3, 89, 1140, 415));
  m_table->setModel(m_model);
  m_table->setFont(UiFont());
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setShowGrid(true);
  // The view never sorts itself: header clicks go to SortByHeader, which reorders m_list.
  m_table->setSortingEnabled(false);
  m_table->setWordWrap(false);
  m_table->setTextElideMode(Qt::ElideRight);
  m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // With a fixed 22-pixel row height, the view does not measure each row, which matters for very
  // long lists.
  m_table->verticalHeader()->setDefaultSectionSize(22);
  QHeaderView* header = m_table->horizontalHeader();
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(10);
  // Every column starts at the width ColumnWidth gives it; the sequence column is widened later by
  // fit_sequence.
  for (int c = 0; c < kColumnCount; ++c)
    m_table->setColumnWidth(c, ColumnWidth(c));
  m_table->setStyleSheet(QStringLiteral(
      "QTableView { background: white; color: black; gridline-color: #dcdcdc;"
      "  border: 1px solid #b4b4b4; selection-background-color: #cfe3f9;"
      "  selection-color: black; }"
      "QHeaderView::section { background: #f4f4f4; border: none;"
      "  border-right: 1px solid #d8d8d8; border-bottom: 1px solid #cfcfcf; padding: 2px 4px; }"));

  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    SortByHeader(column);
  });
  m_table->setItemDelegate(new ResultDelegate(m_table));
  // Five and more digits do not fit the sequence column's 40 pixels; it widens as rows come.
  auto fit_sequence = [this] {
    // Recomputed from the row count after every insert and reset, so the width follows the largest
    // sequence number shown.
    m_table->setColumnWidth(ColSeq, SequenceColumnWidth(m_table->font(), m_model->rowCount()));
  };
  connect(m_model, &QAbstractItemModel::rowsInserted, this, fit_sequence);
  connect(m_model, &QAbstractItemModel::modelReset, this, fit_sequence);
  // The list follows the selected row, not the current one: the view makes its first row
  // current when it gets the focus, without selecting it, and a row command must not act on a
  // row that does not show as selected.
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // Under SingleSelection, at most one row is selected, so the first entry is the only one; an
    // empty selection clears the list's row.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    m_list.SetSelectedRow(rows.isEmpty() ? std::nullopt : std::optional<int>(rows.front().row()));
  });
  // After a reorder, the view's selection is set again from the row m_list still holds as
  // selected.
  connect(m_model, &ResultModel::Reordered, this, [this] { FollowSelection(); });
  // A reset drops the selected row. This handler runs after fit_sequence, which was connected
  // first.
  connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_list.SetSelectedRow({}); });
  // The menu's delete goes through the same worker as the buttons, with the same waiting rules.
  new RowMenu(m_table, m_list, *this, [this] { RunFileCommand(FileCommand::DeleteCurrent); });

  // The name must equal kSelectAllBox, which SetSelectAll looks up.
  auto* select_all = Placed(new QCheckBox(QStringLiteral("全选"), this), QStringLiteral("选择框1"),
                            QRect(11, 508, 62, 16));
  select_all->setFont(UiFont());
  // clicked fires only on a user click, not on setChecked, so SetSelectAll can set the box without
  // ticking every row.
  connect(select_all, &QCheckBox::clicked, this, [this, select_all](bool on) {
    if (m_model->Held()) {
      select_all->setChecked(!on);  // the click changes nothing while a command works
      return;
    }
    m_list.SetAllChecked(on);
  });

  // Holds the text set by SetSummary. It is built after the title captions were styled, so it
  // keeps the default colour.
  m_summary =
      new CaptionLabel(QStringLiteral("透明标签7"), QString(), QRect(83, 502, 405, 32), this);
  m_summary->setWordWrap(true);
}

// Builds three group boxes along the bottom edge. Rectangles of widgets inside a group are
// relative to that group, not to the window.
void MainWindow::BuildGroups() {
  QGroupBox* dirs = MakeGroup(this, QStringLiteral("分组框2"), QStringLiteral("设置目录："),
                              QRect(3, 527, 509, 112));
  new CaptionLabel(QStringLiteral("透明标签3"), QStringLiteral("查找目录："), QRect(7, 22, 56, 32),
                   dirs);
  // These names must match kSearchDirBox and kTargetDirBox.
  Placed(new ByteLineEdit(dirs), QStringLiteral("编辑框1"), QRect(70, 25, 295, 26));
  // No click handler is connected here for the browse and open-folder buttons; the group and the
  // window go to ConnectDirBoxes afterwards.
  MakeButton(dirs, QStringLiteral("超级按钮3"), QStringLiteral("浏览"), QRect(374, 25, 50, 26));
  MakeButton(dirs, QStringLiteral("超级按钮8"), QStringLiteral("打开文件夹"),
             QRect(431, 25, 70, 26));
  new CaptionLabel(QStringLiteral("透明标签4"), QStringLiteral("目标目录："), QRect(7, 62, 56, 32),
                   dirs);
  Placed(new ByteLineEdit(dirs), QStringLiteral("编辑框2"), QRect(70, 66, 295, 26));
  MakeButton(dirs, QStringLiteral("超级按钮4"), QStringLiteral("浏览"), QRect(374, 66, 50, 26));
  MakeButton(dirs, QStringLiteral("超级按钮9"), QStringLiteral("打开文件夹"),
             QRect(431, 66, 70, 26));
  ConnectDirBoxes(dirs, *this);

  // This name is the one the constructor looks up to hand the group to CleanupStrip.
  QGroupBox* edit = MakeGroup(this, QStringLiteral("分组框3"), QStringLiteral("编辑："),
                              QRect(513, 527, 372, 112));
  auto* move = MakeButton(edit, QStringLiteral("超级按钮2"), QStringLiteral("剪切到目标文件夹"),
                          QRect(17, 25, 115, 26));
  auto* copy = MakeButton(edit, QStringLiteral("超级按钮5"), QStringLiteral("复制到目标文件夹"),
                          QRect(17, 66, 115, 26));
  auto* delete_checked = MakeButton(edit, QStringLiteral("超级按钮7"),
                                    QStringLiteral("删除选中文件"), QRect(145, 25, 90, 26));
  auto* export_list = MakeButton(edit, QStringLiteral("超级按钮6"), QStringLiteral("导出excel"),
                                 QRect(145, 64, 90, 26));
  auto* delete_dupes = MakeButton(edit, QStringLiteral("超级按钮10"),
                                  QStringLiteral("一键删除重复文件"), QRect(248, 25, 115, 26));
  // Every file button goes through RunFileCommand, which refuses while a find runs.
  connect(move, &QPushButton::clicked, this, [this] { RunFileCommand(FileCommand::Move); });
  connect(copy, &QPushButton::clicked, this, [this] { RunFileCommand(FileCommand::Copy); });
  connect(delete_checked, &QPushButton::clicked, this,
          [this] { RunFileCommand(FileCommand::DeleteChecked); });
  connect(delete_dupes, &QPushButton::clicked, this,
          [this] { RunFileCommand(FileCommand::DeleteDuplicates); });
  connect(export_list, &QPushButton::clicked, this, [this] { RunExport(); });

  QGroupBox* find = MakeGroup(this, QStringLiteral("分组框4"), QStringLiteral("查找："),
                              QRect(888, 527, 256, 112));
  // Its name matches ControlName(FindButton) and the style sheet's #超级按钮1 rules.
  QPushButton* find_button = MakeButton(find, QStringLiteral("超级按钮1"), ShowText(kFindCaption),
                                        QRect(24, 25, 207, 66));
  // Checked from the start; no handler is connected here.
  auto* mode = Placed(new QRadioButton(QStringLiteral("方式1"), find), QStringLiteral("单选框1"),
                      QRect(167, 16, 72, 24));
  mode->setFont(UiFont());
  mode->setChecked(true);
  // The radio button sits on the find button's top edge; keep it above the button.
  mode->raise();
  connect(find_button, &QPushButton::clicked, this, [this] { RunFind(); });
}

// The status bar spans the bottom row, from y 622 to 641. The progress bar is placed inside that
// row, from y 625 with height 16, and starts hidden.
void MainWindow::BuildStatusBar() {
  m_status = Placed(new StatusBar(this), QStringLiteral("状态条1"), QRect(0, 622, 1146, 20));
  m_status->raise();  // drawn above the group boxes, which reach y 639
  m_progress = Placed(new QProgressBar(this), QStringLiteral("进度条1"), QRect(241, 625, 899, 16));
  m_progress->setTextVisible(false);
  m_progress->hide();
  // When panes move, the progress bar is moved back over the pane it was last given; a negative
  // pane means none has been given.
  connect(m_status, &StatusBar::PanesMoved, this, [this] {
    if (m_progress_pane >= 0) PlaceProgressOverPane(m_progress_pane);
  });
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  // Without a system frame, a thin edge keeps the window apart from what lies behind it.
  painter.setPen(QColor(170, 170, 170));
  // Shrinking by one pixel keeps the right and bottom edges inside the widget: for 1146×664 the
  // frame runs from (0,0) to (1145,663).
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Makes the view's selection match m_list's selected rows. Signals are blocked so the
// selectionChanged handler does not write the same row back into m_list while the view changes;
// only the first row is used.
void MainWindow::FollowSelection() {
  const std::vector<int> selected = m_list.SelectedRows();
  QItemSelectionModel* selection = m_table->selectionModel();
  const QSignalBlocker quiet(selection);
  if (selected.empty()) {
    selection->clearSelection();
    return;
  }
  const QModelIndex index = m_model->index(selected.front(), 0);
  selection->setCurrentIndex(index,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Starts a find with duplicate grouping. It refuses while a file command is busy or a find is
// already running, and it clears the strip only once the find is allowed.
void MainWindow::RunFind() {
  if (m_file_commands.Busy()) return;
  DuplicatePassOptions pass;
  pass.cache = m_digest_cache;
  if (m_find.Running()) return;
  m_strip->Clear();
  // A stop the person asks for keeps what the pass found; closing the window does not.
  pass.keep_on_stop = [this] { return m_find.KeepsOnStop(); };
  // Progress text from the pass goes to this window's progress bar.
  pass.on_bytes = ProgressTextSink(*this);
  m_strip->SetSearching(true);
  // On completion, the callback clears the progress text and ends the strip's searching state. The
  // strip is refreshed unless the pass stopped and was not asked to keep what it found.
  RunFindWithDuplicates(m_find, SearchDir(), m_settings, m_list, *this, m_dispatcher, m_pool,
                        std::move(pass), [this](const FindReport& report) {
                          SetProgressText({});
                          m_strip->SetSearching(false);
                          if (!report.stopped || m_find.KeepsOnStop()) m_strip->Refresh();
                        });
  // If the find did not start, the searching state set above is undone; setting it false again
  // after a completion that already ran changes nothing.
  if (!m_find.Running()) m_strip->SetSearching(false);  // refused
}

// The stop a person asks for, from Escape or the strip. StopWork uses m_find.Stop() instead, and
// the keep_on_stop answer tells the two apart.
void MainWindow::StopFind() {
  m_find.StopSearch();
}

// Refused while a find runs. The strip's choices and the target directory are read at click time.
// On completion the finished rows are marked done, then the strip and its undo state are
// refreshed.
void MainWindow::RunFileCommand(FileCommand command) {
  if (m_find.Running()) return;
  m_file_commands.Run(command, m_list, m_strip->Choices(), TargetDir(),
                      [this](const std::vector<RowId>& finished) {
                        m_list.MarkRowsDone(finished);
                        m_strip->Refresh();
                        m_strip->RefreshUndo();
                      });
}

void MainWindow::RunExport() {
  m_export.ExportToExcel(m_list);
}

// Allows one settings window at a time: a second request brings the open one forward instead of
// building another. In modal mode, exec() runs a local event loop and returns only when the window
// closes.
void MainWindow::OpenFilterSettings(bool modal) {
  if (m_settings_window) {
    m_settings_window->showNormal();
    m_settings_window->raise();
    m_settings_window->activateWindow();
    return;
  }
  auto* window = new FilterSettingsWindow(m_settings, this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  m_settings_window = window;
  PlaceBeforeShowing(window);
  if (modal) {
    window->exec();
  } else {
    window->show();
  }
}

// Follows the same one-window rule as OpenFilterSettings, but always opens without blocking.
void MainWindow::OpenTutorial() {
  if (m_tutorial_window) {
    m_tutorial_window->showNormal();
    m_tutorial_window->raise();
    m_tutorial_window->activateWindow();
    return;
  }
  auto* window = new TutorialWindow(this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  m_tutorial_window = window;
  PlaceBeforeShowing(window);
  window->show();
}

void MainWindow::ShowUpdateCheck() {
  ShowMessage(kMsgInfo, "当前版本：Quelvane1.0", "检查更新：");
}

// The order matters. The find stops first, so it hands no new pieces to the pool. The pool is then
// stopped and joined, and the file commands are waited for last.
void MainWindow::StopWork() {
  // The walk and the pass stop; the pool's workers finish the piece they hold and are joined,
  // so nothing posts to this window any more.
  m_find.Stop();
  m_pool.Stop();
  m_file_commands.StopAndWait();
}

// m_closed makes a second close just accept: the work is not stopped again, the directories are
// not saved twice and Closed is emitted only once.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_closed) {
    event->accept();
    return;
  }
  m_closed = true;
  StopWork();
  if (m_settings_window) m_settings_window->close();
  if (m_tutorial_window) m_tutorial_window->close();
  // The directories are read from the boxes while they still exist.
  SaveDirectoriesAtExit({SearchDir(), TargetDir()});
  event->accept();
  emit Closed();
}

// The lookup searches all descendants, so it reaches boxes inside the group; it returns null when
// no box has that name.
ByteLineEdit* MainWindow::Edit(const QString& name) const {
  return findChild<ByteLineEdit*>(name);
}

// Returns an empty string when the box cannot be found.
std::string MainWindow::SearchDir() const {
  if (ByteLineEdit* edit = Edit(kSearchDirBox)) return edit->Bytes();
  return {};
}

void MainWindow::SetSearchDir(const std::string& folder) {
  if (ByteLineEdit* edit = Edit(kSearchDirBox)) edit->SetBytes(folder);
}

std::string MainWindow::TargetDir() const {
  if (ByteLineEdit* edit = Edit(kTargetDirBox)) return edit->Bytes();
  return {};
}

void MainWindow::SetTargetDir(const std::string& folder) {
  if (ByteLineEdit* edit = Edit(kTargetDirBox)) edit->SetBytes(folder);
}

// May return null, for example for a control that is a menu entry rather than a button; each
// caller checks.
QPushButton* MainWindow::Button(Control control) const {
  return findChild<QPushButton*>(ControlName(control));
}

// View ---------------------------------------------------------------------------------------

Answer MainWindow::ShowMessage(int flags, const std::string& text, const std::string& caption) {
  return ShowMessageBox(this, flags, text, caption);
}

void MainWindow::SetCaption(Control control, const std::string& caption) {
  // Only push buttons take a caption; a control shown as a menu entry is left unchanged.
  if (QPushButton* b = Button(control)) b->setText(ShowText(caption));
}

// A widget with the name is tried first; failing that, a QAction with the name, which is how the
// row menu's delete entry is reached.
void MainWindow::SetEnabled(Control control, bool enabled) {
  const QString name = ControlName(control);
  if (auto* b = findChild<QWidget*>(name)) {
    b->setEnabled(enabled);
  } else if (auto* entry = findChild<QAction*>(name)) {  // a menu entry: "删除文件"
    entry->setEnabled(enabled);
  }
}

void MainWindow::SetSelectAll(bool checked) {
  if (auto* box = findChild<QCheckBox*>(kSelectAllBox)) box->setChecked(checked);
}

// repaint() paints at once instead of waiting for the event loop, so the summary shows even during
// a long turn of the loop.
void MainWindow::SetSummary(const std::string& text) {
  m_summary->setText(KeepNumbersWithUnits(ShowText(text)));
  m_summary->repaint();
}

void MainWindow::RemoveAllPanes() {
  // Clearing the panes also clears the progress bar's text.
  m_status->RemoveAll();
  SetProgressText({});
}

void MainWindow::AddPane(const std::string& text, int width, PaneStyle style) {
  m_status->Add(text, width, style);
}

void MainWindow::RemovePane(int index) {
  m_status->Remove(index);
}

void MainWindow::SetPaneWidth(int index, int width) {
  m_status->SetWidth(index, width);
}

void MainWindow::SetPaneText(int index, const std::string& text) {
  m_status->SetText(index, text);
}

// Raised when shown, because the status bar is drawn over the same row.
void MainWindow::ShowProgress(bool visible) {
  m_progress->setVisible(visible);
  if (visible) m_progress->raise();
}

// The pane is remembered even when its rectangle is still empty, so PanesMoved can place the bar
// once the pane has a size. For a pane at x 240 and width 300, with the bar at x 0, the progress
// bar goes to (240, 625, 300, 16).
void MainWindow::PlaceProgressOverPane(int pane) {
  m_progress_pane = pane;
  const QRect area = m_status->PaneRect(pane);
  if (area.isEmpty()) return;
  m_progress->setGeometry(m_status->x() + area.x(), 625, area.width(), 16);
  m_progress->raise();
}

void MainWindow::SetProgressText(const std::string& text) {
  // QProgressBar repaints itself at once when its text is shown or hidden, in the middle of
  // whatever turn of the event loop asked for it (the end of a find, say); with its updates
  // held for the change, it is painted with the rest of the window instead.
  if (m_progress->isTextVisible() != !text.empty()) {
    // The earlier updates state is restored rather than forced on, so an outer hold on updates is
    // kept.
    const bool updates = m_progress->updatesEnabled();
    m_progress->setUpdatesEnabled(false);
    m_progress->setTextVisible(!text.empty());
    m_progress->setUpdatesEnabled(updates);  // enabling them again asks for the paint
  }
  // The text is taken as it stands: a "%" in it is not a placeholder.
  m_progress->setFormat(ShowText(text).replace(QLatin1Char('%'), QStringLiteral("%%")));
}

// QProgressBar takes int values, so any span over 2^30 is scaled down. For minimum 0 and maximum
// 4294967296 the scale is 0.25 and the range is 0 to 1073741824. A maximum below the minimum gives
// an empty range.
void MainWindow::SetProgressRange(int64_t minimum, int64_t maximum) {
  constexpr int64_t kLimit = 1 << 30;
  const int64_t span = std::max<int64_t>(0, maximum - minimum);
  m_progress_minimum = minimum;
  m_progress_scale = span > kLimit ? static_cast<double>(kLimit) / static_cast<double>(span) : 1.0;
  m_progress->setRange(0, static_cast<int>(static_cast<double>(span) * m_progress_scale));
}

void MainWindow::SetProgressPosition(int64_t position) {
  // Uses the same offset and scale as the range. With the example above, position 2147483648 gives
  // 536870912, and the clamp keeps values outside the range at its ends.
  const double offset = static_cast<double>(position - m_progress_minimum) * m_progress_scale;
  m_progress->setValue(
      static_cast<int>(std::clamp(offset, 0.0, static_cast<double>(m_progress->maximum()))));
}

// An empty result means the dialog was cancelled, and nullopt comes back without a message. A
// chosen folder that cannot be turned into bytes shows a message and also gives nullopt.
std::optional<std::string> MainWindow::PickFolder(const std::string& title,
                                                  const std::string& start) {
  const QString chosen = QFileDialog::getExistingDirectory(
      this, ShowText(title), QFile::decodeName(QByteArray::fromStdString(start)));
  if (chosen.isEmpty()) return std::nullopt;
  std::optional<std::string> folder = ChosenFolderBytes(chosen);
  if (!folder) ShowMessage(kMsgInfo, kUnusableFolderMessage, kDefaultCaption);
  return folder;
}

std::optional<SaveChoice> MainWindow::AskSaveName(const std::vector<std::string>& filters,
                                                  const std::string& start) {
  QStringList names;
  for (const std::string& f : filters)
    names << ShowText(f);
  // The dialog opens on the last name, with the filter its ending names.
  QString selected = names.value(FilterIndexFor(start, filters));
  const QString chosen = QFileDialog::getSaveFileName(
      this, QString(), QFile::decodeName(QByteArray::fromStdString(start)),
      names.join(QStringLiteral(";;")), &selected, QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return std::nullopt;
  std::optional<std::string> name = ChosenSaveNameBytes(chosen);
  if (!name) {
    ShowMessage(kMsgInfo, kUnusableFolderMessage, kDefaultCaption);
    return std::nullopt;
  }
  SaveChoice choice;
  choice.path = std::move(*name);
  // indexOf returns -1 when the dialog's filter is not in the list; max() turns that into 0.
  choice.filter_index = std::max(0, static_cast<int>(names.indexOf(selected)));
  return choice;
}

void MainWindow::SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(ShowText(text));
}

bool MainWindow::OpenPath(const std::string& path) {
  return OpenOnDesktop(path, OpenFailureBox());
}

bool MainWindow::RevealInFileManager(const std::string& path) {
  return RevealOnDesktop(path, OpenFailureBox());
}

// Large lists are sorted on a worker and small ones here. Clicks are ignored while the model is
// held, while a sort is still out, or on a column with no sort kind.
void MainWindow::SortByHeader(int column) {
  if (m_model->Held()) return;  // a command is working through the rows in this order
  if (m_sorting) return;        // the click before is still being sorted
  const std::optional<int> kind = ResultList::HeaderSortKind(column);
  if (!kind) return;
  const bool show_duplicates = m_settings.ShowDuplicates;
  // Below this a sort takes a few milliseconds: the round trip to a worker would cost more.
  constexpr int kSortHereRows = 20000;
  // Below 20000 rows the list sorts itself right away on the UI thread.
  if (m_list.RowCount() < kSortHereRows) {
    m_list.HeaderClick(column, show_duplicates);
    return;
  }
  // The worker gets what the sort reads (the order, the files, the texts set by hand, and the
  // column's own field where it has one), not a copy of every row: copying a million rows
  // would hold the window up longer than the rest of the click.
  auto outline = std::make_shared<RowsOutline>(m_list.Outline(RowsOutline::FieldsToSort(column)));
  // The direction is the opposite of the list's current toggle.
  const bool ascending = !m_list.SortToggle();
  m_sorting = true;
  // The reply is posted back through the dispatcher and checks this pointer first, so nothing is
  // touched if the window is gone by then.
  QPointer<MainWindow> window(this);
  // The dispatcher is a member of the window; StopWork joins the pool before the members are
  // destroyed, so the task does not run past the window's life.
  QtDispatcher* dispatcher = &m_dispatcher;
  const bool posted = m_pool.Post([outline, column, kind, ascending, show_duplicates, window,
                                   dispatcher] {
    std::shared_ptr<std::vector<RowId>> ids;
    try {
      // The worker rebuilds a list from the outline and sorts that, never touching m_list.
      const ResultList rows = ResultList::FromOutline(std::move(*outline));
      ids = std::make_shared<std::vector<RowId>>(rows.SortedIds(column, *kind, ascending));
    } catch (...) {
      ids.reset();  // memory ran short: the click does nothing
    }
    dispatcher->Post([window, ids, show_duplicates] {
      if (!window) return;
      // m_sorting is cleared even when the sort failed, so later clicks are taken again.
      window->m_sorting = false;
      // Ticks made meanwhile stay with their rows; a find that replaced the rows makes the
      // order stale, and it is dropped.
      if (ids) window->m_list.FinishHeaderClick(*ids, show_duplicates);
    });
  });
  // If the pool takes no more work, the sort is done here instead, without the worker.
  if (!posted) {
    m_sorting = false;
    m_list.HeaderClick(column, show_duplicates);
  }
}

// A held model blocks select-all and header sorts; the strip is held with it, so neither reorders
// rows a command is working through.
void MainWindow::SetListHeld(bool held) {
  m_model->SetHeld(held);
  m_strip->Hold(held);
}

// Gives openers a callback that shows kOpenFailedText followed by the path.
OpenFailed MainWindow::OpenFailureBox() {
  // The opener ends later; the window may be gone by then.
  return [window = QPointer<MainWindow>(this)](const std::string& path) {
    if (window) window->ShowMessage(kMsgInfo, kOpenFailedText + path, kDefaultCaption);
  };
}

}  // namespace quelvane
