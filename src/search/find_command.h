#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>

#include "results/result_list.h"
#include "search/filter_settings.h"
#include "view/event_loop.h"
#include "view/view.h"

namespace quelvane {

struct FindReport {
  bool refused = false;  // a check stopped the find before the walk
  bool stopped = false;  // the walk was cancelled
  int rows = 0;
  uint64_t examined = 0;
  uint64_t unreadable_dirs = 0;
};

// The find button. Checks the inputs, walks the search directory on a worker thread over a
// snapshot of the filter settings, and appends the rows in batches on the owning thread.
class FindCommand {
 public:
  // Called on the owning thread once the walk has finished and ShowDuplicates is on. It starts
  // the duplicate pass with the find's stop token; the pass ends the find by calling
  // FinishFind, also when it is stopped.
  using HandOff = std::function<void(const FindReport&, std::stop_token)>;
  // Called on the owning thread once the find has ended, whichever way: refused, walked
  // without the duplicate pass, grouped, or stopped.
  using Finished = std::function<void(const FindReport&)>;

  FindCommand(ResultList& list, View& view, Dispatcher& dispatcher);
  ~FindCommand();  // stops a running walk and waits for its thread
  FindCommand(const FindCommand&) = delete;
  FindCommand& operator=(const FindCommand&) = delete;

  // Does nothing while a find runs. A find runs from here until FinishFind, through the walk
  // and the duplicate pass. search_dir is the folder the front end names, exactly as given.
  // listed, when given, is called once on a walk thread as soon as every folder has been
  // listed (not when the walk stops); it must not throw.
  void Run(const std::string& search_dir, const FilterSettings& settings, HandOff hand_off,
           Finished finished, std::function<void()> listed = nullptr);
  bool Running() const { return m_running; }
  // Asks the walk and the duplicate pass to stop; the find still ends through FinishFind,
  // leaving the list and the screen as they are (the window closing, the tool ending).
  void Stop();
  // The person's stop ("停止查找", Esc, the first Ctrl-C): the walk and the pass stop and keep
  // what they found: a stopped walk's rows are ticked as after a find, a stopped pass keeps
  // the groups of the sizes it finished.
  void StopSearch();
  // True once StopSearch was asked during the current find.
  bool KeepsOnStop() const { return m_keep_on_stop; }
  // For tests: called on the walk's thread after each entry the walk hands over.
  void SetEntryHook(std::function<void()> hook) { m_entry_hook = std::move(hook); }
  // The one end of every find: the find button comes back, then Finished runs. A second call
  // for the same find does nothing.
  void FinishFind(const FindReport& report);

 private:
  struct Batch;
  void Deliver(Batch batch);
  void FinishWalk(const FindReport& report, bool show_duplicates);
  void KeepStoppedWalk(const FindReport& report, bool show_duplicates);
  void Refuse(const std::string& message);

  ResultList& m_list;
  View& m_view;
  Dispatcher& m_dispatcher;
  HandOff m_hand_off;
  Finished m_finished;
  bool m_running = false;
  bool m_keep_on_stop = false;
  std::function<void()> m_entry_hook;
  std::stop_source m_stop;
  // Work posted to the owning thread checks this, so nothing runs once the command is gone.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  std::jthread m_worker;
};

// Why a search folder cannot be walked: missing, not a folder, or not readable; nothing when
// it can.
std::optional<std::string> SearchFolderProblem(const std::string& dir);

// "其中无法读取的文件夹：" + K + "个。" for the summary, or nothing when every folder was read.
std::string UnreadableFoldersNote(uint64_t count);

// The first words of a stopped find's summary: "查找已停止，共找到" + N + "项文件。".
std::string StoppedFindText(int rows);
// What pane 0 of the status bar says after a stopped find.
inline const std::string kStoppedPane = "任务已停止！";

// Texts of the find.
inline const std::string kFindCaption = "查找文件";
inline const std::string kFindingCaption = "正在查找";

}  // namespace quelvane
