#!/usr/bin/env python3
"""Starts the window the way its menu entry does and from a terminal, and checks where it keeps
dataconfig.ini, that the signals that end a session or a terminal close it as its close button
does, and what it does with arguments it does not know.

  window_start_test.py QUELVANE DESKTOP_ENTRY

Each start gets a home folder and a current folder of its own. The window is closed with
SIGTERM, SIGINT or SIGHUP, which it takes as its close button, once /proc says it catches that
signal; closing rewrites dataconfig.ini with the search and target folders, so the file shows
where the window read them from and where it wrote them.
"""
import os
import shlex
import signal
import stat
import subprocess
import sys
import tempfile
import time

SEARCH_KEY = "载入目录"
TARGET_KEY = "保存目录"

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


def menu_arguments(entry):
    """The arguments after the program name on the entry's Exec line."""
    exec_line = None
    in_main_group = False
    with open(entry, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                in_main_group = line == "[Desktop Entry]"
            elif in_main_group and line.startswith("Exec="):
                exec_line = line[len("Exec="):]
    if exec_line is None:
        sys.exit(f"{entry} has no Exec line")
    words = [word for word in shlex.split(exec_line) if not word.startswith("%")]
    if words[0] != "quelvane":
        sys.exit(f"{entry} starts {words[0]}, not quelvane")
    return words[1:]


def settings_text(search, target):
    return f"[{SEARCH_KEY}]\r\n{SEARCH_KEY}={search}\r\n[{TARGET_KEY}]\r\n{TARGET_KEY}={target}\r\n"


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def environment(home, xdg_config_home):
    env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
    env["HOME"] = home
    env["QT_QPA_PLATFORM"] = "offscreen"
    if xdg_config_home is not None:
        env["XDG_CONFIG_HOME"] = xdg_config_home
    return env


def catches(pid, number):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) & (1 << (number - 1)) != 0
    except FileNotFoundError:
        pass
    return False


