#!/usr/bin/env bash
# check-docs-example.sh DOC PROGRAM
#
# The C++ example in DOC must be PROGRAM, which the consumer tests build and
# run, so that the example is known to compile and work.
set -euo pipefail

doc=$1 program=$2
example=$(awk '/^```cpp$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' "$doc")
[ -n "$example" ] || { echo "FAIL: $doc has no \`\`\`cpp block" >&2; exit 1; }
if ! diff -u --label "$doc (example)" --label "$program" <(printf '%s\n' "$example") "$program"; then
  echo "FAIL: the example in $doc is not $program" >&2
  exit 1
fi
echo "The example in $doc is $program"
