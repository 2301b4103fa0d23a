#include "search/find_command.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "platform/dir_walker.h"
#include "platform/fs_ops.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "search/file_filter.h"
#include "view/command_states.h"

namespace quelvane {
namespace {

constexpr auto kBatchInterval = std::chrono::milliseconds(50);

}  // namespace

std::optional<std::string> SearchFolderProblem(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // A name that is not there reads as missing; anything else (a folder on the way that may
    // not be entered, a link loop) as unreadable.
    return errno == ENOENT || errno == ENOTDIR ? std::string("查找目录不存在！")
                                               : std::string("无法读取查找目录！");
  }
  if (!S_ISDIR(st.st_mode)) return std::string("查找目录不是文件夹！");
  UniqueFd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.IsOpen()) return std::string("无法读取查找目录！");
  return std::nullopt;
}

std::string UnreadableFoldersNote(uint64_t count) {
  if (count == 0) return {};
  return "其中无法读取的文件夹：" + ToDecimal(static_cast<int64_t>(count)) + "个。";
}

struct FindCommand::Batch {
  std::shared_ptr<FoundBatch> files = std::make_shared<FoundBatch>();
  uint64_t examined = 0;
};

FindCommand::FindCommand(ResultList& list, View& view, Dispatcher& dispatcher)
    : m_list(list), m_view(view), m_dispatcher(dispatcher) {}

FindCommand::~FindCommand() {
  *m_alive = false;
  m_stop.request_stop();
  if (m_worker.joinable()) m_worker.join();
}

void FindCommand::Stop() {
  if (m_running) m_stop.request_stop();
}

void FindCommand::StopSearch() {
  if (!m_running) return;
  m_keep_on_stop = true;
  m_stop.request_stop();
}

std::string StoppedFindText(int rows) {
  return "查找已停止，共找到" + ToDecimal(rows) + "项文件。";
}

void FindCommand::Refuse(const std::string& message) {
  m_view.ShowMessage(kMsgInfo, message);
  FindReport report;
  report.refused = true;
  FinishFind(report);
}

void FindCommand::FinishFind(const FindReport& report) {
  if (!report.refused) {
    if (!m_running) return;
    m_running = false;
    SetFileCommandsEnabled(m_view, true);
    m_view.SetEnabled(Control::FindButton, true);
    m_view.SetCaption(Control::FindButton, kFindCaption);
  }
  m_hand_off = nullptr;
  Finished finished = std::move(m_finished);
  m_finished = nullptr;
  if (finished) finished(report);
}

