#!/usr/bin/env bash
# check-shell-scripts.sh SHELLCHECK SOURCE_DIR: runs shellcheck on every
# shell script of the source tree, found in the tree itself, so that a tree
# exported without .git (git archive, a release tarball) is checked the same
# way. Build trees inside it (directories with a CMakeCache.txt) are left out.
set -euo pipefail
shellcheck=${1:?usage: check-shell-scripts.sh SHELLCHECK SOURCE_DIR}
cd "${2:?usage: check-shell-scripts.sh SHELLCHECK SOURCE_DIR}"

mapfile -d '' scripts < <(
  find . -type d \( -name .git -o -exec sh -c 'test -e "$1/CMakeCache.txt"' sh {} \; \) -prune \
    -o -type f -name '*.sh' -print0 | sort -z
)
if [ "${#scripts[@]}" -eq 0 ]; then
  echo "check-shell-scripts.sh: no shell scripts under $PWD" >&2
  exit 1
fi
echo "check-shell-scripts.sh: ${#scripts[@]} scripts"
"$shellcheck" -x -P SCRIPTDIR "${scripts[@]}"
