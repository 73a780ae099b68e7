#!/bin/bash
# Writes the launcher's link order (cmake/launcher-order.txt): the executable's own functions
# that a start runs, by mangled name. A start runs under callgrind in the start-up benchmark's
# setting (its own Xvfb, a network namespace of its own, only DISPLAY and a fresh HOME); the
# profile is dumped at every frame Qt's repaint manager flushes, and once more after the idle
# seconds that follow the first frame. The functions run up to the first frame come first,
# hottest first, then those that only the idle seconds ran. The linker packs them together at
# the start of the code, so a start faults in a few pages of the executable instead of pages
# spread over all of it. Needs root for `unshare -n`.
# usage: bench/startup/order.sh [BUILD_DIR] [OUT_FILE] [IDLE_SECONDS]
set -euo pipefail
build=${1:-build/bench}
out=${2:-cmake/launcher-order.txt}
idle=${3:-10}
program=$(realpath "$build/vantor")
number=${VANTOR_BENCH_DISPLAY:-89}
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
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/out.%p" \
  --dump-after='*QWidgetRepaintManager*paintAndFlush*' "$program" >"$work/log" 2>&1 &
child=$!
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
sleep "$idle"
# valgrind's own pid is the program's: the dump request goes to it.
callgrind_control --dump=idle "$child" >/dev/null
sleep 1
kill "$child" 2>/dev/null || true
wait "$child" 2>/dev/null || true
child=
# Dumps in the order written: ".1", ".2", ... then the final one.
mapfile -t dumps < <(ls -tr "$work"/out.*.[0-9]*)
python3 - "$program" "$out" "${dumps[@]}" <<'EOF'
import re, sys
program, out, dumps = sys.argv[1], sys.argv[2], sys.argv[3:]
named = re.compile(r'^\((\d+)\)(?: (.*))?$')
order, seen = [], set()
for path in dumps:
    objects, functions, cost = {}, {}, {}
    obj = fn = None
    skip = False
    def resolve(table, value):
        m = named.match(value)
        if not m:
            return value
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1))
    with open(path) as f:
        for line in f:
            line = line.rstrip('\n')
            if skip:
                skip = False
                continue
            if line.startswith('ob='):
                obj = resolve(objects, line[3:])
            elif line.startswith('fn='):
                fn = resolve(functions, line[3:])
                if obj == program:
                    cost.setdefault(fn, 0)
            elif line.startswith(('cob=',)):
                resolve(objects, line[4:])
            elif line.startswith('cfn='):
                resolve(functions, line[4:])
            elif line.startswith('calls='):
                skip = True  # the next line is the call's inclusive cost
            elif line[:1].isdigit() or line[:1] in '+-*':
                if obj == program and fn is not None:
                    parts = line.split()
                    if len(parts) > 1:
                        cost[fn] += int(parts[1])
    # The first dump is the start to its first frame; the later ones add what frames and idling
    # ran besides. callgrind tells same-named local functions apart by a suffix of its own.
    for name, c in sorted(cost.items(), key=lambda kv: -kv[1]):
        name = re.sub(r"'\d+$", '', name)
        # Code without a symbol shows as its address: nothing the linker could place.
        if name not in seen and re.fullmatch(r'[A-Za-z_.$][\w.$]*', name):
            seen.add(name)
            order.append(name)
with open(out, 'w') as f:
    for name in order:
        f.write(name + '\n')
print(f'{len(order)} functions of {program} from {len(dumps)} dumps -> {out}')
EOF
