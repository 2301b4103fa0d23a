#!/usr/bin/env bash
# Runs a program under a Wayland compositor of its own: weston's headless backend with its
# desktop shell, on a socket and in a runtime folder of this run only, the program on Qt's
# wayland platform. weston is started here, in a process group of its own, and that group is
# ended here by its id (weston's process id), whatever way the program ends.
#   tests/desktop/run_under_weston.sh PROGRAM [ARGUMENTS...]
# Exits with the program's status, or 1 when the compositor could not be started.
set -uo pipefail

if ! command -v weston > /dev/null; then
  echo "run_under_weston.sh: weston is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

runtime=$(mktemp -d /tmp/quelvane-weston-XXXXXX)  # mode 0700, as Wayland wants it
chmod 700 "$runtime"
socket="quelvane-test-$$"
weston_pid=""
program_pid=""
finish() {
  [ -n "$program_pid" ] && kill "$program_pid" 2> /dev/null
  if [ -n "$weston_pid" ]; then
    # weston leads a process group of its own, with the shell and keyboard clients it starts.
    kill -- "-$weston_pid" 2> /dev/null
    wait "$weston_pid" 2> /dev/null
  fi
  rm -rf "$runtime"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Clients that connect before weston's event loop runs wait in the socket's backlog, so the
# socket's presence is enough to go on.
XDG_RUNTIME_DIR="$runtime" setsid weston --backend=headless-backend.so --socket="$socket" \
  --idle-time=0 --no-config --log="$runtime/weston.log" > /dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 200); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston_pid" 2> /dev/null || break
  sleep 0.05
done
if [ ! -S "$runtime/$socket" ]; then
  echo "run_under_weston.sh: weston did not start" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi

unset DISPLAY
# No input method module: with one, Qt 6.4 crashes opening a drop-down list on a seat without a
# keyboard, and weston's headless seat has none. In the background, so that a signal to this
# script ends everything at once rather than after the program.
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland QT_IM_MODULE=none \
  "$@" &
program_pid=$!
wait "$program_pid"
status=$?
program_pid=""
if [ "$status" -ne 0 ]; then
  echo "--- weston's log ---" >&2
  cat "$runtime/weston.log" >&2
fi
exit "$status"