void FindCommand::Run(const std::string& search_dir, const FilterSettings& settings,
                      HandOff hand_off, Finished finished, std::function<void()> listed) {
  if (m_running) return;
  m_hand_off = std::move(hand_off);
  m_finished = std::move(finished);
  m_view.RemoveAllPanes();
  m_view.ShowProgress(false);
  m_list.ClearCellColours();
  const std::string& dir = search_dir;
  if (dir.empty()) {
    Refuse("请添加查找目录！");
    return;
  }
  if (settings.ExtensionList == kExtensionPrompt) {
    Refuse("请在左上角\"筛选设置\"图标进行设置，然后点击\"应用并关闭\"按钮。");
    return;
  }
  if (settings.ExtensionList.empty()) {
    Refuse("请先点击左上方的筛选设置，进行设置！");
    return;
  }
  // A mistyped or unreadable folder would otherwise read as a find that found nothing.
  if (std::optional<std::string> problem = SearchFolderProblem(dir)) {
    Refuse(*problem);
    return;
  }
  m_running = true;
  m_keep_on_stop = false;
  m_view.SetCaption(Control::FindButton, kFindingCaption);
  m_view.SetEnabled(Control::FindButton, false);
  // The file commands wait for the list: the walk rebuilds it, the duplicate pass reorders it.
  SetFileCommandsEnabled(m_view, false);
  m_view.SetSummary("");
  m_list.ClearRows();
  m_list.SetSearchRoot(dir);
  m_view.AddPane(" 开始查找：", 100, PaneStyle::NoBorder);
  m_view.AddPane("", kPaneToEnd, PaneStyle::NoBorder);

  if (m_worker.joinable()) m_worker.join();
  m_stop = std::stop_source();
  const bool show_duplicates = settings.ShowDuplicates;
  m_worker = std::jthread([this, dir, settings, show_duplicates, alive = m_alive,
                           stop = m_stop.get_token(), hook = m_entry_hook,
                           listed = std::move(listed)] {
        // The walk (and its helper thread, which inherits this) gives way to the thread that
        // takes its files and shows them: with other work on the machine the window still
        // answers at once; alone, the walk runs as fast as before.
        (void)setpriority(PRIO_PROCESS, 0, 5);
        FileFilter filter(settings);
        Batch batch;
        auto last = std::chrono::steady_clock::now();
        auto flush = [&] {
          batch.examined = filter.ExaminedCount();
          batch.files->Seal();
          m_dispatcher.Post([this, alive, b = std::move(batch)]() mutable {
            if (*alive) Deliver(std::move(b));
          });
          batch = Batch{};
          last = std::chrono::steady_clock::now();
        };
        // The walk's helper thread may look ahead at the files the filter is going to ask about.
        WalkOptions options;
        options.stat_wanted = [&filter](std::string_view name) { return filter.WantsStat(name); };
        options.on_listed = listed;
        WalkStats stats = WalkDirectory(
            dir,
            [&](const WalkEntry& entry) {
              filter.ExamineInto(entry, *batch.files);
              if (hook) hook();
              if (std::chrono::steady_clock::now() - last >= kBatchInterval) flush();
            },
            stop, options);
        flush();
        FindReport report;
        report.stopped = stats.stopped;
        report.examined = filter.ExaminedCount();
        report.unreadable_dirs = stats.unreadable_dirs;
        m_dispatcher.Post([this, alive, report, show_duplicates]() {
          if (*alive) FinishWalk(report, show_duplicates);
        });
      });
}

void FindCommand::Deliver(Batch batch) {
  m_list.AppendFound(std::move(batch.files));
  m_view.SetPaneText(1, ToDecimal(static_cast<int64_t>(batch.examined)));
}

// The rows a stopped walk found stay, ticked as after a find; they are left unmarked (black),
// and no duplicate pass runs over a part of the folder.
void FindCommand::KeepStoppedWalk(const FindReport& report, bool show_duplicates) {
  if (report.rows > 0) {
    m_view.SetSelectAll(true);
    m_list.SetAllChecked(true);
  }
  m_view.RemovePane(1);
  m_view.SetPaneWidth(0, 300);
  m_view.SetPaneText(0, kStoppedPane);
  const std::string summary = StoppedFindText(report.rows) +
                              (show_duplicates ? "其中发现重复文件：0组。" : "") +
                              UnreadableFoldersNote(report.unreadable_dirs);
  m_view.SetSummary(summary);
  m_view.ShowMessage(kMsgInfo, summary);
}

void FindCommand::FinishWalk(const FindReport& walk, bool show_duplicates) {
  FindReport report = walk;
  const int n = m_list.RowCount();
  report.rows = n;
  const std::string count = ToDecimal(n);
  if (report.stopped) {
    if (m_keep_on_stop) KeepStoppedWalk(report, show_duplicates);
    FinishFind(report);
    return;
  }
  if (n > 0) {
    m_view.SetSelectAll(true);
    m_list.SetAllChecked(true);
    m_view.RemovePane(1);
    m_view.SetPaneWidth(0, 300);
    m_view.SetPaneText(0, "  查找完成，共找到" + count + "项文件。");
  }
  if (show_duplicates && m_hand_off) {
    // The find goes on: the duplicate pass shows the final message and calls FinishFind.
    m_hand_off(report, m_stop.get_token());
    return;
  }
  const std::string summary = "共找到" + count + "项文件。" + UnreadableFoldersNote(report.unreadable_dirs);
  m_view.SetSummary(summary);
  m_view.ShowMessage(kMsgInfo, "查找完成，" + summary);
  FinishFind(report);
}

}  // namespace quelvane
