#!/usr/bin/env bash
# The soak: the sanitizer build of sleesim tracing busy lines, a second writer
# process on lines of its own, `kxtrace tail -f all` following everything,
# and every few seconds an administrator's action (resize, switch a line off
# and on, clear, save, a trigger added and removed), a writer killed with -9,
# the follower killed and started again, the SLEE stopped for a while. Then
# every followed and saved record is checked: each at most once and in
# order per line, none empty, none torn; no sanitizer report; nothing left
# in /dev/shm. Prints the figures; exits 1 on any fault.
#
#   scripts/soak.sh [SECONDS]      (default 60; try 600 for a long run)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${KX_JOBS:-2}
# KX_SOAK_TREE: soak the programs of another build tree (built already).
bin=${KX_SOAK_TREE:-build/san}
if [ -z "${KX_SOAK_TREE:-}" ]; then
  cmake -S . -B build/san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_BENCH=OFF >/dev/null
  cmake --build build/san -j"$jobs" --target sleesim kxtrace soak_writer >/dev/null
fi
dir=${KX_SOAK_DIR:-$PWD/build/soak}
rm -rf "$dir"; mkdir -p "$dir/saves" "$dir/sanitizer" "$dir/triggers"
export KXSLEE_INSTANCE=kxsoak$$ KXSLEE_STATE_DIR=$dir/state KXSLEE_RUN_DIR=$dir/run
mkdir -p "$KXSLEE_STATE_DIR" "$KXSLEE_RUN_DIR"
export ASAN_OPTIONS=detect_leaks=1:log_path=$dir/sanitizer/asan
export UBSAN_OPTIONS=print_stacktrace=1:log_path=$dir/sanitizer/ubsan
kx() { "$bin/tools/kxtrace/kxtrace" "$@"; }
# What the soak did, when, and what the tools said (in actions.log).
act() { echo "$(date -u +%H:%M:%S.%3N) $*" >>"$dir/actions.log"; }

sim=; writer=; follower=
# However the soak ends, nothing it started is left running.
trap 'kill -KILL $sim $writer $follower 2>/dev/null || true' EXIT
sim_lines=24 writer_first=25 writer_last=28
"$bin/outside/sleesim/sleesim" --lines $sim_lines --records-per-sec 6000 --rate 30 >"$dir/sleesim.out" 2>&1 &
sim=$!
for _ in $(seq 1 200); do grep -q "serving lines" "$dir/sleesim.out" && break; sleep 0.1; done
writer_start=0
start_writer() {
  "$bin/tests/soak/soak_writer" $writer_first $writer_last 200 $writer_start >>"$dir/writer.out" 2>&1 &
  writer=$!
  writer_start=$((writer_start + 1000000000))
}
start_writer
followers=0
start_follower() {
  followers=$((followers + 1))
  "$bin/tools/kxtrace/kxtrace" --format jsonl tail -f all --interval 200 >"$dir/follow-$followers.jsonl" \
    2>"$dir/follow-$followers.err" &
  follower=$!
}
start_follower

actions=0 kills=0
end=$((SECONDS + seconds))
while [ $SECONDS -lt $end ]; do
  sleep "$((2 + RANDOM % 3))"
  [ $SECONDS -lt $end ] || break
  actions=$((actions + 1))
  line=$((1 + RANDOM % writer_last))
  case $((actions % 9)) in
  1) size=$((1000 + (RANDOM % 4) * 1000)); act "resize $size"; kx resize $size >>"$dir/actions.log" 2>&1 || true ;;
  2) act "off and on $line"; kx off $line >>"$dir/actions.log" 2>&1 || true; sleep 0.3
     kx on $line >>"$dir/actions.log" 2>&1 || true ;;
  3) act "clear $line"; kx clear $line >>"$dir/actions.log" 2>&1 || true ;;
  4) act "save $line"; kx save $line "$dir/saves/line$line-$actions.xml" >>"$dir/actions.log" 2>&1 || true ;;
  5) act "trigger"; kx triggers add --filter 'APPID EQUAL "1002"' --action save --path "$dir/triggers" \
       >>"$dir/actions.log" 2>&1 || true
     sleep 1; kx triggers remove all >>"$dir/actions.log" 2>&1 || true ;;
  6) if [ $kills -lt 2 ]; then act "kill -9 the writer"; kill -9 "$writer" 2>/dev/null || true
       wait "$writer" 2>/dev/null || true; kills=$((kills + 1)); start_writer; fi ;;
  7) act "restart the follower"; kill -INT "$follower" 2>/dev/null || true; wait "$follower" 2>/dev/null || true
     start_follower ;;
  8) act "stop the SLEE for 3 s"; kill -STOP "$sim" 2>/dev/null || true; sleep 3; kill -CONT "$sim" 2>/dev/null || true ;;
  0) act "resize 2000"; kx resize 2000 >>"$dir/actions.log" 2>&1 || true ;;
  esac
done

# Peak memory, then everything ends.
peak() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
{ echo "sleesim $(peak $sim)"; echo "follower $(peak $follower)"; } >"$dir/peaks.txt"
sleep 1
kill -INT "$follower" 2>/dev/null || true; wait "$follower" 2>/dev/null || true
kill -TERM "$writer" 2>/dev/null || true; wait "$writer" 2>/dev/null || true
kill -INT "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true
ls /dev/shm | grep "^$KXSLEE_INSTANCE\." >"$dir/leftovers.txt" || true
rm -f /dev/shm/"$KXSLEE_INSTANCE".* 2>/dev/null || true

echo "soak: ${seconds}s, $actions actions, $kills writer kills, $followers followers"
python3 scripts/soak_check.py "$dir"
