#!/usr/bin/env bash
# The test command: installs what it needs, then builds and runs every test
# three ways (optimised build, AddressSanitizer + UndefinedBehaviorSanitizer
# build, bounded libFuzzer runs), and prints the benchmarks' ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=${KX_JOBS:-2}
fuzz_seconds=${KX_FUZZ_SECONDS:-20}
summary=()
failed=0

run_ctest() {  # dir label
  local log; log=$(mktemp)
  set +e
  (cd "$1" && ctest -j"$jobs" --output-on-failure) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  summary+=("$2: $(grep -E 'tests passed' "$log" | tail -n1)")
  rm -f "$log"
  return "$rc"
}

echo "== optimised build"
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/rel -j"$jobs"
run_ctest build/rel optimised || failed=1
[ -f build/rel/artefacts/traceview-main-job.png ] && echo "artefact: build/rel/artefacts/traceview-main-job.png (the main job under Xvfb)"

echo "== Debian package: install, run, remove"
if scripts/deb-check.sh build/rel; then summary+=("deb: installed and ran"); else summary+=("deb: FAILED"); failed=1; fi

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build/san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_BENCH=OFF >/dev/null
cmake --build build/san -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/san sanitizers || failed=1

echo "== soak (sanitizer build), ${KX_SOAK_SECONDS:-60}s"
if scripts/soak.sh "${KX_SOAK_SECONDS:-60}"; then summary+=("soak: passed"); else summary+=("soak: FAILED"); failed=1; fi

echo "== fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX_FUZZ=ON -DKX_TESTS=OFF -DKX_BENCH=OFF >/dev/null
# Only the fuzz targets (and what they link) are built in this tree.
fuzz_targets=$(ninja -C build/fuzz -t targets all | grep -E '^[a-z0-9_]+_fuzzer: phony' | cut -d: -f1 | grep -v '^cmake_')
# shellcheck disable=SC2086
cmake --build build/fuzz -j"$jobs" --target $fuzz_targets
# The fuzzers run $jobs at a time, each for the full time.
run_fuzzer() {  # path
  local name; name=$(basename "$1")
  local corpus=build/fuzz/corpus/$name; mkdir -p "$corpus"
  local seeds=fuzz/seeds/$name; [ -d "$seeds" ] || seeds=
  # shellcheck disable=SC2086
  KXSLEE_INSTANCE=kxfuzz_$name KXSLEE_STATE_DIR=$PWD/build/fuzz/env/$name/state \
  KXSLEE_RUN_DIR=$PWD/build/fuzz/env/$name/run \
    "$1" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" $seeds >"build/fuzz/$name.log" 2>&1
}
fuzzed=0
pids=(); names=()
for f in build/fuzz/fuzzers/*_fuzzer; do
  [ -x "$f" ] || continue
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || { failed=1; echo "FUZZ FAILURE in ${names[0]}:"; tail -n 40 "build/fuzz/${names[0]}.log"; }
    echo "-- ${names[0]}"; tail -n 2 "build/fuzz/${names[0]}.log"
    pids=("${pids[@]:1}"); names=("${names[@]:1}")
  fi
  run_fuzzer "$f" & pids+=($!); names+=("$(basename "$f")")
  fuzzed=$((fuzzed + 1))
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { failed=1; echo "FUZZ FAILURE in ${names[$i]}:"; tail -n 40 "build/fuzz/${names[$i]}.log"; }
  echo "-- ${names[$i]}"; tail -n 2 "build/fuzz/${names[$i]}.log"
done
summary+=("fuzz: $fuzzed targets run")

if [ "${KX_SKIP_BENCH:-0}" != 1 ]; then
  echo "== benchmarks (short runs; ratios against a baseline measured in the same run)"
  for b in build/rel/bench/*; do
    [ -x "$b" ] || continue
    echo "-- $(basename "$b")"
    KXSLEE_INSTANCE=kxbench KXSLEE_STATE_DIR=$PWD/build/rel/benchenv/state KXSLEE_RUN_DIR=$PWD/build/rel/benchenv/run \
      "$b" --benchmark_min_time=0.1 2>&1 | grep -vE '^\*\*\*|^-+$' || true
    rm -f /dev/shm/kxbench.* 2>/dev/null || true
  done
fi

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
