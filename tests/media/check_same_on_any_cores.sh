#!/usr/bin/env bash
# Makes every fixture twice, once on one CPU and once on up to four, and
# compares the two sets byte for byte: a fixture that depends on the number
# of cores would make the tests pass on one machine and fail on another.
#
#   check_same_on_any_cores.sh WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: check_same_on_any_cores.sh WORKDIR}
# shellcheck source=tests/media/lib.sh
source "$here/lib.sh"

if [ "${#allowed_cpus[@]}" -lt 2 ]; then
  echo "only one CPU may be used here: nothing to compare"
  exit 77
fi
few=${allowed_cpus[0]}
many=$(IFS=,; echo "${allowed_cpus[*]:0:4}")

rm -rf "$work" && mkdir -p "$work"
pids=()
for cpus in "$few" "$many"; do
  for script in "$here"/make_*.sh; do
    name=$(basename "$script" .sh)
    taskset -c "$cpus" bash "$script" "$work/cpus-$cpus" >"$work/$name-$cpus.log" 2>&1 &
    pids+=("$!")
  done
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
if [ "$failed" -ne 0 ]; then
  tail -n 5 "$work"/*.log
  echo "a fixture script failed"
  exit 1
fi

if ! diff -rq "$work/cpus-$few" "$work/cpus-$many"; then
  echo "the fixtures above differ between CPUs $few and CPUs $many"
  exit 1
fi
echo "$(find "$work/cpus-$few" -type f | wc -l) fixtures, the same on CPUs $few and CPUs $many"
