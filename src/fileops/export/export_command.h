#pragma once
// "导出excel": the whole result list — every row in its current order, checked or not, every
// column — into a workbook named in the save dialog. The rows are copied on the owning thread
// and written on a worker, so the window stays responsive; the outcome comes back through the
// dispatcher.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fileops/export/workbook.h"
#include "results/result_list.h"
#include "view/event_loop.h"
#include "view/view.h"

namespace quelvane {

inline const std::string kExportDoneMessage = "导出完成！";

// The save dialog's filters, in the order offered; the index picks the appended extension.
inline const std::vector<std::string> kExportFilters = {"*.xls", "*.xlsx"};

// The name to write: kept when it already ends in ".xls" or ".xlsx" (ASCII case ignored),
// otherwise with the chosen filter's extension appended (".xls" for an unknown index).
std::string WorkbookNameFor(const SaveChoice& choice);

// What the command asks before it replaces an existing file of the workbook's name.
std::string ReplaceQuestion(const std::string& path);

// The nine texts of every row, in the list's current order.
WorkbookSnapshot TakeWorkbookSnapshot(const ResultList& list);

// Writes the list to path at once, on the calling thread (the command-line tool's --export).
// The format follows the name's ending; another ending fails with EINVAL (check IsWorkbookName
// first). A stop request abandons it, leaving no temporary file. Show a failure with
// ExportFailureMessage. *cut_cells, when given, gets the number of cells cut to fit.
Failure ExportListTo(const std::string& path, const ResultList& list, std::stop_token stop = {},
                     size_t* cut_cells = nullptr);

struct ExportOutcome {
  // The dialog was cancelled, or replacing an existing file was not confirmed: nothing
  // written, no message.
  bool cancelled = false;
  std::string path;        // the file written or attempted
  Failure result;
  size_t cut_cells = 0;  // cells whose text was too long for a cell and was cut
};

class ExportCommand {
 public:
  // The dispatcher must outlive the command; the view must outlive it too.
  ExportCommand(View& view, Dispatcher& dispatcher);
  // Stops a running export (its temporary file is removed) and waits for the worker.
  ~ExportCommand();
  ExportCommand(const ExportCommand&) = delete;
  ExportCommand& operator=(const ExportCommand&) = delete;

  // Runs the command from the owning thread. The save dialog opens on the workbook name last
  // confirmed while this command lived (none at first). When the final name (with the
  // extension added) names an existing file, the command asks before replacing it (question
  // icon, OK and Cancel). A cancelled dialog or question ends it at once: on_done gets a
  // cancelled outcome before this returns. Otherwise the export button is disabled,
  // the rows are copied and written on a worker; on the owning thread the button is enabled again,
  // "导出完成！" or "导出失败：…" is shown (information icon) and on_done is called. While
  // an export runs, further calls do nothing.
  void ExportToExcel(const ResultList& list,
                     std::function<void(const ExportOutcome&)> on_done = {});

  bool Busy() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  Dispatcher& m_dispatcher;
  std::jthread m_worker;  // declared last: joined before the state goes
};

}  // namespace quelvane
