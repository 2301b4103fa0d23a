/*
 * Implements the terminal View: messages and questions go to standard error, and each pane or
 * progress change rebuilds and redraws one progress line when progress display is on. ShowMessage
 * clears that line first so text never runs into it. Questions are answered yes under assume_yes;
 * otherwise they are read from standard input, with the signal guard held off.
 */
#include "cli/cli_view.h"

#include <unistd.h>

#include <iostream>

#include "cli/cli_signals.h"
#include "cli/output.h"

namespace quelvane {

// Any flags other than kMsgInfo are treated as a question, and questions are recorded in
// m_messages too.
Answer CliView::ShowMessage(int flags, const std::string& text, const std::string& /*caption*/) {
  ClearProgressLine();
  m_messages.push_back(text);
  if (flags == kMsgInfo) {
    m_last_info = text;
    std::cerr << TsvEscape(text) << "\n";
    return Answer::Ok;
  }
  // A question: OK goes on, anything else ends the command.
  if (m_yes) return Answer::Ok;
  // A signal during the question ends the tool: nothing has been done yet that it would cut.
  SignalsEndProcess while_asking;
  // A signal that came earlier while guarded has already requested a stop, so the question is
  // cancelled without asking.
  if (SignalStopToken().stop_requested()) return Answer::Cancel;
  std::cerr << TsvEscape(text) << " [y/n] " << std::flush;
  std::string answer;
  // End of input or a read error cancels.
  if (!std::getline(std::cin, answer)) return Answer::Cancel;
  // Only "y", "Y" and "yes" accept; "YES" or an empty line cancels.
  return answer == "y" || answer == "Y" || answer == "yes" ? Answer::Ok : Answer::Cancel;
}

void CliView::RemoveAllPanes() {
  m_panes.clear();
  m_bar_text.clear();
  Redraw();
}

void CliView::AddPane(const std::string& text, int, PaneStyle) {
  m_panes.push_back(text);
  Redraw();
}

// An index out of range is ignored, but the line is still redrawn.
void CliView::RemovePane(int index) {
  if (index >= 0 && index < static_cast<int>(m_panes.size()))
    m_panes.erase(m_panes.begin() + index);
  Redraw();
}

void CliView::SetPaneText(int index, const std::string& text) {
  if (index >= 0 && index < static_cast<int>(m_panes.size())) m_panes[index] = text;
  Redraw();
}

void CliView::ShowProgress(bool visible) {
  m_bar = visible;
  Redraw();
}

void CliView::SetProgressRange(int64_t, int64_t maximum) {
  m_max = maximum;
  Redraw();
}

void CliView::SetProgressPosition(int64_t position) {
  m_pos = position;
  Redraw();
}

void CliView::SetProgressText(const std::string& text) {
  m_bar_text = text;
  Redraw();
}

void CliView::Redraw() {
  if (!m_progress) return;
  std::string line;
  for (const auto& pane : m_panes)
    line += pane;
  // For example, panes "a" and "b", position 3, maximum 10 and bar text "x" give "ab 3/10 x"; a
  // maximum of zero leaves the count out.
  if (m_bar && m_max > 0) line += " " + std::to_string(m_pos) + "/" + std::to_string(m_max);
  if (m_bar && !m_bar_text.empty()) line += " " + m_bar_text;
  // "\r\033[K" returns to the start of the line and erases it, so each redraw overwrites the
  // previous one.
  std::cerr << "\r\033[K" << TsvEscape(line) << std::flush;
  m_line_shown = true;
}

void CliView::ClearProgressLine() {
  if (!m_line_shown) return;
  std::cerr << "\r\033[K" << std::flush;
  m_line_shown = false;
}

}  // namespace quelvane
