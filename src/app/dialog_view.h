#pragma once

#include "view/view.h"

class QWidget;

namespace quelvane {

// The View of a secondary window: its message boxes are modal for that window; it has no
// status bar, list buttons or dialogs of its own, so the other calls do nothing.
class WidgetMessageView : public View {
 public:
  explicit WidgetMessageView(QWidget* owner) : m_owner(owner) {}

  Answer ShowMessage(int flags, const std::string& text, const std::string& caption) override;
  void SetCaption(Control, const std::string&) override {}
  void SetEnabled(Control, bool) override {}
  void SetSelectAll(bool) override {}
  void SetSummary(const std::string&) override {}
  void RemoveAllPanes() override {}
  void AddPane(const std::string&, int, PaneStyle) override {}
  void RemovePane(int) override {}
  void SetPaneWidth(int, int) override {}
  void SetPaneText(int, const std::string&) override {}
  void ShowProgress(bool) override {}
  void PlaceProgressOverPane(int) override {}
  void SetProgressRange(int64_t, int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<SaveChoice> AskSaveName(const std::vector<std::string>&,
                                        const std::string&) override {
    return std::nullopt;
  }
  void SetClipboardText(const std::string&) override {}
  bool OpenPath(const std::string&) override { return false; }
  bool RevealInFileManager(const std::string&) override { return false; }

 private:
  QWidget* m_owner;
};

}  // namespace quelvane
