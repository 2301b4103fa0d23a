#!/usr/bin/env python3
"""Keeps a program's manual page, and its bash completion when one is given, in step with the
options the program's --help prints.

  check_options.py --program PROGRAM --man PAGE [--completion FILE]

The page must have an item in its option list for every option of --help, and must name no
option --help does not have. The completion, run the way bash runs it, must offer exactly the
options of --help; after an option that takes one of a fixed set of values (--help shows
TYPE:{a,b}) exactly those values; after one that takes a folder only folders, after one that takes
a file files, after any other option that takes a value nothing, and after a flag the folder to
search.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

# An option wherever it is written: not inside a word, a path or a number ("tab-separated",
# "last-trash", "Ctrl-C" are none).
OPTION = re.compile(r"(?<![\w/.\\-])(--?[A-Za-z][A-Za-z0-9-]*)")
# The names that open an option line of --help: "  -e,--ext TEXT", "  -h, --help   print ...".
HELP_NAMES = re.compile(r"^\s+(--?[A-Za-z0-9][\w-]*(?:,\s*--?[A-Za-z0-9][\w-]*)*)(.*)$")

# Options of quelvane-cli whose value is a folder, a file, or a workbook (.xls or .xlsx).
FOLDER_OPTIONS = {"--copy-to", "--move-to", "--keep-in"}
FILE_OPTIONS = {"-o", "--output", "--cache"}
WORKBOOK_OPTIONS = {"--export"}

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

problems = []


def problem(text):
    problems.append(text)


class HelpOption:
    def __init__(self, names, takes_value, values):
        self.names = names
        self.takes_value = takes_value
        self.values = values  # the fixed set of values, or None


def help_options(program):
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        sys.exit(f"{program} --help exited with {run.returncode}: {run.stderr}")
    options = []
    for line in run.stdout.splitlines():
        match = HELP_NAMES.match(line)
        if not match:
            continue
        names = [name.strip() for name in match.group(1).split(",")]
        rest = match.group(2)
        # CLI11 writes the value's type after the names: TEXT, INT, TEXT:{a,b}, INT:INT in [..].
        takes_value = re.match(r"\s[A-Z]+\b", rest) is not None
        values = None
        if set_match := re.match(r"\s[A-Z]+:\{([^}]*)\}", rest):
            values = set(set_match.group(1).split(","))
        options.append(HelpOption(names, takes_value, values))
    names = {name for option in options for name in option.names}
    if "--help" not in names:
        sys.exit(f"no options found in the --help of {program}:\n{run.stdout}")
    return options, names


def plain_roff(text):
    """The page's text with roff comments, font changes and escapes taken out."""
    lines = [line for line in text.splitlines() if not line.startswith('.\\"')]
    text = "\n".join(lines)
    text = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", text)
    for escape, plain in (("\\-", "-"), ("\\&", ""), ("\\c", ""), ("\\e", "\\")):
        text = text.replace(escape, plain)
    return text


def check_man_page(page, help_names):
    with open(page, encoding="utf-8") as f:
        lines = plain_roff(f.read()).splitlines()
    # The tag of each .TP item is the line after it.
    items = set()
    for before, tag in zip(lines, lines[1:]):
        if before.strip() == ".TP":
            items.update(OPTION.findall(tag))
    named = set()
    for line in lines:
        named.update(OPTION.findall(line))
    for name in sorted(help_names - items):
        problem(f"{page}: no item for {name}")
    for name in sorted(named - help_names):
        problem(f"{page}: names {name}, which --help does not have")


def completions(completion_file, queries, folder):
    """What the completion offers for each query, a list of words the last of which is being
    completed; run in one bash, in `folder`."""
    script = [
        f"source {shlex.quote(BASH_COMPLETION)}",
        f"source {shlex.quote(os.path.abspath(completion_file))}",
        "function=$(complete -p quelvane-cli | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')",
        '[[ -n $function ]] || { echo "no completion function for quelvane-cli" >&2; exit 3; }',
    ]
    for i, words in enumerate(queries):
        quoted = " ".join(shlex.quote(word) for word in ["quelvane-cli"] + words)
        script += [
            f"COMP_WORDS=({quoted}); COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1))",
            'COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()',
            '"$function" quelvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"',
            f"echo '=== {i}'",
            'for word in "${COMPREPLY[@]}"; do printf "%s\\n" "$word"; done',
        ]
    run = subprocess.run(["bash", "-c", "\n".join(script)], cwd=folder, capture_output=True,
                         text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"the completion failed ({run.returncode}): {run.stderr}")
    offered = [set() for _ in queries]
    current = None
    for line in run.stdout.splitlines():
        if marker := re.fullmatch(r"=== (\d+)", line):
            current = offered[int(marker.group(1))]
        elif current is not None:
            current.add(line)
    return offered


def check_completion(completion_file, options, help_names):
    if not os.path.exists(BASH_COMPLETION):
        sys.exit(f"{BASH_COMPLETION} is missing: install bash-completion")
    for name in sorted((FOLDER_OPTIONS | FILE_OPTIONS | WORKBOOK_OPTIONS) - help_names):
        problem(f"this test expects {name}, which --help does not have")
    folders = {"sub"}
    files = {"notes.txt", "book.xlsx", "old.xls"}
    workbooks = {"book.xlsx", "old.xls"}
    expected = [(["-"], help_names, "the options")]
    for option in options:
        for name in option.names:
            if option.values is not None:
                wanted, what = option.values, "its values"
            elif name in FOLDER_OPTIONS:
                wanted, what = folders, "folders"
            elif name in FILE_OPTIONS:
                wanted, what = folders | files, "files"
            elif name in WORKBOOK_OPTIONS:
                wanted, what = folders | workbooks, "workbooks and folders"
            elif option.takes_value:
                wanted, what = set(), "nothing"
            else:
                wanted, what = folders, "the folder to search"
            expected.append(([name, ""], wanted, what))
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, "sub"))
        for name in files:
            open(os.path.join(folder, name), "w").close()
        offered = completions(completion_file, [words for words, _, _ in expected], folder)
    for (words, wanted, what), got in zip(expected, offered):
        if got != wanted:
            line = " ".join(["quelvane-cli"] + words)
            missing, extra = sorted(wanted - got), sorted(got - wanted)
            problem(f"{completion_file}: '{line}' should offer {what}; "
                    f"missing {missing}, not wanted {extra}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--completion")
    args = parser.parse_args()
    options, help_names = help_options(args.program)
    check_man_page(args.man, help_names)
    if args.completion:
        check_completion(args.completion, options, help_names)
    for text in problems:
        print(text, file=sys.stderr)
    if problems:
        return 1
    print(f"{len(help_names)} option names of {os.path.basename(args.program)} are in step")
    return 0


if __name__ == "__main__":
    sys.exit(main())
