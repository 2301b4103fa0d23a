#include "fileops/file_command_runner.h"

#include "fileops/copy_move.h"
#include "fileops/delete_commands.h"
#include "fileops/trash_undo.h"
#include "view/command_states.h"
#include "view/thread_view.h"

namespace quelvane {
namespace {

// Runs the command; gives the rows whose file it deleted or moved away.
std::vector<RowId> RunOn(FileCommand command, const ResultList& list, View& view,
                         std::stop_token stop, const KeptChoices& choices,
                         const std::string& target_dir) {
  switch (command) {
    case FileCommand::Copy:
      CopyToTarget(list, target_dir, view, stop);
      return {};
    case FileCommand::Move:
      return MoveToTarget(list, target_dir, view, stop, choices).finished;
    case FileCommand::DeleteChecked:
      return DeleteCheckedFiles(list, view, stop, choices).finished;
    case FileCommand::DeleteDuplicates:
      return DeleteDuplicateFiles(list, view, stop, choices).finished;
    case FileCommand::DeleteCurrent:
      return DeleteCurrentFile(list, view, choices).finished;
    case FileCommand::UndoTrash:
      UndoLastTrash(view, stop);
      return {};
  }
  return {};
}

}  // namespace

FileCommandRunner::FileCommandRunner(View& view, Dispatcher& dispatcher)
    : m_view(view), m_dispatcher(dispatcher) {}

FileCommandRunner::~FileCommandRunner() {
  StopAndWait();
}

void FileCommandRunner::StopAndWait() {
  *m_alive = false;  // the ending posted by the worker does nothing now
  m_alive = std::make_shared<bool>(true);
  if (m_worker.joinable()) {
    m_worker.request_stop();
    m_worker.join();
  }
  m_busy = false;
}

void FileCommandRunner::Run(FileCommand command, const ResultList& list, KeptChoices choices,
                            std::string target_dir, Done on_done) {
  if (m_busy) return;
  m_busy = true;
  if (m_worker.joinable()) m_worker.join();  // a finished worker, not yet joined
  SetListCommandsEnabled(m_view, false);
  m_view.SetListHeld(true);
  // The worker reads its own copy: the window keeps the list, and a sort or a new find
  // meanwhile cannot move a row under the command.
  auto snapshot = std::make_shared<ResultList>(list.RowsSnapshot());
  m_worker = std::jthread([this, command, snapshot, alive = m_alive, choices = std::move(choices),
                           target_dir = std::move(target_dir),
                           on_done = std::move(on_done)](std::stop_token stop) {
    std::vector<RowId> finished;
    {
      ThreadView view(m_view, m_dispatcher, stop);
      finished = RunOn(command, *snapshot, view, stop, choices, target_dir);
    }
    m_dispatcher.Post([this, alive, on_done, finished = std::move(finished)] {
      if (!*alive) return;
      m_busy = false;
      m_view.SetListHeld(false);
      SetListCommandsEnabled(m_view, true);
      if (on_done) on_done(finished);
    });
  });
}

}  // namespace quelvane
