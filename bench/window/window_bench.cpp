// How long the window's UI thread is busy in one go, measured in the real main window.
//
//   window_bench startup                 time from process start to the window shown (ms)
//   window_bench find DIR [turns] [repeated]
//                                        a find with duplicates over DIR, then header clicks:
//                                        the longest stall of the UI thread per phase, and the
//                                        longest turn of its event loop with the CPU time the
//                                        thread ran in it; "turns" lists the longest turns
//                                        with their receivers and event types; "repeated"
//                                        measures a repeated search: two finds before it fill
//                                        the digest cache and leave the copy of its entries
//   window_bench rows N                  N generated rows in the list: peak memory and the
//                                        slowest scroll step
//   window_bench steps [N]               the UI thread's steps of a find with duplicates over
//                                        N generated rows (no disk), each called as the window
//                                        calls it, then the turns it leaves behind run: wall
//                                        and CPU time of each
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
// first pane), so the work that caused it is the work that came just before. A turn's wall
// time less its CPU time is time the thread waited for a core: on a loaded machine the CPU
// time is the steadier figure of the work.
#include <time.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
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
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cleanup_strip.h"
#include "app/main_window.h"
#include "app/status_bar.h"
#include "dupes/duplicate_candidates.h"
#include "dupes/duplicate_grouper.h"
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

// Milliseconds this thread has run.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Times every event the application delivers, less the events delivered inside it (a modal
// box's loop, processEvents): what one turn of the event loop cost, and for whom. The thread's
// CPU time beside the wall time tells the work from the waits for a core on a loaded machine.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  // Names the phase the window is in. A turn counts in every phase it saw: the one it began
  // in, those of the events delivered inside it, and the one it ended in.
  std::function<std::string()> phase;
  bool timing = false;

  struct Turn {
    double ms = 0;
    double cpu_ms = 0;  // of it, the time the thread ran
    double at_ms = 0;   // when it began, since the first timed turn
    std::string phases;
    std::string receiver;
    int event = 0;
  };

  bool notify(QObject* receiver, QEvent* event) override {
    if (!timing) return QApplication::notify(receiver, event);
    if (!m_clock.isValid()) m_clock.start();
    const double start = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
    const double cpu_start = ThreadCpuMs();
    m_nested.push_back({});
    m_nested.back().phases.insert(phase ? phase() : std::string());
    ++m_turns_begun;
    const bool result = QApplication::notify(receiver, event);
    const double total = static_cast<double>(m_clock.nsecsElapsed()) / 1e6 - start;
    const double cpu_total = ThreadCpuMs() - cpu_start;
    Frame frame = std::move(m_nested.back());
    m_nested.pop_back();
    frame.phases.insert(phase ? phase() : std::string());
    Turn turn;
    turn.ms = total - frame.inside_ms;
    turn.cpu_ms = cpu_total - frame.inside_cpu_ms;
    if (!m_nested.empty()) {
      Frame& outer = m_nested.back();
      outer.inside_ms += total;
      outer.inside_cpu_ms += cpu_total;
      outer.phases.insert(frame.phases.begin(), frame.phases.end());
    }
    for (const std::string& name : frame.phases) {
      Turn& longest = m_longest[name];
      if (turn.ms > longest.ms) longest = turn;
    }
    if (turn.ms > 15) {
      turn.at_ms = start;
      for (const std::string& name : frame.phases)
        turn.phases += (turn.phases.empty() ? "" : ", ") + name;
      turn.receiver = receiver->metaObject()->className();
      if (!receiver->objectName().isEmpty())
        turn.receiver += " " + receiver->objectName().toStdString();
      turn.event = static_cast<int>(event->type());
      m_turns.push_back(std::move(turn));
    }
    return result;
  }
  // Events delivered so far.
  uint64_t Turns() const { return m_turns_begun; }
  // The longest turn that counted in the phase.
  Turn Longest(const std::string& name) const {
    auto it = m_longest.find(name);
    return it == m_longest.end() ? Turn{} : it->second;
  }
  void Forget(const std::string& name) { m_longest.erase(name); }
  void ReportTurns() const {
    std::vector<Turn> turns = m_turns;
    std::stable_sort(turns.begin(), turns.end(),
                     [](const Turn& a, const Turn& b) { return a.ms > b.ms; });
    if (turns.size() > 15) turns.resize(15);
    std::printf("longest turns of the event loop (own time):\n");
    for (const Turn& t : turns)
      std::printf("  %7.1f ms (cpu %6.1f) at %8.1f ms  %-40s event %3d  %s\n", t.ms, t.cpu_ms,
                  t.at_ms, t.phases.c_str(), t.event, t.receiver.c_str());
  }

 private:
  // A turn under way: the wall and CPU time of the events delivered inside it, and the
  // phases it has seen.
  struct Frame {
    double inside_ms = 0;
    double inside_cpu_ms = 0;
    std::set<std::string> phases;
  };
  QElapsedTimer m_clock;
  std::vector<Frame> m_nested;
  std::map<std::string, Turn> m_longest;
  uint64_t m_turns_begun = 0;
  std::vector<Turn> m_turns;
};

