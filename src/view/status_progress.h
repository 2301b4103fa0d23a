#pragma once
// The status bar as a progress display: pane 0 holds a label, pane 1 reaches to the right end
// and lies under the progress bar. The copy and move commands and the duplicate pass show
// their progress this way.

#include <cstdint>
#include <string>

#include "view/view.h"

namespace quelvane {

class StatusProgress {
 public:
  StatusProgress(View& view, std::string label, int label_width);

  // Replaces every pane with the label pane and the pane to the end, shows the bar over pane 1
  // with the range 0..range_max, and starts it at 0.
  void Show(int64_t range_max);
  // True once Show has run on this object.
  bool Shown() const { return m_shown; }

  void SetPosition(int64_t position);
  // The bar full at range_max (the range is set again, so this also ends a display that was
  // never shown through this object) and pane 0 saying text.
  void ShowFull(int64_t range_max, const std::string& text);
  // Replaces the label in pane 0.
  void SetLabel(const std::string& text);

 private:
  View* m_view;
  std::string m_label;
  int m_label_width;
  bool m_shown = false;
};

}  // namespace quelvane
