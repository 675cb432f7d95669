#!/usr/bin/env bash
# Runs a fuzz target once over a corpus with libFuzzer's coverage report and
# fails unless every named function executed.
#
#   fuzz/reaches.sh PROGRAM CORPUS FUNCTION...
#
# FUNCTION is a fixed piece of the demangled name, e.g. 'iso::CODFFile::Load()'.
# The report needs llvm-symbolizer on the PATH.
set -euo pipefail
program=$1 corpus=$2
shift 2
report=$(mktemp)
trap 'rm -f "$report"' EXIT
"$program" -runs=0 -print_coverage=1 "$corpus" >"$report" 2>&1 || true
grep '^COVERED_FUNC:' "$report" >"$report.covered" || true
trap 'rm -f "$report" "$report.covered"' EXIT
missing=0
for function in "$@"; do
  if ! grep -qF -- "$function" "$report.covered"; then
    echo "not reached: $function"
    missing=1
  fi
done
exit $missing