def run_window(program, arguments, cwd, env, end=signal.SIGTERM):
    """Starts the window, closes it with the signal `end` once it catches that signal, and
    returns its exit status. The window must stay in the folder it was started in: names typed
    without a leading slash are taken from there."""
    window = subprocess.Popen([program] + arguments, cwd=cwd, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # A guard against waiting for ever on a window that never catches the signal.
        give_up = time.monotonic() + 120
        while window.poll() is None and not catches(window.pid, end):
            if time.monotonic() > give_up:
                check(False, f"{shlex.join(['quelvane'] + arguments)} does not catch {end.name}")
                return None
            time.sleep(0.02)
        if window.poll() is not None:
            return window.returncode
        window.send_signal(end)
        # The folder the window works in, looked at until it has gone.
        working = set()
        while window.poll() is None:
            try:
                working.add(os.readlink(f"/proc/{window.pid}/cwd"))
            except OSError:
                pass
            time.sleep(0.002)
        window.wait(timeout=120)
        moved = working - {os.path.realpath(cwd)}
        check(not moved, f"{shlex.join(['quelvane'] + arguments)}: worked in {sorted(moved)}")
    finally:
        if window.poll() is None:
            window.kill()
            window.wait()
    return window.returncode


def start_cases(menu):
    """Where dataconfig.ini lives: (what, arguments, XDG_CONFIG_HOME relative to the temp folder
    or None, the settings folder relative to the temp folder or None for the current folder,
    the signal that closes the window)."""
    return [
        ("menu entry, XDG_CONFIG_HOME set", menu, "xdg", "xdg/quelvane", signal.SIGTERM),
        ("menu entry, XDG_CONFIG_HOME unset", menu, None, "home/.config/quelvane", signal.SIGTERM),
        # A relative XDG_CONFIG_HOME does not count, as the base directory rules say.
        ("menu entry, XDG_CONFIG_HOME relative", menu, "relative", "home/.config/quelvane",
         signal.SIGHUP),
        ("terminal, no option, Ctrl-C", [], "xdg", None, signal.SIGINT),
        ("terminal, no option, terminal closed", [], "xdg", None, signal.SIGHUP),
    ]


def test_start(program, what, arguments, xdg, settings_folder, end):
    with tempfile.TemporaryDirectory() as top:
        home, here = os.path.join(top, "home"), os.path.join(top, "here")
        search, target = os.path.join(top, "搜索"), os.path.join(top, "target")
        for folder in (home, here, search, target):
            os.mkdir(folder)
        xdg_value = None if xdg is None else (xdg if xdg == "relative" else os.path.join(top, xdg))
        env = environment(home, xdg_value)
        in_here = os.path.join(here, "dataconfig.ini")
        if settings_folder is None:
            expected_file = in_here
            other_file = os.path.join(top, "xdg", "quelvane", "dataconfig.ini")
            with open(expected_file, "wb") as f:
                f.write(settings_text(search, target).encode())
        else:
            expected_file = os.path.join(top, settings_folder, "dataconfig.ini")
            other_file = in_here
        status = run_window(program, arguments, here, env, end)
        check(status == 0, f"{what}: the window exited with {status}")
        if not check(os.path.isfile(expected_file), f"{what}: no {expected_file} after closing"):
            return
        check(not os.path.exists(other_file), f"{what}: {other_file} was written too")
        if settings_folder is None:
            # The folders the file held came back: the window read them from here.
            text = read(expected_file)
            check(f"{SEARCH_KEY}={search}\r\n" in text and f"{TARGET_KEY}={target}\r\n" in text,
                  f"{what}: the folders were not kept: {text!r}")
        else:
            folder = os.path.dirname(expected_file)
            mode = stat.S_IMODE(os.stat(folder).st_mode)
            check(mode == 0o700, f"{what}: {folder} has mode {mode:o}, not 700")


def test_reads_from_settings_folder(program, menu):
    """A second start from the menu shows the folders the first one kept, while a
    dataconfig.ini in the current folder is left as it was."""
    with tempfile.TemporaryDirectory() as top:
        home, here = os.path.join(top, "home"), os.path.join(top, "here")
        search, target = os.path.join(top, "搜索"), os.path.join(top, "target")
        for folder in (home, here, search, target):
            os.mkdir(folder)
        settings_folder = os.path.join(top, "xdg", "quelvane")
        os.makedirs(settings_folder, mode=0o700)
        kept = os.path.join(settings_folder, "dataconfig.ini")
        with open(kept, "wb") as f:
            f.write(settings_text(search, target).encode())
        # Not as the window writes it (LF line ends, a third section), so a rewrite shows.
        stranger = (f"[{SEARCH_KEY}]\n{SEARCH_KEY}={os.path.join(top, 'elsewhere')}\n"
                    "[other]\nkey=value\n").encode()
        with open(os.path.join(here, "dataconfig.ini"), "wb") as f:
            f.write(stranger)
        what = "menu entry with kept folders"
        status = run_window(program, menu, here, environment(home, os.path.join(top, "xdg")))
        check(status == 0, f"{what}: the window exited with {status}")
        text = read(kept)
        check(f"{SEARCH_KEY}={search}\r\n" in text and f"{TARGET_KEY}={target}\r\n" in text,
              f"{what}: the kept folders were lost: {text!r}")
        with open(os.path.join(here, "dataconfig.ini"), "rb") as f:
            check(f.read() == stranger, f"{what}: the current folder's dataconfig.ini changed")


def test_arguments(program):
    """--help and -h print the usage and exit 0; anything else the window does not know prints
    the usage line on standard error and exits 2, before any window is made."""
    cases = [
        (["--help"], 0, "stdout"),
        (["-h"], 0, "stdout"),
        (["--config-in-home", "--help"], 0, "stdout"),
        (["--no-such-option"], 2, "stderr"),
        (["-x"], 2, "stderr"),
        (["a-file"], 2, "stderr"),
        (["--config-in-home", "--no-such-option"], 2, "stderr"),
    ]
    for arguments, wanted_status, stream in cases:
        with tempfile.TemporaryDirectory() as top:
            home = os.path.join(top, "home")
            os.mkdir(home)
            run = subprocess.run([program] + arguments, cwd=top,
                                 env=environment(home, os.path.join(top, "xdg")),
                                 capture_output=True, text=True, timeout=120)
            what = f"quelvane {' '.join(arguments)}"
            check(run.returncode == wanted_status,
                  f"{what}: exit status {run.returncode}, not {wanted_status}")
            text = run.stdout if stream == "stdout" else run.stderr
            check(text.startswith("Usage: quelvane") or "\nUsage: quelvane" in text,
                  f"{what}: no usage on standard {stream[3:]}: {text!r}")
            if wanted_status == 0:
                check("--config-in-home" in run.stdout, f"{what}: the option is not listed")
            check(not os.path.exists(os.path.join(top, "dataconfig.ini")),
                  f"{what}: wrote dataconfig.ini")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: window_start_test.py QUELVANE DESKTOP_ENTRY")
    program, entry = os.path.abspath(sys.argv[1]), sys.argv[2]
    menu = menu_arguments(entry)
    check("--config-in-home" in menu, f"{entry}: Exec does not give --config-in-home")
    test_arguments(program)
    for what, arguments, xdg, settings_folder, end in start_cases(menu):
        test_start(program, what, arguments, xdg, settings_folder, end)
    test_reads_from_settings_folder(program, menu)
    for text in failures:
        print(text, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
