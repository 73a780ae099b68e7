#!/bin/bash
# Counts the instructions of one start up to its first frame under callgrind, in the start-up
# benchmark's setting (its own Xvfb, a network namespace of its own, only DISPLAY and a fresh
# HOME). The profile is dumped when Qt's widget repaint manager has painted and flushed a
# window for the first time, for the launcher and for the bare window alike, and the program is
# ended then. Needs root for `unshare -n`.
# usage: bench/startup/callgrind.sh [BUILD_DIR] [launcher|bare] [OUT_FILE]
set -euo pipefail
build=${1:-build/bench}
which=${2:-launcher}
out=${3:-callgrind.startup.$which}
case "$which" in
  launcher) program="$build/vantor" ;;
  bare) program="$build/bench/bare_qt_window" ;;
  *) echo "usage: $0 [BUILD_DIR] [launcher|bare] [OUT_FILE]" >&2; exit 2 ;;
esac
program=$(realpath "$program")
number=${VANTOR_BENCH_DISPLAY:-88}
if [ -e "/tmp/.X11-unix/X$number" ]; then
  echo "display :$number is taken; set VANTOR_BENCH_DISPLAY" >&2
  exit 1
fi
work=$(mktemp -d)
Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
child=
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -S "/tmp/.X11-unix/X$number" ] && break
  sleep 0.05
done
mkdir "$work/home"
unshare -n env -i "DISPLAY=:$number" "HOME=$work/home" \
  valgrind --tool=callgrind --callgrind-out-file="$work/out.%p" \
  --dump-after='QWidgetRepaintManager::paintAndFlush()' "$program" >"$work/log" 2>&1 &
child=$!
# The first dump (".1") holds everything from the start to the end of the first frame.
for _ in $(seq 1200); do
  first=$(ls "$work"/out.*.1 2>/dev/null | head -1 || true)
  [ -n "$first" ] && break
  if ! kill -0 "$child" 2>/dev/null; then
    cat "$work/log" >&2
    echo "the program ended before its first frame" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$first" ] || { echo "no first frame within 120 s" >&2; exit 1; }
sleep 0.5
kill "$child" 2>/dev/null || true
wait "$child" 2>/dev/null || true
child=
cp "$first" "$out"
summary=$(grep -m1 '^summary:' "$out" || grep -m1 '^totals:' "$out")
echo "$which: ${summary#*: } instructions to the first frame ($out)"
