#pragma once
// The strip between the list and the group boxes: which copy of each duplicate group stays
// ("保留：" and the rule), "按规则勾选", "保护目录…" and the space a clean-up by the rule
// would free. The rule and the folders are kept in the user's config folder. Planning looks at
// the disk (the protected folders, each file's link count), so it runs on the pool's workers
// over a copy of the rows; the result comes back through the dispatcher, and only the newest
// request's result is used.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "dupes/hash_worker_pool.h"
#include "fileops/keep_rules.h"
#include "fileops/kept_choices.h"
#include "fileops/removal_modes.h"
#include "results/result_list.h"
#include "view/command_states.h"
#include "view/event_loop.h"

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace quelvane {

// The button that ticks the files a keep rule lets go; its caption is its name too.
inline const std::string kTickByRuleButton = "按规则勾选";
inline const std::string kProtectButton = "保护目录…";
inline const std::string kUndoTrashButton = "撤销移到回收站";
inline const std::string kStopSearchButton = "停止查找";

class CleanupStrip : public QObject {
  Q_OBJECT
 public:
  // Builds the controls on `window`; the list, pool and dispatcher must outlive the strip's
  // work (the window stops the pool before they go).
  // The removal mode's drop-down goes into `edit_group` ("编辑："), the rest into the strip.
  CleanupStrip(QWidget* window, QWidget* edit_group, ResultList& list, HashWorkerPool& pool,
               Dispatcher& dispatcher);

  const KeptChoices& Choices() const { return m_choices; }
  // Works out the space freed anew (after a find with duplicates, or a command that acted on
  // files); Clear empties it (a find starts, or ran without duplicates).
  void Refresh();
  void Clear();
  // "按规则勾选": ticks every file the rule lets go and unticks every other row.
  void TickByRule();
  // "保护目录…": the folders' window; its OK keeps the new list.
  void EditProtectedFolders();
  // Sets the rule, or the removal mode, as the drop-downs do.
  void SetRule(KeepRule rule);
  void SetMode(RemovalMode mode);
  // Asks a worker whether the last removal to the trash left anything to put back, and
  // enables "撤销移到回收站" by the answer; Hold disables it while a command runs.
  void RefreshUndo();
  void Hold(bool held);
  // While a find runs, "停止查找" takes the strip's right end (the undo button waits).
  void SetSearching(bool searching);

 signals:
  // The newest request has been planned and applied (for tests).
  void Planned();
  // "撤销移到回收站" was clicked.
  void UndoRequested();
  // "停止查找" was clicked.
  void StopRequested();
  // The undo button's state was worked out anew (for tests).
  void UndoChecked();

 private:
  void Plan(bool tick);
  void StartPlan(bool tick, uint64_t generation);
  void Keep();

  QWidget* m_window;
  ResultList& m_list;
  HashWorkerPool& m_pool;
  Dispatcher& m_dispatcher;
  KeptChoices m_choices;
  QComboBox* m_rule = nullptr;
  QComboBox* m_mode = nullptr;
  QPushButton* m_undo = nullptr;
  QPushButton* m_stop = nullptr;
  int m_pending_undo = 0;
  bool m_held = false;
  QLabel* m_freed = nullptr;
  // Raised by every request; a result of an older one is dropped.
  std::shared_ptr<uint64_t> m_generation = std::make_shared<uint64_t>(0);
};

// "可释放空间：" and the size text.
std::string FreedSpaceText(uint64_t bytes);

}  // namespace quelvane
