#!/usr/bin/env bash
# compare.sh OLD_BIN_DIR NEW_BIN_DIR [options]
# Runs every scenario on a fresh sample installation with OLD's programs and again with NEW's,
# and compares console bytes, exit codes, stdout/stderr and the whole tree afterwards.
# Options: -j N (parallel jobs), -k SUBSTRING (only scenarios whose name holds it),
#          -o DIR (where differing outputs are kept), --list (list the scenarios and stop).
# See compare.py --help.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v python3 >/dev/null; then
  echo "compare: python3 is needed (apt-get install python3 strace)" >&2
  exit 2
fi
exec python3 "$here/compare.py" "$@"
