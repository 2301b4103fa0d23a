#include "view/thread_view.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace quelvane {

namespace {
// A posted progress position that the owning thread has taken already.
constexpr int64_t kTaken = INT64_MIN;
}  // namespace

// Worker side only: the progress position posted last, while the owning thread has not shown
// it yet and no other call has been posted after it.
struct ThreadView::Shared {
  std::shared_ptr<std::atomic<int64_t>> slot;
  uint64_t slot_call = 0;  // the call count when the slot was posted
  uint64_t calls = 0;      // calls posted so far
};

ThreadView::ThreadView(View& target, Dispatcher& dispatcher, std::stop_token stop)
    : m_target(target),
      m_dispatcher(dispatcher),
      m_stop(std::move(stop)),
      m_shared(std::make_shared<Shared>()) {}

ThreadView::~ThreadView() = default;

void ThreadView::Tell(std::function<void(View&)> call) {
  ++m_shared->calls;
  m_dispatcher.Post([&target = m_target, call = std::move(call)] { call(target); });
}

template <typename T>
T ThreadView::Ask(std::function<T(View&)> call, T if_stopped) {
  struct Reply {
    std::mutex mutex;
    std::condition_variable_any ready;
    bool done = false;
    T value{};
  };
  auto reply = std::make_shared<Reply>();
  ++m_shared->calls;
  m_dispatcher.Post([&target = m_target, call = std::move(call), reply, stop = m_stop] {
    // A question whose worker has given up is not put to the user any more.
    if (stop.stop_requested()) return;
    T value = call(target);
    std::lock_guard lock(reply->mutex);
    reply->value = std::move(value);
    reply->done = true;
    reply->ready.notify_all();
  });
  std::unique_lock lock(reply->mutex);
  reply->ready.wait(lock, m_stop, [&] { return reply->done; });
  return reply->done ? std::move(reply->value) : std::move(if_stopped);
}

Answer ThreadView::ShowMessage(int flags, const std::string& text, const std::string& caption) {
  return Ask<Answer>([=](View& v) { return v.ShowMessage(flags, text, caption); }, Answer::Cancel);
}

void ThreadView::SetCaption(Control control, const std::string& caption) {
  Tell([=](View& v) { v.SetCaption(control, caption); });
}

void ThreadView::SetEnabled(Control control, bool enabled) {
  Tell([=](View& v) { v.SetEnabled(control, enabled); });
}

void ThreadView::SetSelectAll(bool checked) {
  Tell([=](View& v) { v.SetSelectAll(checked); });
}

void ThreadView::SetSummary(const std::string& text) {
  Tell([=](View& v) { v.SetSummary(text); });
}

void ThreadView::RemoveAllPanes() {
  Tell([](View& v) { v.RemoveAllPanes(); });
}

void ThreadView::AddPane(const std::string& text, int width, PaneStyle style) {
  Tell([=](View& v) { v.AddPane(text, width, style); });
}

void ThreadView::RemovePane(int index) {
  Tell([=](View& v) { v.RemovePane(index); });
}

void ThreadView::SetPaneWidth(int index, int width) {
  Tell([=](View& v) { v.SetPaneWidth(index, width); });
}

void ThreadView::SetPaneText(int index, const std::string& text) {
  Tell([=](View& v) { v.SetPaneText(index, text); });
}

void ThreadView::ShowProgress(bool visible) {
  Tell([=](View& v) { v.ShowProgress(visible); });
}

void ThreadView::PlaceProgressOverPane(int pane) {
  Tell([=](View& v) { v.PlaceProgressOverPane(pane); });
}

void ThreadView::SetProgressRange(int64_t minimum, int64_t maximum) {
  Tell([=](View& v) { v.SetProgressRange(minimum, maximum); });
}

void ThreadView::SetProgressPosition(int64_t position) {
  Shared& shared = *m_shared;
  // Nothing else was posted since the last position and it is not shown yet: it becomes this
  // one, and the owning thread shows only the newest.
  if (shared.slot && shared.slot_call == shared.calls) {
    int64_t pending = shared.slot->load();
    while (pending != kTaken && !shared.slot->compare_exchange_weak(pending, position)) {
    }
    if (pending != kTaken) return;
  }
  auto slot = std::make_shared<std::atomic<int64_t>>(position);
  Tell([slot](View& v) { v.SetProgressPosition(slot->exchange(kTaken)); });
  shared.slot = std::move(slot);
  shared.slot_call = shared.calls;
}

std::optional<std::string> ThreadView::PickFolder(const std::string& title,
                                                  const std::string& start) {
  return Ask<std::optional<std::string>>([=](View& v) { return v.PickFolder(title, start); },
                                         std::nullopt);
}

std::optional<SaveChoice> ThreadView::AskSaveName(const std::vector<std::string>& filters,
                                                  const std::string& start) {
  return Ask<std::optional<SaveChoice>>([=](View& v) { return v.AskSaveName(filters, start); },
                                        std::nullopt);
}

void ThreadView::SetClipboardText(const std::string& text) {
  Tell([=](View& v) { v.SetClipboardText(text); });
}

bool ThreadView::OpenPath(const std::string& path) {
  return Ask<bool>([=](View& v) { return v.OpenPath(path); }, false);
}

bool ThreadView::RevealInFileManager(const std::string& path) {
  return Ask<bool>([=](View& v) { return v.RevealInFileManager(path); }, false);
}

void ThreadView::SetListHeld(bool held) {
  Tell([=](View& v) { v.SetListHeld(held); });
}

}  // namespace quelvane