class StallMeter {
 public:
  explicit StallMeter(std::function<std::string()> phase) : m_phase(std::move(phase)) {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    m_clock.start();
    m_timer.start(10);
  }
  // Each phase's longest stall; with the application's turns timed, also the longest turn of
  // the event loop that ended in it, and how much of that the thread ran (the rest it waited
  // for a core).
  void Report() const {
    const auto* app = dynamic_cast<const TimedApplication*>(QCoreApplication::instance());
    for (const auto& [phase, worst] : m_worst) {
      std::printf("  %-28s longest stall %7.1f ms  (%d ticks)", phase.c_str(), worst,
                  m_ticks.at(phase));
      if (app != nullptr && app->timing) {
        const TimedApplication::Turn turn = app->Longest(phase);
        std::printf("  longest turn %6.1f ms (cpu %5.1f)", turn.ms, turn.cpu_ms);
      }
      std::printf("\n");
    }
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
  auto phase = [] { return std::string("header click"); };
  auto* app = dynamic_cast<TimedApplication*>(QCoreApplication::instance());
  std::function<std::string()> find_phase;
  if (app != nullptr) find_phase = std::exchange(app->phase, phase);
  if (app != nullptr) app->Forget(phase());
  StallMeter clicks(phase);
  QElapsedTimer click;
  click.start();
  const double cpu = ThreadCpuMs();
  emit window.Table()->horizontalHeader()->sectionClicked(column);
  const double handler_ms = static_cast<double>(click.nsecsElapsed()) / 1e6;
  const double handler_cpu = ThreadCpuMs() - cpu;
  // The meter's timer wakes the wait: the thread sleeps while the worker sorts.
  while (window.SortingByHeader())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  window.Table()->viewport()->repaint();
  QCoreApplication::processEvents();
  std::printf("  header click on column %d (%s): %6.1f ms until shown; the click itself %.1f ms "
              "(cpu %.1f)\n",
              column, which, static_cast<double>(click.nsecsElapsed()) / 1e6, handler_ms,
              handler_cpu);
  clicks.Report();
  if (app != nullptr) app->phase = find_phase;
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

// Runs the find set up in the window to its end, unmeasured.
void FindUntilDone(MainWindow& window) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!window.Find().Running()) loop.quit();
  });
  window.RunFind();
  poll.start(20);
  loop.exec();
}

