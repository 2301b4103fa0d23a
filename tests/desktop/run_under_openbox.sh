#!/usr/bin/env bash
# Runs a program on a desktop of its own: a private Xvfb (on the first free display number) with
# the openbox window manager, the program on Qt's xcb platform. Both servers are started here and
# ended here by their process ids, whatever way the program ends.
#   tests/desktop/run_under_openbox.sh PROGRAM [ARGUMENTS...]
# QUELVANE_XVFB_SCREEN sets the screen (1600x1200x24 when unset).
# Exits with the program's status, or 1 when the desktop could not be started.
set -uo pipefail

for tool in Xvfb openbox xdotool xwininfo xprop; do
  if ! command -v "$tool" > /dev/null; then
    echo "run_under_openbox.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/quelvane-openbox-XXXXXX)
xvfb_pid=""
openbox_pid=""
program_pid=""
finish() {
  [ -n "$program_pid" ] && kill "$program_pid" 2> /dev/null
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2> /dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
  [ -n "$openbox_pid" ] && wait "$openbox_pid" 2> /dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2> /dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${QUELVANE_XVFB_SCREEN:-1600x1200x24}" -nolisten tcp -noreset 3> "$work/display" \
  > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2> /dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "run_under_openbox.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -1 "$work/display")"

# The window manager's own settings, so that nothing of the user's reaches the test: no
# resistance at screen or window edges, which would stop a dragged window short of the mouse.
mkdir -p "$work/config" "$work/cache"
cat > "$work/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
</openbox_config>
XML
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  openbox --config-file "$work/rc.xml" > "$work/openbox.log" 2>&1 &
openbox_pid=$!
# openbox names itself on the root window once it manages the screen.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
  kill -0 "$openbox_pid" 2> /dev/null || break
  sleep 0.05
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; then
  echo "run_under_openbox.sh: openbox did not start" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

unset WAYLAND_DISPLAY
# In the background, so that a signal to this script ends everything at once rather than after
# the program.
QT_QPA_PLATFORM=xcb "$@" &
program_pid=$!
wait "$program_pid"
status=$?
program_pid=""
exit "$status"
