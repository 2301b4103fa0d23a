#include "view/status_progress.h"

#include <utility>

namespace quelvane {

StatusProgress::StatusProgress(View& view, std::string label, int label_width)
    : m_view(&view), m_label(std::move(label)), m_label_width(label_width) {}

void StatusProgress::Show(int64_t range_max) {
  m_shown = true;
  m_view->RemoveAllPanes();
  m_view->AddPane(m_label, m_label_width, PaneStyle::NoBorder);
  m_view->AddPane("", kPaneToEnd, PaneStyle::NoBorder);
  m_view->ShowProgress(true);
  m_view->PlaceProgressOverPane(1);
  m_view->SetProgressRange(0, range_max);
  // A bar left at a later position by an earlier run must not show through until the first
  // step.
  m_view->SetProgressPosition(0);
}

void StatusProgress::SetPosition(int64_t position) {
  m_view->SetProgressPosition(position);
}

void StatusProgress::ShowFull(int64_t range_max, const std::string& text) {
  m_view->SetProgressRange(0, range_max);
  m_view->SetProgressPosition(range_max);
  SetLabel(text);
}

void StatusProgress::SetLabel(const std::string& text) {
  m_view->SetPaneText(0, text);
}

}  // namespace quelvane
