#include "cli/cli_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace quelvane {
namespace {

struct SignalState {
  std::mutex mutex;
  bool guarded = false;
  int received = 0;
  std::stop_source source;
  std::function<void()> search_interrupt;
  bool search_interrupted = false;
};

SignalState& State() {
  static SignalState* state =
      new SignalState;  // lives to the very end: the waiter may outlive main
  return *state;
}

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void WaitForSignals() {
  const sigset_t set = HandledSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    SignalState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.received == 0) state.received = signal;
    if (signal == SIGINT && state.search_interrupt && !state.search_interrupted) {
      state.search_interrupted = true;
      state.search_interrupt();
      continue;
    }
    if (!state.guarded) {
      // Nothing is being written: end as the signal's default action would, with the status a
      // shell reports for it.
      static const char kNewline = '\n';
      (void)!::write(STDERR_FILENO, &kNewline, 1);
      ::_exit(128 + signal);
    }
    state.source.request_stop();
  }
}

}  // namespace

void StartSignalHandling() {
  const sigset_t set = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WaitForSignals).detach();
}

void GuardAgainstSignals(bool on) {
  SignalState& state = State();
  std::lock_guard lock(state.mutex);
  state.guarded = on;
}

void SetSearchInterrupt(std::function<void()> on_first) {
  SignalState& state = State();
  std::lock_guard lock(state.mutex);
  state.search_interrupt = std::move(on_first);
}

std::stop_token SignalStopToken() {
  return State().source.get_token();
}

int SignalExitStatus() {
  SignalState& state = State();
  std::lock_guard lock(state.mutex);
  return state.received == 0 ? 0 : 128 + state.received;
}

SignalsEndProcess::SignalsEndProcess() {
  SignalState& state = State();
  std::lock_guard lock(state.mutex);
  m_was_on = state.guarded;
  state.guarded = false;
  // A signal that came while guarded has already asked for a stop; the question is not asked.
}

SignalsEndProcess::~SignalsEndProcess() {
  GuardAgainstSignals(m_was_on);
}

}  // namespace quelvane
