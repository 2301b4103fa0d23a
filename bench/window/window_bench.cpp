// How long the window's UI thread is busy in one go, measured in the real main window.
//
//   window_bench startup                 time from process start to the window shown (ms)
//   window_bench find DIR                a find with duplicates over DIR, then header clicks:
//                                        the longest stall of the UI thread per phase
//   window_bench rows N                  N generated rows in the list: peak memory and the
//                                        slowest scroll step
//   window_bench commands DIR TARGET     a find with duplicates over DIR (a scratch tree: its
//                                        files are deleted and moved), then export, copy to
//                                        TARGET/copy, delete duplicates and move to TARGET/move
//                                        from the window: the longest stall of each
//   window_bench show DIR [WHAT]         a find with duplicates over DIR, then the window stays
//                                        open for screenshots; WHAT puts on top the settings
//                                        window (settings), the row menu over a row (menu) or
//                                        the confirmation of "删除选中文件" (confirm)
//
// A stall is the lateness of a repeating 10 ms timer: the time between two of its ticks less
// 10 ms. Each stall is put into the phase the window shows when it ends (the status bar's
// first pane), so the work that caused it is the work that came just before.
#include <unistd.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "app/status_bar.h"
#include "results/result_list.h"

using namespace quelvane;

namespace {

long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Milliseconds since this process started, from the kernel's start time.
double MsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    fields >> field;  // field 22: start time in clock ticks
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream uptime("/proc/uptime");
  double up = 0;
  uptime >> up;
  return (up - start_s) * 1000.0;
}

// Answers every message box with OK, and a save dialog with save_as, so a run
// needs no person.
QTimer* AnswerBoxes(QObject* owner, QString save_as = {}) {
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [save_as] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("确定")) button->click();
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      dialog->selectFile(save_as);
      QMetaObject::invokeMethod(dialog, "accept");  // a protected slot, as Save pressed
    }
  });
  timer->start(5);
  return timer;
}

// A find over dir for these extensions, with duplicates, sizes and names not filtered.
void PrepareFind(MainWindow& window, const std::string& dir, const std::string& extensions) {
  window.SetSearchDir(dir);
  FilterSettings& s = window.Settings();
  s.ExtensionList = extensions;
  s.SizeFilterMode = kFilterOff;
  s.NameFilterMode = kFilterOff;
  s.ShowDuplicates = true;
}

class StallMeter {
 public:
  explicit StallMeter(std::function<std::string()> phase) : m_phase(std::move(phase)) {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    m_clock.start();
    m_timer.start(10);
  }
  void Report() const {
    for (const auto& [phase, worst] : m_worst)
      std::printf("  %-28s longest stall %7.1f ms  (%d ticks)\n", phase.c_str(), worst,
                  m_ticks.at(phase));
  }

 private:
  void Tick() {
    const double now = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
    const double stall = std::max(0.0, now - m_last - 10.0);
    m_last = now;
    const std::string phase = m_phase();
    m_worst[phase] = std::max(m_worst[phase], stall);
    ++m_ticks[phase];
  }
  std::function<std::string()> m_phase;
  QTimer m_timer;
  QElapsedTimer m_clock;
  double m_last = 0;
  std::map<std::string, double> m_worst;
  std::map<std::string, int> m_ticks;
};

// One click on a column title, with the repaint that follows it: the time until the new order
// shows, and the longest stall of the UI thread meanwhile (a large list is sorted on a worker).
void TimeHeaderClick(MainWindow& window, int column, const char* which) {
  StallMeter clicks([] { return std::string("header click"); });
  QElapsedTimer click;
  click.start();
  emit window.Table()->horizontalHeader()->sectionClicked(column);
  while (window.SortingByHeader())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  window.Table()->viewport()->repaint();
  QCoreApplication::processEvents();
  std::printf("  header click on column %d (%s): %6.1f ms until shown\n", column, which,
              static_cast<double>(click.nsecsElapsed()) / 1e6);
  clicks.Report();
}

int Startup(MainWindow& window) {
  QObject::connect(&window, &MainWindow::Closed, [] {});
  window.show();
  QTimer::singleShot(0, [] {
    std::printf("window shown %.1f ms after process start\n", MsSinceProcessStart());
    QApplication::quit();
  });
  return QApplication::exec();
}

