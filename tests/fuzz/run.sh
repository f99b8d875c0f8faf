#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) and runs each for SECONDS (default 60),
# after replaying tests/corrupt. Exits non-zero on any crash, sanitizer report or failed build.
#
#   tests/fuzz/run.sh [SECONDS]
#
# FIC_FUZZ_BUILD  build folder (default: build-fuzz in the checkout)
# FIC_FUZZ_JOBS   parallel compile jobs (default 2)
# Findings land in $FIC_FUZZ_BUILD/artifacts; the grown corpus is kept in $FIC_FUZZ_BUILD/corpus
# and reused by the next run.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${FIC_FUZZ_BUILD:-$root/build-fuzz}"
jobs="${FIC_FUZZ_JOBS:-2}"
targets=(compressed_file_fuzzer picture_fuzzer bmp_reader_fuzzer)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$build" -j "$jobs"

rm -rf "$build/seeds"
"$build/make_seeds" "$build/seeds"
mkdir -p "$build/artifacts" "$build/corpus/compressed_file_fuzzer" "$build/corpus/picture_fuzzer" "$build/corpus/bmp_reader_fuzzer"

# Qt's readers warn on stderr about every broken picture; the noise hides the findings.
export QT_LOGGING_RULES="*.debug=false;*.warning=false"
# Leaks count as findings too; symbolized reports name the line.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0

# Every file that once crashed a reader must keep passing.
replay() {
  local target="$1"
  shift
  local files=()
  for f in "$@"; do [ -f "$f" ] && files+=("$f"); done
  [ "${#files[@]}" -eq 0 ] && return 0
  echo "== $target: replaying ${#files[@]} files of tests/corrupt"
  if ! "$build/$target" "${files[@]}" >"$build/artifacts/$target-replay.log" 2>&1; then
    echo "FAILED: $target on tests/corrupt (see $build/artifacts/$target-replay.log)" >&2
    tail -40 "$build/artifacts/$target-replay.log" >&2
    status=1
  fi
}
shopt -s nullglob
replay compressed_file_fuzzer "$root"/tests/corrupt/*.dat
replay picture_fuzzer "$root"/tests/corrupt/*.bmp "$root"/tests/corrupt/*.png

seedsOf() {
  case "$1" in
    compressed_file_fuzzer) echo "$build/seeds/compressed" ;;
    picture_fuzzer | bmp_reader_fuzzer) echo "$build/seeds/picture" ;;
  esac
}

for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  log="$build/artifacts/$target.log"
  if "$build/$target" "$build/corpus/$target" "$(seedsOf "$target")" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done|DONE' "$log" | tail -2 || true
  else
    echo "FAILED: $target found a crash (log: $log)" >&2
    grep -E -A30 'ERROR|runtime error|fuzzer: ' "$log" | head -60 >&2 || tail -40 "$log" >&2
    ls "$build/artifacts/$target-"* 2>/dev/null >&2 || true
    status=1
  fi
done

exit "$status"
