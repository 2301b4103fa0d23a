#pragma once

#include <memory>
#include <stop_token>

#include "view/event_loop.h"
#include "view/view.h"

namespace quelvane {

// The View a worker thread talks to: every call is carried out on the owning thread through
// the dispatcher, in the order the worker made them. A call that answers something (a message
// box, a dialog, a desktop service) waits for the owning thread; the others do not wait. Once
// a stop is requested, a waiting call gives up at once and answers as a cancel would (Cancel,
// no choice, false), so a worker never hangs on a window that is closing.
//
// The target view and the dispatcher must outlive every call posted; the owner stops and
// joins the worker before either goes.
class ThreadView : public View {
 public:
  ThreadView(View& target, Dispatcher& dispatcher, std::stop_token stop);
  ~ThreadView() override;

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
  // Positions that come faster than the owning thread shows them are merged: it shows the
  // newest when it gets to it.
  void SetProgressPosition(int64_t position) override;
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& start) override;
  std::optional<SaveChoice> AskSaveName(const std::vector<std::string>& filters,
                                        const std::string& start) override;
  void SetClipboardText(const std::string& text) override;
  bool OpenPath(const std::string& path) override;
  bool RevealInFileManager(const std::string& path) override;
  void SetListHeld(bool held) override;

 private:
  struct Shared;
  void Tell(std::function<void(View&)> call);
  template <typename T>
  T Ask(std::function<T(View&)> call, T if_stopped);

  View& m_target;
  Dispatcher& m_dispatcher;
  std::stop_token m_stop;
  std::shared_ptr<Shared> m_shared;
};

}  // namespace quelvane