int Find(MainWindow& window, const std::string& dir) {
  window.show();
  AnswerBoxes(&window);
  PrepareFind(window, dir, "mp4,jpg,txt,doc,mp3");
  StallMeter meter([&window] {
    const std::string pane = window.Status()->Text(0).toStdString();
    if (!window.Find().Running()) return std::string("idle");
    if (pane == " 开始查找：") return std::string("walk");
    if (pane.rfind("  查找完成", 0) == 0) return std::string("marking (hand-off)");
    if (pane == "开始识别重复文件：") return std::string("hashing");
    if (pane == "任务完成！") return std::string("grouping");
    return "other: " + pane;
  });
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(50, [&] { window.RunFind(); });
  QTimer::singleShot(100, [&] {
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      if (window.Find().Running()) return;
      poll->stop();
      std::printf("find with duplicates: %d rows in %.0f ms\n", window.List().RowCount(),
                  static_cast<double>(clock.elapsed()) - 50);
      meter.Report();
      // Header clicks on the whole list, each way.
      for (int column : {ColName, ColPath, ColSize, ColModified, ColDupState, ColSeq}) {
        TimeHeaderClick(window, column, "ascending");
        TimeHeaderClick(window, column, "descending");
      }
      std::printf("peak RSS %ld MiB\n", PeakRssKiB() / 1024);
      QApplication::quit();
    });
    poll->start(20);
  });
  return QApplication::exec();
}

// Prints where the screenshot script crops: the window, or more where something reaches out.
void PrintCrop(QRect area) {
  std::printf("%dx%d+%d+%d\n", area.width(), area.height(), area.x(), area.y());
  std::fflush(stdout);
}

// Opens the row menu over the list's third row with a right press, as a user does, and
// highlights "复制路径".
void OpenRowMenu(MainWindow& window) {
  QTableView* table = window.Table();
  const QModelIndex index = table->model()->index(std::min(2, table->model()->rowCount() - 1), 2);
  const QPoint at = table->visualRect(index).center();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at),
                    QPointF(table->viewport()->mapToGlobal(at)), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QApplication::sendEvent(table->viewport(), &press);
  if (auto* menu = window.findChild<QMenu*>(QStringLiteral("编辑菜单")))
    menu->setActiveAction(window.findChild<QAction*>(QStringLiteral("复制路径")));
}

int Show(MainWindow& window, const std::string& dir, const std::string& what) {
  const bool settings = what == "settings";
  window.show();
  QTimer* answering = AnswerBoxes(&window);
  PrepareFind(window, dir, "jpg,png,mp4,txt");
  window.SetTargetDir("/home/user/整理好的文件");
  window.RunFind();
  auto* poll = new QTimer(&window);
  QObject::connect(poll, &QTimer::timeout, [&window, poll, settings, what, answering] {
    if (window.Find().Running() || QApplication::activeModalWidget() != nullptr) return;
    poll->stop();
    // The find's last message has been answered; a little later nothing else is on the way.
    if (what == "menu") {
      QTimer::singleShot(500, [&window] {
        OpenRowMenu(window);
        QTimer::singleShot(300, [&window] {
          QRect area = window.frameGeometry();
          if (auto* menu = window.findChild<QMenu*>(QStringLiteral("编辑菜单")))
            area = area.united(menu->frameGeometry());
          PrintCrop(area);
        });
      });
    } else if (what == "confirm") {
      QTimer::singleShot(500, [&window, answering] {
        answering->stop();  // the confirmation stays open
        PrintCrop(window.frameGeometry());
        if (QPushButton* button = window.Button(Control::DeleteCheckedButton)) button->click();
      });
    } else if (!settings) {
      const QRect g = window.frameGeometry();
      std::printf("%dx%d+%d+%d\n", g.width(), g.height(), g.x(), g.y());
    } else {
      window.OpenFilterSettings(false);
      QTimer::singleShot(300, [&window] {
        // Where the screenshot script crops: the settings window on the screen.
        if (auto* dialog = window.findChild<QDialog*>()) {
          const QRect g = dialog->frameGeometry();
          std::printf("%dx%d+%d+%d\n", g.width(), g.height(), g.x(), g.y());
          std::fflush(stdout);
        }
      });
    }
    std::fflush(stdout);
  });
  poll->start(20);
  return QApplication::exec();
}

