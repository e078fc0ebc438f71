#!/usr/bin/env bash
# Runs one remux under valgrind's memcheck and fails on any memory error or
# any leaked block, except the libraries' load-time allocations that
# libraries.supp lists; also fails when muxferry's own status is not the
# expected one.
#   memcheck.sh VALGRIND MUXFERRY INPUT OUTPUT_EXTENSION EXPECTED_STATUS
set -uo pipefail

valgrind=$1 muxferry=$2 input=$3 extension=$4 expected=$5
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# 99 cannot be a muxferry status, so it stands for "valgrind found something".
"$valgrind" --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=all --suppressions="$here/libraries.supp" --num-callers=30 \
  "$muxferry" "$input" "$scratch/out.$extension" > "$scratch/stdout" 2> "$scratch/stderr"
status=$?
if [ "$status" -ne "$expected" ]; then
  cat "$scratch/stderr"
  echo "memcheck: status $status, expected $expected (99: valgrind reported errors)"
  exit 1
fi
echo "memcheck: clean, status $status"
