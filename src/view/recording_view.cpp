/*
 * Implements the test View. Each call appends one '|'-joined line to log and updates the matching
 * state field. For message boxes and dialogs, the answer is the next entry popped from its queue.
 * Messages and LinesStartingWith read the log back, so a test can check both the order of the
 * calls and the final state.
 */
#include "view/recording_view.h"

namespace quelvane {
namespace {

// Fields are added as they are, with no escaping, so {"a","b","c"} gives "a|b|c".
std::string Join(std::initializer_list<std::string> fields) {
  std::string line;
  bool first = true;
  for (const auto& f : fields) {
    if (!first) line += '|';
    line += f;
    first = false;
  }
  return line;
}

std::string Flag(bool on) {
  return on ? "1" : "0";
}

}  // namespace

std::vector<std::string> RecordingView::Messages() const {
  std::vector<std::string> out;
  for (const auto& line : log) {
    // rfind starting at position 0 can only match at the very start, so this is a prefix test.
    if (line.rfind("message|", 0) != 0) continue;
    // message|flags|caption|text
    size_t a = line.find('|', 8);
    size_t b = line.find('|', a + 1);
    out.push_back(line.substr(b + 1));
  }
  return out;
}

std::vector<std::string> RecordingView::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& line : log) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

Answer RecordingView::ShowMessage(int flags, const std::string& text, const std::string& caption) {
  log.push_back(Join({"message", std::to_string(flags), caption, text}));
  // An empty script answers Ok, so tests that ignore the reply need no setup.
  if (message_answers.empty()) return Answer::Ok;
  Answer a = message_answers.front();
  message_answers.pop_front();
  return a;
}

std::string ControlText(Control control) {
  switch (control) {
    case Control::FindButton:
      return "find-button";
    case Control::MoveButton:
      return "move-button";
    case Control::CopyButton:
      return "copy-button";
    case Control::ExportButton:
      return "export-button";
    case Control::DeleteCheckedButton:
      return "delete-checked-button";
    case Control::DeleteDupesButton:
      return "delete-dupes-button";
    case Control::DeleteFileEntry:
      return "delete-file-entry";
    case Control::TickByRuleButton:
      return "tick-by-rule-button";
  }
  // Any other value is written by its number, so 12 gives "control-12".
  return "control-" + std::to_string(static_cast<int>(control));
}

void RecordingView::SetCaption(Control control, const std::string& caption) {
  log.push_back(Join({"caption", ControlText(control), caption}));
  captions[control] = caption;
}

void RecordingView::SetEnabled(Control control, bool on) {
  log.push_back(Join({"enabled", ControlText(control), Flag(on)}));
  enabled[control] = on;
}

void RecordingView::SetSelectAll(bool checked) {
  log.push_back(Join({"select-all", Flag(checked)}));
  select_all = checked;
}

void RecordingView::SetSummary(const std::string& text) {
  log.push_back(Join({"summary", text}));
  summary = text;
}

void RecordingView::RemoveAllPanes() {
  log.push_back("panes-clear");
  panes.clear();
}

void RecordingView::AddPane(const std::string& text, int width, PaneStyle style) {
  log.push_back(Join({"pane-add", text, std::to_string(width),
                      style == PaneStyle::NoBorder ? "noborder" : "border"}));
  panes.push_back(text);
}

void RecordingView::RemovePane(int index) {
  log.push_back(Join({"pane-remove", std::to_string(index)}));
  // An index out of range is still logged but leaves panes unchanged.
  if (index >= 0 && index < static_cast<int>(panes.size())) panes.erase(panes.begin() + index);
}

void RecordingView::SetPaneWidth(int index, int width) {
  // Widths are only logged; no state field keeps them.
  log.push_back(Join({"pane-width", std::to_string(index), std::to_string(width)}));
}

void RecordingView::SetPaneText(int index, const std::string& text) {
  log.push_back(Join({"pane-text", std::to_string(index), text}));
  if (index >= 0 && index < static_cast<int>(panes.size())) panes[index] = text;
}

void RecordingView::ShowProgress(bool visible) {
  log.push_back(Join({"progress-show", Flag(visible)}));
  progress_visible = visible;
}

void RecordingView::PlaceProgressOverPane(int pane) {
  log.push_back(Join({"progress-over", std::to_string(pane)}));
}

void RecordingView::SetProgressRange(int64_t minimum, int64_t maximum) {
  log.push_back(Join({"progress-range", std::to_string(minimum), std::to_string(maximum)}));
  progress_min = minimum;
  progress_max = maximum;
}

void RecordingView::SetProgressPosition(int64_t position) {
  // When record_progress_positions is false, the many position lines are left out of the log, but
  // progress_pos still holds the last position.
  if (record_progress_positions) log.push_back(Join({"progress-pos", std::to_string(position)}));
  progress_pos = position;
}

std::optional<std::string> RecordingView::PickFolder(const std::string& title,
                                                     const std::string& start) {
  // The start folder is a third field only when it is non-empty.
  log.push_back(start.empty() ? Join({"pick-folder", title}) : Join({"pick-folder", title, start}));
  // An empty queue answers cancel (nullopt); a scripted nullopt does the same for one call.
  if (folder_answers.empty()) return std::nullopt;
  auto a = folder_answers.front();
  folder_answers.pop_front();
  return a;
}

std::optional<SaveChoice> RecordingView::AskSaveName(const std::vector<std::string>& filters,
                                                     const std::string& start) {
  std::string joined;
  for (const auto& f : filters)
    joined += (joined.empty() ? "" : ";") + f;
  log.push_back(start.empty() ? Join({"ask-save", joined}) : Join({"ask-save", joined, start}));
  if (save_answers.empty()) return std::nullopt;
  auto a = save_answers.front();
  save_answers.pop_front();
  return a;
}

void RecordingView::SetClipboardText(const std::string& text) {
  log.push_back(Join({"clipboard", text}));
  clipboard = text;
}

bool RecordingView::OpenPath(const std::string& path) {
  log.push_back(Join({"open", path}));
  // Returns the scripted result without opening anything.
  return open_result;
}

bool RecordingView::RevealInFileManager(const std::string& path) {
  log.push_back(Join({"reveal", path}));
  return reveal_result;
}

void RecordingView::SetListHeld(bool held) {
  log.push_back(Join({"list-held", held ? "1" : "0"}));
  list_held = held;
}

}  // namespace quelvane
