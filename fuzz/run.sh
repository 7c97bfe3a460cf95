#!/bin/sh
# Runs every fuzz harness of a fuzz build for a given time each:
#   fuzz/run.sh BUILD_DIR SECONDS
# Each harness starts from its seed corpus (fuzz/corpus/<name>, never
# written) and grows a working corpus in BUILD_DIR/fuzz-corpus/<name>. A crash,
# a sanitizer report, a leak, a slow input (over 10 s) or an allocation over
# 2 GB stops the run with status 1; the input is kept in
# BUILD_DIR/fuzz-artifacts/.
set -e
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}
seconds=${2:-30}
src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/fuzz-artifacts"
status=0
[ -f "$build/fuzz-harnesses.txt" ] || { echo "fuzz: $build/fuzz-harnesses.txt is missing" >&2; exit 1; }
for name in $(cat "$build/fuzz-harnesses.txt"); do
  harness=${name%_fuzz}
  exe="$build/$name"
  [ -x "$exe" ] || { echo "fuzz: $exe is missing" >&2; exit 1; }
  work="$build/fuzz-corpus/$harness"
  mkdir -p "$work"
  echo "fuzz: $harness for $seconds s"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -malloc_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$build/fuzz-artifacts/$harness-" \
       "$work" "$src/corpus/$harness" 2>"$build/fuzz-$harness.log"; then
    echo "fuzz: $harness failed; see $build/fuzz-$harness.log and $build/fuzz-artifacts/" >&2
    tail -40 "$build/fuzz-$harness.log" >&2
    status=1
  fi
done
exit $status
