#!/usr/bin/env bash
# Checks the Debian package scripts/package.sh built:
#   tests/packaging/check_package.sh build/release/package/quelvane_VERSION_ARCH.deb
# its name and control fields (the version is the one of project() in CMakeLists.txt, the
# dependencies dpkg-shlibdeps found and those named by hand), the files it holds, and those
# files themselves: the AppStream metadata and the menu entry pass their validators and agree
# with each other and the package, the manual pages are gzipped without a name or time stamp
# and render, the completion is valid bash, the copyright file carries LICENSE's terms, and the
# programs run and name the package's version.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
failed=0
fail() {
  echo "check_package: $*" >&2
  failed=1
}

version=$(sed -n 's/^project(Quelvane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || { echo "no project() version in CMakeLists.txt" >&2; exit 2; }
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "quelvane_${version}_${arch}.deb" ]] ||
  fail "the file is $(basename "$deb"), not quelvane_${version}_${arch}.deb"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quelvane ]] || fail "Package is $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version is $(field Version), not $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is $(field Architecture)"
[[ $(field Section) == utils ]] || fail "Section is $(field Section), not utils"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
description=$(field Description)
[[ $(wc -l <<<"$description") -ge 3 ]] || fail "the Description is the summary alone: $description"
# Each entry of a relation field, without its version constraint.
names_in() { field "$1" | sed 's/[,|]/\n/g' | sed 's/(.*//; s/[[:space:]]//g; /^$/d'; }
depends=$(names_in Depends)
for package in fonts-wqy-microhei qt6-translations-l10n libqt6widgets6 libqt6core6 libc6; do
  grep -qx "$package" <<<"$depends" || fail "Depends lacks $package: $(field Depends)"
done
recommends=$(names_in Recommends)
for package in xdg-utils dbus qt6-wayland; do
  grep -qx "$package" <<<"$recommends" || fail "Recommends lacks $package: $(field Recommends)"
done

# The files, each a regular file of root's, the programs executable.
contents=$(dpkg-deb -c "$deb")
listed() { awk -v path="./$1" '$6 == path { print $1, $2 }' <<<"$contents"; }
expect_file() {
  local entry
  entry=$(listed "$1")
  if [[ -z $entry ]]; then
    fail "the package lacks /$1"
  elif [[ $entry != "$2 root/root" ]]; then
    fail "/$1 is listed as \"$entry\", not \"$2 root/root\""
  fi
}
for program in quelvane quelvane-cli; do
  expect_file "usr/bin/$program" -rwxr-xr-x
done
for file in usr/share/applications/org.quelvane.Quelvane.desktop \
            usr/share/metainfo/org.quelvane.Quelvane.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/quelvane.svg \
            usr/share/man/man1/quelvane.1.gz usr/share/man/man1/quelvane-cli.1.gz \
            usr/share/bash-completion/completions/quelvane-cli \
            usr/share/doc/quelvane/copyright; do
  expect_file "$file" -rw-r--r--
done
# Nothing outside /usr, and nothing left from the build tree.
if outside=$(awk '$6 != "./" && $6 !~ /^\.\/usr\//' <<<"$contents") && [[ -n $outside ]]; then
  fail "files outside /usr: $outside"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
share=$root/usr/share

# The AppStream metadata and the menu entry.
metainfo=$share/metainfo/org.quelvane.Quelvane.metainfo.xml
desktop=$share/applications/org.quelvane.Quelvane.desktop
if ! appstreamcli validate --no-net "$metainfo"; then fail "appstreamcli rejects the metadata"; fi
if ! desktop-file-validate "$desktop"; then fail "desktop-file-validate rejects the menu entry"; fi
python3 - "$metainfo" "$desktop" "$version" "$share" <<'EOF' || failed=1
import os, sys
import xml.etree.ElementTree as ET
metainfo, desktop, version, share = sys.argv[1:]
component = ET.parse(metainfo).getroot()
problems = []
launchable = component.findtext("launchable")
if launchable != os.path.basename(desktop):
    problems.append(f"the metadata launches {launchable}, the entry is {os.path.basename(desktop)}")
if component.findtext("id") + ".desktop" != os.path.basename(desktop):
    problems.append(f"the id {component.findtext('id')} does not name the menu entry")
if component.findtext("project_license") != "MIT":
    problems.append("the project licence is not MIT")
releases = component.findall("releases/release")
if not releases or releases[0].get("version") != version:
    problems.append(f"the newest release is not {version}: "
                    f"{[release.get('version') for release in releases]}")
entry = {}
for line in open(desktop, encoding="utf-8"):
    key, _, value = line.strip().partition("=")
    entry.setdefault(key, value)
icon = entry.get("Icon", "")
icons = os.path.join(share, "icons", "hicolor")
found = [os.path.join(size, "apps", icon + ending) for size in os.listdir(icons)
         for ending in (".svg", ".png")
         if os.path.isfile(os.path.join(icons, size, "apps", icon + ending))]
if not found:
    problems.append(f"no icon {icon} in the package")
program = entry.get("Exec", "").split()[0]
if not os.path.isfile(os.path.join(share, "..", "bin", program)):
    problems.append(f"the entry starts {program}, which the package lacks")
for text in problems:
    print("check_package:", text, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF

# Manual pages: gzip data with no file name or time stamp in the header (gzip -n), that render.
for page in quelvane quelvane-cli; do
  gz=$share/man/man1/$page.1.gz
  [[ -f $gz ]] || continue
  kind=$(file -b "$gz")
  [[ $kind == "gzip compressed data"* ]] || fail "$page.1.gz is $kind"
  [[ $kind != *", was "* && $kind != *"last modified"* ]] ||
    fail "$page.1.gz carries a name or time stamp: $kind"
  if ! MANWIDTH=80 man -l "$gz" | grep -q "^NAME"; then fail "man cannot show $page.1.gz"; fi
done

completion=$share/bash-completion/completions/quelvane-cli
if [[ -f $completion ]] && ! bash -n "$completion"; then fail "the completion is not valid bash"; fi

copyright=$share/doc/quelvane/copyright
if [[ -f $copyright ]]; then
  holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
  grep -qx "Copyright: $holder" "$copyright" || fail "the copyright file does not name $holder"
  grep -qx "License: Expat" "$copyright" || fail "the copyright file names no Expat (MIT) licence"
  grep -q "Permission is hereby granted" "$copyright" ||
    fail "the copyright file lacks the licence terms"
fi

# The programs run from the package's files and name its version.
cli_version=$("$root/usr/bin/quelvane-cli" --version) || fail "quelvane-cli --version failed"
[[ $cli_version == "quelvane-cli $version" ]] ||
  fail "quelvane-cli --version says \"$cli_version\", the package is $version"
if ! "$root/usr/bin/quelvane" --help | grep -q -- --config-in-home; then
  fail "quelvane --help does not run or lacks --config-in-home"
fi

if [[ $failed -ne 0 ]]; then
  echo "check_package: $deb FAILED" >&2
  exit 1
fi
echo "check_package: $deb is in order"
