#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fileops/kept_choices.h"
#include "results/result_list.h"
#include "view/event_loop.h"
#include "view/view.h"

namespace quelvane {

// The commands that act on listed files and may take long.
enum class FileCommand { Copy, Move, DeleteChecked, DeleteDuplicates, DeleteCurrent, UndoTrash };

// Runs one file command at a time on a worker thread, over a copy of the list taken when it
// starts, so the owning thread (a window's UI thread) never waits on a disk and the list stays
// free for it. The command talks to the screen through a ThreadView: its boxes, captions and
// progress appear on the owning thread in order, and the worker waits for the answers it
// needs. While it runs, the find and every file command are disabled and the list is held
// (View::SetListHeld); both come back when it ends, before on_done runs on the owning thread.
class FileCommandRunner {
 public:
  // view and dispatcher must outlive the runner.
  FileCommandRunner(View& view, Dispatcher& dispatcher);
  // Stops a running command between files (a copy in progress is abandoned and leaves nothing
  // behind) and waits for its worker.
  ~FileCommandRunner();
  FileCommandRunner(const FileCommandRunner&) = delete;
  FileCommandRunner& operator=(const FileCommandRunner&) = delete;

  // Told, on the owning thread, the rows whose file the command deleted or moved away (the
  // list's own row identities: the copy keeps them).
  using Done = std::function<void(const std::vector<RowId>& finished)>;

  // Does nothing while a command runs. The keep rule, the protected folders and the target
  // folder (for a copy or a move) are the front end's, as they stand when the command starts.
  void Run(FileCommand command, const ResultList& list, KeptChoices choices = {},
           std::string target_dir = {}, Done on_done = {});
  bool Busy() const { return m_busy; }
  // Stops the running command and waits for its worker; its ending is not shown.
  void StopAndWait();

 private:
  View& m_view;
  Dispatcher& m_dispatcher;
  bool m_busy = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  std::jthread m_worker;
};

}  // namespace quelvane
