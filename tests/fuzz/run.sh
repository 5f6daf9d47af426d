#!/usr/bin/env bash
# Runs the fuzz targets one after another: run.sh <build dir> <seconds> [target...]
# (default: every *_fuzz in <build dir>/tests/fuzz). Each starts from its seed
# corpus (make_seeds.py) plus what earlier runs in this build tree found, and
# runs alone for <seconds>. Prints one line per target: executions, corpus
# size and the finding. A finding (crash, sanitizer report, leak, time-out)
# prints the sanitizer's report and the reproducer, and the script exits 1.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
bin="$build/tests/fuzz"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$bin"/*_fuzz; do targets+=("$(basename "$f" _fuzz)"); done
fi

/usr/bin/python3 "$here/make_seeds.py" "$here/../.." "$build/fuzz-seeds" >/dev/null
failed=0
printf '%-20s %12s %10s %8s  %s\n' target execs "execs/s" corpus finding
for t in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-findings/$t"
  log="$build/fuzz-logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")" "$build/fuzz-seeds/$t"
  touch "$log.start"
  # One process, no forking; the memory and time caps make runaway inputs findings.
  "$bin/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=10 \
    -max_len=8192 -artifact_prefix="$artifacts/" "$corpus" "$build/fuzz-seeds/$t" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  size=$(find "$corpus" -type f | wc -l)
  finding=none
  if [ "$rc" -ne 0 ]; then
    finding=$(find "$artifacts" -type f -newer "$log.start" -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
    finding=${finding:-"exit $rc, no reproducer"}
    failed=1
  fi
  printf '%-20s %12s %10s %8s  %s\n' "$t" "${execs:-?}" "${speed:-?}" "$size" "$finding"
  if [ "$rc" -ne 0 ]; then
    echo "---- $t: report"
    grep -v '^#' "$log" | tail -60
    if [ -f "$finding" ]; then
      echo "---- $t: reproducer (base64 of the input; run: $bin/${t}_fuzz <file>)"
      base64 -w 76 "$finding"
    fi
    echo "----"
  fi
done
exit "$failed"