int Find(MainWindow& window, const std::string& dir, bool turns, bool repeated) {
  window.show();
  AnswerBoxes(&window);
  PrepareFind(window, dir, "mp4,jpg,txt,doc,mp3");
  if (repeated) {
    // The first fills the digest cache; the second, which writes nothing, leaves the copy of
    // the entries that the measured one reads.
    for (int i = 0; i < 2; ++i)
      FindUntilDone(window);
    std::printf("repeated search: the digest cache filled by two finds before this one\n");
  }
  auto phase = [&window] {
    const std::string pane = window.Status()->Text(0).toStdString();
    if (!window.Find().Running()) return std::string("idle");
    if (pane == " 开始查找：") return std::string("walk");
    if (pane.rfind("  查找完成", 0) == 0) return std::string("marking (hand-off)");
    if (pane == "开始识别重复文件：") return std::string("hashing");
    if (pane == "任务完成！") return std::string("grouping");
    return "other: " + pane;
  };
  StallMeter meter(phase);
  auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
  app->phase = phase;
  app->timing = true;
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
      if (turns) app->ReportTurns();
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
  const int status = QApplication::exec();
  // The phase reads the window, which goes before the application does.
  app->timing = false;
  app->phase = nullptr;
  return status;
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

// The facts of generated row i: as a find gives them for a file of `bytes` on one disk.
FileFacts MadeFacts(int i, uint64_t bytes) {
  FileFacts facts;
  facts.bytes = bytes;
  facts.device = 2049;
  facts.inode = 1000 + static_cast<uint64_t>(i);
  facts.modified = {1767315845 + i % 86400, 0};
  facts.changed = facts.modified;
  facts.born = facts.modified;
  facts.has_birth_time = true;
  return facts;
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
    batch->Add(path, name.size(), MadeFacts(i, 1520435 + static_cast<uint64_t>(i % 1000)));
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

// The owning thread's steps of a find with duplicates over generated rows, each called as the
// program calls it, then the events it leaves behind run (repaints, work posted back by
// workers). Each line gives the step's own call and the longest turn of the event loop after
// it, in wall and thread CPU time: the CPU time is the work, whatever the load of the machine.
class Steps {
 public:
  Steps(MainWindow& window, TimedApplication& app) : m_window(window), m_app(app) {
    m_app.phase = [this] { return m_step; };
    m_app.timing = true;
  }
  ~Steps() {
    m_app.timing = false;
    m_app.phase = nullptr;
  }

  int Run(int count) {
    m_window.show();
    Drain("show", [] { return true; });
    ResultList& list = m_window.List();
    list.SetSearchRoot("/home/user");
    std::printf("%-34s %21s %25s\n", "step", "call: wall (cpu) ms", "longest turn: wall (cpu)");
    // The walk's deliveries, as it hands them over every 50 ms.
    constexpr int kBatch = 25000;
    Call worst_append;
    Drained worst_repaint;
    auto batch = std::make_shared<FoundBatch>();
    for (int i = 0; i < count; ++i) {
      const std::string name = "file " + std::to_string(i) + ".mp4";
      const std::string path =
          "/home/user/Videos/folder " + std::to_string(i / 100) + "/" + name;
      // A third of the rows share their byte count with some others.
      const uint64_t bytes = i % 3 == 0 ? 1000 + static_cast<uint64_t>(i % 30000)
                                        : (uint64_t{1} << 30) + static_cast<uint64_t>(i);
      batch->Add(path, name.size(), MadeFacts(i, bytes));
      if (batch->size() == kBatch || i == count - 1) {
        batch->Seal();
        m_step = "append";
        const Call call = Time([&] { list.AppendFound(std::move(batch)); });
        if (call.ms > worst_append.ms) worst_append = call;
        const Drained drained = Drain("append", [] { return true; });
        if (drained.turn.ms > worst_repaint.turn.ms) worst_repaint = drained;
        batch = std::make_shared<FoundBatch>();
      }
    }
    Print("append (worst batch of 25,000)", worst_append, worst_repaint);
    // The end of the walk, in one turn: every row ticked, the rows' files taken for the pass.
    RowFiles files;
    m_step = "end of walk";
    const Call walked = Time([&] {
      list.SetAllChecked(true);
      files = list.FilesSnapshot();
    });
    Print("end of walk: tick all, files", walked, Drain("end of walk", [] { return true; }));
    // On a worker in the program.
    CandidatePlan plan;
    const Call planning = Time([&] { plan = PlanCandidates(files); });
    std::printf("  %-32s %8.1f (%6.1f)\n", "(a worker's) candidates planned", planning.ms,
                planning.cpu_ms);
    files = {};
    m_step = "marks";
    const Call marked = Time([&] { ApplyCandidateMarks(list, plan); });
    Print("marks", marked, Drain("marks", [] { return true; }));
    // The grouped result as the pass's worker works it out: candidates of one byte count have
    // one content.
    PassFindings findings = Grouped(plan);
    bool planned = false;
    QMetaObject::Connection connection =
        QObject::connect(&m_window.Strip(), &CleanupStrip::Planned, [&] { planned = true; });
    m_step = "grouping";
    int groups = 0;
    const Call grouped = Time([&] {
      groups = GroupDuplicates(list, findings);
      m_window.Strip().Refresh();
    });
    Print("grouping, free space asked", grouped, Drain("grouping", [&] { return planned; }));
    QObject::disconnect(connection);
    std::printf("  (%d rows, %zu candidates, %d groups)\n", list.RowCount(),
                plan.candidates.size(), groups);
    for (int column : {ColSize, ColDupState, ColSeq}) {
      const std::string step = "header click, column " + std::to_string(column);
      m_step = step;
      const Call clicked =
          Time([&] { emit m_window.Table()->horizontalHeader()->sectionClicked(column); });
      Print(step.c_str(), clicked, Drain(step, [&] { return !m_window.SortingByHeader(); }));
    }
    return 0;
  }

 private:
  struct Call {
    double ms = 0;
    double cpu_ms = 0;
  };
  struct Drained {
    TimedApplication::Turn turn;
  };

  template <class F>
  static Call Time(F&& f) {
    QElapsedTimer wall;
    wall.start();
    const double cpu = ThreadCpuMs();
    f();
    return {static_cast<double>(wall.nsecsElapsed()) / 1e6, ThreadCpuMs() - cpu};
  }

  // Runs the events the step left until done() and nothing more comes for 30 ms; gives the
  // longest turn among them.
  Drained Drain(const std::string& step, const std::function<bool()>& done) {
    m_step = step + " (after)";
    const TimedApplication::Turn before = m_app.Longest(m_step);
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer limit;
    limit.start();
    // Wakes the wait below now and then; its own turns do not count as events of the step.
    QTimer wake;
    wake.start(10);
    uint64_t ticks = 0;
    QObject::connect(&wake, &QTimer::timeout, [&ticks] { ++ticks; });
    while (limit.elapsed() < 60000) {
      const uint64_t turns = m_app.Turns() - ticks;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (m_app.Turns() - ticks != turns) quiet.restart();
      if (done() && quiet.elapsed() > 30) break;
    }
    Drained drained;
    drained.turn = m_app.Longest(m_step);
    if (drained.turn.ms <= before.ms) drained.turn = {};
    return drained;
  }

  static void Print(const char* step, const Call& call, const Drained& after) {
    std::printf("  %-32s %8.1f (%6.1f)  %12.1f (%6.1f)\n", step, call.ms, call.cpu_ms,
                after.turn.ms, after.turn.cpu_ms);
    std::fflush(stdout);
  }

  PassFindings Grouped(const CandidatePlan& plan) const {
    std::vector<RowDigestBytes> digests(plan.set.files.size());
    RowId low = UINT64_MAX, high = 0;
    for (RowId id : plan.size_order) {
      low = std::min(low, id);
      high = std::max(high, id);
    }
    std::vector<const RowDigestBytes*> digest_of(static_cast<size_t>(high - low + 1), nullptr);
    for (size_t i = 0; i < plan.set.files.size(); ++i) {
      const uint64_t bytes = plan.set.files[i].facts().bytes;
      std::memcpy(digests[i].data(), &bytes, sizeof bytes);
      digest_of[static_cast<size_t>(plan.set.files[i].id - low)] = &digests[i];
    }
    PassFindings findings;
    findings.grouped = OrderByDigest(
        plan.size_order, [&](RowId id) { return digest_of[static_cast<size_t>(id - low)]; });
    GroupedOrder& grouped = *findings.grouped;
    grouped.updates.resize(digest_of.size());
    size_t run = 0;
    for (uint32_t k = 0; k < grouped.order.size(); ++k) {
      const RowId id = grouped.order[k];
      ResultList::RowUpdate& u = grouped.updates[static_cast<size_t>(id - low)];
      u.id = id;
      u.seq = k + 1;
      while (run < grouped.runs.size() &&
             grouped.runs[run].first + grouped.runs[run].second <= k)
        ++run;
      u.state = DupState::Of(DupKind::None);
      if (run < grouped.runs.size() && grouped.runs[run].first <= k) {
        u.state = DupState::Group(static_cast<uint32_t>(run + 1));
        u.red = true;
      }
      if (const RowDigestBytes* digest = digest_of[static_cast<size_t>(id - low)]) {
        u.has_digest = true;
        u.digest = *digest;
      }
    }
    // Kept alive with the findings' updates, which copy the digests.
    return findings;
  }

  MainWindow& m_window;
  TimedApplication& m_app;
  std::string m_step;
};

}  // namespace

int main(int argc, char** argv) {
  TimedApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  MainWindow window;
  if (mode == "startup") return Startup(window);
  if (mode == "find" && argc > 2) {
    const std::set<std::string> words(argv + 3, argv + argc);
    return Find(window, argv[2], words.count("turns") > 0, words.count("repeated") > 0);
  }
  if (mode == "commands" && argc > 3) return Commands(window, argv[2], argv[3]);
  if (mode == "show" && argc > 2) return Show(window, argv[2], argc > 3 ? argv[3] : "");
  if (mode == "steps") return Steps(window, app).Run(argc > 2 ? std::atoi(argv[2]) : 1000000);
  if (mode == "rows") return Rows(window, argc > 2 ? std::atoi(argv[2]) : 1000000);
  std::fprintf(stderr,
               "usage: window_bench startup | find DIR [turns] [repeated] | steps [N] | rows [N] | commands DIR TARGET | show DIR "
               "[settings|menu|confirm]\n");
  return 2;
}
