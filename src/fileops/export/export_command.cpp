#include "fileops/export/export_command.h"

#include <utility>

#include "platform/fs_ops.h"
#include "platform/text.h"

namespace quelvane {

struct ExportCommand::State {
  View* view = nullptr;
  bool busy = false;
  std::string last_name;  // the workbook name last confirmed; the next dialog opens on it
  std::function<void(const ExportOutcome&)> on_done;

  void Finish(const ExportOutcome& outcome) {
    busy = false;
    view->SetEnabled(Control::ExportButton, true);
    view->ShowMessage(kMsgInfo, outcome.result.ok() ? ExportDoneMessage(outcome.cut_cells)
                                                    : ExportFailureMessage(outcome.result));
    // Moved out first: the callback may start the next export, which sets a new one.
    auto done = std::move(on_done);
    on_done = nullptr;
    if (done) done(outcome);
  }
};

std::string WorkbookNameFor(const SaveChoice& choice) {
  if (IsWorkbookName(choice.path)) return choice.path;
  return choice.path + (choice.filter_index == 1 ? ".xlsx" : ".xls");
}

std::string ReplaceQuestion(const std::string& path) {
  return "文件已存在：" + path + "，是否替换？";
}

WorkbookSnapshot TakeWorkbookSnapshot(const ResultList& list) {
  WorkbookSnapshot snapshot;
  snapshot.rows.resize(static_cast<size_t>(list.RowCount()));
  for (int r = 0; r < list.RowCount(); ++r)
    for (int c = 0; c < kColumnCount; ++c)
      snapshot.rows[static_cast<size_t>(r)][static_cast<size_t>(c)] = list.CellText(r, c);
  return snapshot;
}

Failure ExportListTo(const std::string& path, const ResultList& list, std::stop_token stop,
                     size_t* cut_cells) {
  return WriteListToWorkbook(path, TakeWorkbookSnapshot(list), stop, 0, cut_cells);
}

ExportCommand::ExportCommand(View& view, Dispatcher& dispatcher)
    : m_state(std::make_shared<State>()), m_dispatcher(dispatcher) {
  m_state->view = &view;
}

ExportCommand::~ExportCommand() = default;

bool ExportCommand::Busy() const {
  return m_state->busy;
}

void ExportCommand::ExportToExcel(const ResultList& list,
                                  std::function<void(const ExportOutcome&)> on_done) {
  if (m_state->busy) return;
  std::optional<SaveChoice> choice = m_state->view->AskSaveName(kExportFilters, m_state->last_name);
  if (!choice || choice->path.empty()) {
    ExportOutcome outcome;
    outcome.cancelled = true;
    if (on_done) on_done(outcome);
    return;
  }
  std::string path = WorkbookNameFor(*choice);
  m_state->last_name = path;
  // The dialog cannot ask about a name it never saw: the extension is added here. A folder,
  // FIFO or device under the name is refused by the writer, so only a regular file is asked
  // about.
  if (IsRegularFile(path) &&
      m_state->view->ShowMessage(kMsgQuestion, ReplaceQuestion(path)) != Answer::Ok) {
    ExportOutcome outcome;
    outcome.cancelled = true;
    outcome.path = path;
    if (on_done) on_done(outcome);
    return;
  }
  m_state->busy = true;
  m_state->on_done = std::move(on_done);
  m_state->view->SetEnabled(Control::ExportButton, false);

  std::weak_ptr<State> state = m_state;
  Dispatcher* dispatcher = &m_dispatcher;
  // The previous worker has finished (busy was false), so this join returns at once.
  // The owning thread only copies the rows; turning them into cells is the worker's work.
  m_worker =
      std::jthread([state, dispatcher, path, rows = list.RowsSnapshot()](std::stop_token stop) {
        ExportOutcome outcome;
        outcome.path = path;
        outcome.result =
            WriteListToWorkbook(path, TakeWorkbookSnapshot(rows), stop, 0, &outcome.cut_cells);
        dispatcher->Post([state, outcome] {
          if (auto alive = state.lock()) alive->Finish(outcome);
        });
      });
}

}  // namespace quelvane
