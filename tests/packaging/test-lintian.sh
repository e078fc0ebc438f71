#!/usr/bin/env bash
# test-lintian.sh BUILD_DIR
#
# Builds the .deb packages with CPack from a built tree and runs Debian's
# checker on each, pedantic tags included: no error, warning or pedantic tag
# may be reported, and none may be hidden by an override. lintian works
# offline.
set -euo pipefail

build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/muxferry-lintian.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
mapfile -t debs < <(find "$work/package" -maxdepth 1 -type f -name '*.*deb' | sort)
[ ${#debs[@]} -gt 0 ] || { echo "FAIL: cpack made no package" >&2; exit 1; }

options=(--fail-on "error,warning,pedantic" --pedantic --show-overrides --no-tag-display-limit)
[ "$(id -u)" -ne 0 ] || options+=(--allow-root)
failed=0
for deb in "${debs[@]}"; do
  set +e
  report=$(lintian "${options[@]}" "$deb" 2>&1)
  status=$?
  set -e
  [ -z "$report" ] || printf '%s\n' "$report"
  if [ "$status" -ne 0 ] || grep -Eq '^(E|W|O|P): ' <<<"$report"; then
    echo "FAIL: lintian reports on $(basename "$deb") (exit status $status)" >&2
    failed=1
  else
    echo "lintian: $(basename "$deb") is clean"
  fi
done
exit "$failed"
