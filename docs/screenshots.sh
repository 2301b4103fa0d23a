#!/usr/bin/env bash
# Takes the README's screenshots on a desktop with a window manager (openbox on a private Xvfb,
# as tests/desktop/run_under_openbox.sh starts and ends them): the main window after a find with
# duplicates over a small demo folder, the filter settings window in front of it, the row menu
# open over the list, and the confirmation that "删除选中文件" asks.
#   docs/screenshots.sh [NAME...]  (after scripts/build.sh release; needs xvfb, openbox,
#                                   x11-utils, xdotool and imagemagick)
# NAME is one of main-window settings-window row-menu confirm-box; without one, all of them.
# WINDOW_BENCH names another build's window_bench; SHOTS_DIR another folder for the pictures
# than docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$(realpath "${WINDOW_BENCH:-build/release/window_bench}")
# A fixed, readable place: the paths show in the list.
demo=/tmp/quelvane-demo/我的文件
rm -rf /tmp/quelvane-demo
trap 'rm -rf /tmp/quelvane-demo' EXIT
mkdir -p "$demo/照片/2024 旅行" "$demo/照片/备份" "$demo/视频" "$demo/文档"
head -c 180000 /dev/urandom > "$demo/照片/2024 旅行/海边.jpg"
cp "$demo/照片/2024 旅行/海边.jpg" "$demo/照片/备份/海边 (副本).jpg"
head -c 96000 /dev/urandom > "$demo/照片/2024 旅行/日落.jpg"
head -c 96000 /dev/urandom > "$demo/照片/2024 旅行/山顶.png"
cp "$demo/照片/2024 旅行/山顶.png" "$demo/照片/备份/山顶.png"
head -c 2400000 /dev/urandom > "$demo/视频/生日聚会.mp4"
cp "$demo/视频/生日聚会.mp4" "$demo/视频/生日聚会 - 复制.mp4"
head -c 1300000 /dev/urandom > "$demo/视频/毕业典礼.mp4"
printf '购物清单\n牛奶\n面包\n' > "$demo/文档/清单.txt"
printf '会议记录 2024-05-06\n' > "$demo/文档/会议记录.txt"
cp "$demo/文档/清单.txt" "$demo/文档/清单 - 副本.txt"
touch -d '2024-05-06 10:20:30' "$demo"/*/* "$demo"/照片/*/*

shots=${SHOTS_DIR:-docs}
mkdir -p "$shots"

shoot() {  # shoot OUT [settings]: the window prints where it lies; that part is cropped
  QUELVANE_XVFB_SCREEN=1280x800x24 tests/desktop/run_under_openbox.sh bash -c "
    LANG=C.UTF-8 '$bench' show '$demo' $2 > '$demo/../where' & pid=\$!
    sleep 3; import -window root -crop \$(tail -1 '$demo/../where') '$1'
    kill \$pid; wait \$pid 2> /dev/null || true"
}
declare -A what=([main-window]="" [settings-window]=settings [row-menu]=menu [confirm-box]=confirm)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(main-window settings-window row-menu confirm-box)
for name in "${names[@]}"; do
  [ -n "${what[$name]+set}" ] || { echo "unknown screenshot: $name" >&2; exit 2; }
  shoot "$shots/$name.png" "${what[$name]}"
  echo "wrote $shots/$name.png"
done