// Runs each file command from its button and reports the longest stall while it runs.
int Commands(MainWindow& window, const std::string& dir, const std::string& target) {
  window.show();
  AnswerBoxes(&window, QString::fromStdString(target + "/list.xlsx"));
  PrepareFind(window, dir, "mp4,jpg,txt,doc,mp3");
  struct Step {
    const char* name;
    Control button;
    std::string target;
  };
  const std::vector<Step> steps = {{"export", Control::ExportButton, ""},
                                   {"copy", Control::CopyButton, target + "/copy"},
                                   {"delete duplicates", Control::DeleteDupesButton, ""},
                                   {"move", Control::MoveButton, target + "/move"}};
  size_t next = 0;
  QElapsedTimer clock;
  std::string phase = "find";
  StallMeter meter([&] { return phase; });
  auto* poll = new QTimer(&window);
  QPushButton* export_button = window.Button(Control::ExportButton);
  QObject::connect(poll, &QTimer::timeout, [&] {
    const bool busy =
        window.Find().Running() || window.FileCommands().Busy() || !export_button->isEnabled();
    if (busy) return;
    if (phase != "idle") {
      std::printf("%-18s %8.0f ms\n", phase.c_str(), static_cast<double>(clock.elapsed()));
      phase = "idle";
    }
    if (next == steps.size()) {
      poll->stop();
      meter.Report();
      QApplication::quit();
      return;
    }
    const Step& step = steps[next++];
    if (!step.target.empty()) {
      QDir().mkpath(QString::fromStdString(step.target));
      window.SetTargetDir(step.target);
    }
    phase = step.name;
    clock.restart();
    window.Button(step.button)->click();
  });
  clock.start();
  window.RunFind();
  poll->start(20);
  return QApplication::exec();
}

int Rows(MainWindow& window, int count) {
  window.show();
  // Rows made as a find makes them: batches of found files, each with its path, name and
  // facts; the list makes the texts when they are shown.
  auto batch = std::make_shared<FoundBatch>();
  for (int i = 0; i < count; ++i) {
    const std::string name = "file " + std::to_string(i) + ".mp4";
    const std::string path =
        "/home/user/Videos/folder " + std::to_string(i / 100) + "/" + name;
    FileFacts facts;
    facts.bytes = 1520435 + static_cast<uint64_t>(i % 1000);
    facts.device = 2049;
    facts.inode = 1000 + static_cast<uint64_t>(i);
    facts.modified = {1767315845 + i % 86400, 0};
    facts.changed = facts.modified;
    facts.born = facts.modified;
    facts.has_birth_time = true;
    batch->Add(path, name.size(), facts);
    if (batch->size() == 50000 || i == count - 1) {
      batch->Seal();
      window.List().AppendFound(std::move(batch));
      batch = std::make_shared<FoundBatch>();
      QCoreApplication::processEvents();
    }
  }
  for (int r = 0; r < window.List().RowCount(); ++r)
    window.List().SetDupState(r, DupState::Of(DupKind::None));
  QTableView* table = window.Table();
  QScrollBar* bar = table->verticalScrollBar();
  double worst = 0, total = 0;
  const int steps = 200;
  for (int i = 0; i < steps; ++i) {
    QElapsedTimer step;
    step.start();
    // Half the steps page down, half jump, as a dragged scroll bar does.
    bar->setValue(i % 2 ? bar->value() + bar->pageStep()
                        : static_cast<int>(static_cast<int64_t>(bar->maximum()) * i / steps));
    table->viewport()->repaint();
    const double ms = static_cast<double>(step.nsecsElapsed()) / 1e6;
    worst = std::max(worst, ms);
    total += ms;
  }
  std::printf("%d rows: scroll step mean %.2f ms, slowest %.2f ms; peak RSS %ld MiB\n", count,
              total / steps, worst, PeakRssKiB() / 1024);
  // Header clicks on the generated rows.
  for (int column : {ColSize, ColPath})
    TimeHeaderClick(window, column, "ascending");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  MainWindow window;
  if (mode == "startup") return Startup(window);
  if (mode == "find" && argc > 2) return Find(window, argv[2]);
  if (mode == "commands" && argc > 3) return Commands(window, argv[2], argv[3]);
  if (mode == "show" && argc > 2) return Show(window, argv[2], argc > 3 ? argv[3] : "");
  if (mode == "rows") return Rows(window, argc > 2 ? std::atoi(argv[2]) : 1000000);
  std::fprintf(stderr,
               "usage: window_bench startup | find DIR | rows [N] | commands DIR TARGET | show DIR "
               "[settings|menu|confirm]\n");
  return 2;
}
