#pragma once

#include <QPointer>
#include <QWidget>
#include <map>

#include "app/desktop_services.h"
#include "app/qt_dispatcher.h"
#include "dupes/duplicate_pass.h"
#include "dupes/hash_worker_pool.h"
#include "fileops/export/export_command.h"
#include "fileops/file_command_runner.h"
#include "results/result_list.h"
#include "search/filter_settings.h"
#include "search/find_command.h"
#include "view/view.h"

class QCheckBox;
class QProgressBar;
class QPushButton;
class QTableView;

namespace quelvane {

class ByteLineEdit;
class CaptionLabel;
class FilterSettingsWindow;
class ResultModel;
class CleanupStrip;
class StatusBar;
class TutorialWindow;

// The main window. It lays out the controls under their names, implements View for the
// commands, and routes each control's event to the core in one line. It holds no state the
// core owns: the rows live in ResultList, the filters in FilterSettings, the two directories
// in their edit boxes, from which the window hands them to the commands it starts.
class MainWindow : public QWidget, public View {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  ResultList& List() { return m_list; }
  FilterSettings& Settings() { return m_settings; }
  FindCommand& Find() { return m_find; }
  QTableView* Table() const { return m_table; }
  StatusBar* Status() const { return m_status; }
  // A header click's order is being worked out on a worker.
  bool SortingByHeader() const { return m_sorting; }

  // The picture and caption openings of the settings window; a second opening brings the
  // open one to the front.
  void OpenFilterSettings(bool modal);
  void OpenTutorial();
  void ShowUpdateCheck();
  void RunFind();
  // "停止查找" and Esc: stops a running find and keeps what it found.
  void StopFind();
  // The file commands, each on a worker; the export writes on a worker too.
  void RunFileCommand(FileCommand command);
  void RunExport();
  FileCommandRunner& FileCommands() { return m_file_commands; }
  CleanupStrip& Strip() { return *m_strip; }
  // The two directory boxes' exact bytes: the folder a find walks, and the folder a copy or a
  // move fills.
  std::string SearchDir() const;
  void SetSearchDir(const std::string& folder);
  std::string TargetDir() const;
  void SetTargetDir(const std::string& folder);
  // The button that shows a control; none for the row menu's entry.
  QPushButton* Button(Control control) const;

  // View
  Answer ShowMessage(int flags, const std::string& text, const std::string& caption) override;
  void SetCaption(Control control, const std::string& caption) override;
  void SetEnabled(Control control, bool enabled) override;
  void SetSelectAll(bool checked) override;
  void SetSummary(const std::string& text) override;
  void RemoveAllPanes() override;
  void AddPane(const std::string& text, int width, PaneStyle style) override;
  void RemovePane(int index) override;
  void SetPaneWidth(int index, int width) override;
  void SetPaneText(int index, const std::string& text) override;
  void ShowProgress(bool visible) override;
  void PlaceProgressOverPane(int pane) override;
  void SetProgressRange(int64_t minimum, int64_t maximum) override;
  void SetProgressPosition(int64_t position) override;
  void SetProgressText(const std::string& text) override;
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& start) override;
  std::optional<SaveChoice> AskSaveName(const std::vector<std::string>& filters,
                                        const std::string& start) override;
  void SetClipboardText(const std::string& text) override;
  bool OpenPath(const std::string& path) override;
  bool RevealInFileManager(const std::string& path) override;
  void SetListHeld(bool held) override;

 signals:
  // The window has closed: its work is stopped and the directories are written.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildTitleArea();
  void BuildList();
  void BuildGroups();
  void BuildStatusBar();
  void FollowSelection();
  // A click on a column title: a large list is sorted on a worker from a snapshot, and the
  // order applied in one step when it comes back.
  void SortByHeader(int column);
  void StopWork();
  ByteLineEdit* Edit(const QString& name) const;
  // Shows "无法打开：" and the path when the desktop could not open it.
  OpenFailed OpenFailureBox();

  // Order matters: the dispatcher outlives everything that posts to it, and the pool and the
  // find are stopped and joined before the list they work on goes.
  QtDispatcher m_dispatcher;
  ResultList m_list;
  FilterSettings m_settings;
  // The digests of files read before, in the user's cache folder; opened by the first
  // duplicate search. Made before the pool, so it outlives every worker that writes to it.
  std::function<std::shared_ptr<DigestCache>()> m_digest_cache =
      CacheOpenedOnFirstUse(DigestCache::DefaultPath());
  HashWorkerPool m_pool;
  FindCommand m_find{m_list, *this, m_dispatcher};
  FileCommandRunner m_file_commands{*this, m_dispatcher};
  ExportCommand m_export{*this, m_dispatcher};

  bool m_sorting = false;  // a header click's order is being worked out
  ResultModel* m_model = nullptr;
  QTableView* m_table = nullptr;
  StatusBar* m_status = nullptr;
  QProgressBar* m_progress = nullptr;
  CaptionLabel* m_summary = nullptr;
  int m_progress_pane = -1;
  double m_progress_scale = 1.0;  // QProgressBar counts in int
  int64_t m_progress_minimum = 0;
  bool m_closed = false;
  QPointer<FilterSettingsWindow> m_settings_window;
  QPointer<TutorialWindow> m_tutorial_window;
  CleanupStrip* m_strip = nullptr;
};

}  // namespace quelvane
