#!/usr/bin/env bash
# A libFuzzer campaign on one target of fuzz/:
#   scripts/fuzz.sh <name> [seconds, default 600] [extra libFuzzer flags...]
# Builds the target with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ and runs it from the seed corpus fuzz/<name>/corpus. New
# corpus entries go to build-fuzz/corpus/<name> (not into the repository); a
# crash, leak or timeout input is written to fuzz/<name>/crashes/, where ctest
# replays it from then on. `scripts/fuzz.sh list` names the targets.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == "" || ${1:-} == list ]]; then
  for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done
  exit 0
fi
name=$1
seconds=${2:-600}
shift $(($# >= 2 ? 2 : 1))
[[ -f fuzz/${name}_fuzz.cpp ]] || { echo "no fuzz target fuzz/${name}_fuzz.cpp" >&2; exit 2; }
command -v clang++ >/dev/null || { echo "missing program: clang++ (package clang)" >&2; exit 2; }

build=${MERVANE_FUZZ_BUILD:-build-fuzz}
# Builds of several campaigns at once must not run in one folder together.
mkdir -p "$build"
exec 9>"$build/.build-lock"
flock 9
if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMERVANE_FUZZ=ON -DMERVANE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target "fuzz_${name}" -j"$(nproc)"
flock -u 9

work=$build/corpus/$name
crashes=fuzz/$name/crashes
mkdir -p "$work" "$crashes" "fuzz/$name/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/fuzz_${name}" "$work" "fuzz/$name/corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048 \
  -artifact_prefix="$crashes/" -print_final_stats=1 "$@"
