#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelvane {

// Message-box flags, as the commands pass them.
inline constexpr int kMsgInfo = 64;      // information icon, OK
inline constexpr int kMsgQuestion = 33;  // question icon, OK and Cancel
inline constexpr int kMsgWarning = 49;   // warning icon, OK and Cancel

// The caption a message box gets when the command names none.
inline const std::string kDefaultCaption = "信息：";

enum class Answer { Ok, Cancel };

enum class PaneStyle { NoBorder, Border };

// A pane width of -1 reaches to the right end of the status bar.
inline constexpr int kPaneToEnd = -1;

// The controls the commands address. Each front end maps them to widgets of its own; the
// commands never see a widget's name.
enum class Control {
  FindButton,           // starts a find, shows "正在查找" while one runs
  MoveButton,           // moves the ticked files into the target folder
  CopyButton,           // copies the ticked files into the target folder
  ExportButton,         // writes the list to a workbook
  DeleteCheckedButton,  // deletes the ticked files
  DeleteDupesButton,    // deletes the duplicates the keep rule lets go
  DeleteFileEntry,      // the row menu's "删除文件"
  TickByRuleButton,     // ticks the files the keep rule lets go
};

struct SaveChoice {
  std::string path;      // exact bytes of the chosen name
  int filter_index = 0;  // index into the filters offered
};

// Everything a command may do to the screen. The core owns this interface; the Qt window, the
// command-line tool and the tests' recorder implement it. All calls come from the thread that
// owns the result list. A command gets its inputs (the folders, the filter settings, the keep
// rule) as values from its front end; through the View it only shows things and asks questions.
class View {
 public:
  virtual ~View() = default;

  virtual Answer ShowMessage(int flags, const std::string& text,
                             const std::string& caption = kDefaultCaption) = 0;

  // The controls a command relabels or switches on and off, and the "全选" box the find ticks.
  // A front end without such a control ignores the call.
  virtual void SetCaption(Control control, const std::string& caption) = 0;
  virtual void SetEnabled(Control control, bool enabled) = 0;
  virtual void SetSelectAll(bool checked) = 0;

  // The summary label below the list.
  virtual void SetSummary(const std::string& text) = 0;

  // Status bar panes.
  virtual void RemoveAllPanes() = 0;
  virtual void AddPane(const std::string& text, int width, PaneStyle style) = 0;
  virtual void RemovePane(int index) = 0;
  virtual void SetPaneWidth(int index, int width) = 0;
  virtual void SetPaneText(int index, const std::string& text) = 0;

  // The progress bar; PlaceProgressOverPane lays it over a status-bar pane.
  virtual void ShowProgress(bool visible) = 0;
  virtual void PlaceProgressOverPane(int pane) = 0;
  virtual void SetProgressRange(int64_t minimum, int64_t maximum) = 0;
  virtual void SetProgressPosition(int64_t position) = 0;
  // A text on the progress bar ("已比较 …，约剩 …"); empty shows none. The bar's text goes when
  // the status bar is rebuilt.
  virtual void SetProgressText(const std::string& text) { (void)text; }

  // Dialogs and desktop services. Each answers nullopt / false when the user cancels or the
  // service is missing. A dialog opens on `start` (a folder, or a file name for the save
  // dialog) when it is not empty.
  virtual std::optional<std::string> PickFolder(const std::string& title,
                                                const std::string& start) = 0;
  virtual std::optional<SaveChoice> AskSaveName(const std::vector<std::string>& filters,
                                                const std::string& start) = 0;
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual bool OpenPath(const std::string& path) = 0;
  virtual bool RevealInFileManager(const std::string& path) = 0;

  // While a command works through the ticked rows, the list holds still: ticks, "全选" and
  // the column sorts do nothing, so what shows ticked and in which order is what the command
  // acts on. Scrolling, selection and the row menu's copy entries go on working. A view
  // without a list of its own ignores it.
  virtual void SetListHeld(bool held) { (void)held; }
};

}  // namespace quelvane
