#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "view/view.h"

namespace quelvane {

// A View for tests: records every call in order as one line of text and answers message boxes
// and dialogs from scripts. Unscripted boxes answer OK; unscripted dialogs answer cancel.
//
// Record lines:
//   message <flags> <caption> <text>      caption <control> <caption>
//   enabled <control> 0|1                  select-all 0|1
//   summary <text>                         panes-clear
//   pane-add <text> <width> noborder|border
//   pane-remove <i>   pane-width <i> <w>   pane-text <i> <text>
//   progress-show 0|1  progress-over <i>   progress-range <min> <max>   progress-pos <p>
//   pick-folder <title> [<start>]  ask-save <filters> [<start>]
//   clipboard <text>  open <path>  reveal <path>  list-held 0|1
// Fields are separated by one '|'; a dialog's start is recorded when it has one. A control is
// written as ControlText gives it ("find-button").
class RecordingView : public View {
 public:
  std::vector<std::string> log;

  std::deque<Answer> message_answers;
  std::deque<std::optional<std::string>> folder_answers;
  std::deque<std::optional<SaveChoice>> save_answers;
  bool open_result = true;
  bool list_held = false;
  bool reveal_result = true;
  bool record_progress_positions = true;

  // The messages shown so far, texts only.
  std::vector<std::string> Messages() const;
  // Lines of the log that begin with the given prefix.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
  // Current state as the window would show it.
  std::vector<std::string> panes;
  std::map<Control, std::string> captions;
  std::map<Control, bool> enabled;
  bool select_all = false;
  std::string summary;
  bool progress_visible = false;
  int64_t progress_min = 0, progress_max = 0, progress_pos = 0;
  std::string clipboard;

  Answer ShowMessage(int flags, const std::string& text, const std::string& caption) override;
  void SetCaption(Control control, const std::string& caption) override;
  void SetEnabled(Control control, bool on) override;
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
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& start) override;
  std::optional<SaveChoice> AskSaveName(const std::vector<std::string>& filters,
                                        const std::string& start) override;
  void SetClipboardText(const std::string& text) override;
  bool OpenPath(const std::string& path) override;
  bool RevealInFileManager(const std::string& path) override;
  void SetListHeld(bool held) override;
};

// A control as the record lines write it: "find-button", "delete-file-entry", ...
std::string ControlText(Control control);

}  // namespace quelvane
