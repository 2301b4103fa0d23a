#pragma once
// Ctrl-C and SIGTERM for the command-line tool. While nothing is being written (the find, the
// duplicate pass, a question on the terminal) or only a pipe, terminal or device is written to
// (where nothing half-written keeps a name, and a reader that stops reading would block the tool
// forever), a signal ends the process at once, as it always would. While a file is being written or
// acted on, it becomes a stop request instead: the running command stops between files (or within a
// large copy), removes its temporary file, prints its summary with the counts so far, and the tool
// then exits 130 (143 for SIGTERM).
#include <functional>
#include <stop_token>

namespace quelvane {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started after it, and
// waits for them on a thread of its own. Call once, before any other thread starts.
void StartSignalHandling();

// From now on (on = true) a signal requests a stop instead of ending the process; off again,
// a signal ends it. Returns only once no signal is being handled, so a signal that arrived just
// before cannot end the process after this returns.
void GuardAgainstSignals(bool on);

// Stopped once a signal was turned into a stop request.
std::stop_token SignalStopToken();

// While a search runs: the first Ctrl-C calls on_first (on the signal's own thread; it should
// only post to the owning thread) to stop the search alone, and counts for the exit status; a
// second one ends the process at once. An empty function ends this.
void SetSearchInterrupt(std::function<void()> on_first);

// 0 when no signal came; 130 for SIGINT, 143 for SIGTERM.
int SignalExitStatus();

// Holds the guard off for a scope (a question on the terminal, which a signal must be able to
// end), and puts it back as it was.
class SignalsEndProcess {
 public:
  SignalsEndProcess();
  ~SignalsEndProcess();
  SignalsEndProcess(const SignalsEndProcess&) = delete;
  SignalsEndProcess& operator=(const SignalsEndProcess&) = delete;

 private:
  bool m_was_on;
};

}  // namespace quelvane
