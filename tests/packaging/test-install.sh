#!/usr/bin/env bash
# test-install.sh BUILD_DIR VERSION
#
# Installs a built tree into a temporary prefix and builds a consumer against
# that copy (check-consumer.sh).
set -euo pipefail

build=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/muxferry-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
"$here/check-consumer.sh" "$work/prefix" "$work/consumer" "$version"
