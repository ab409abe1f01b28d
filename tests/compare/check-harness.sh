#!/usr/bin/env bash
# check-harness.sh [BIN_DIR]: proves the harness on one build (default build/bin):
# BIN_DIR against itself must be all "same", and against a copy with one byte of a message
# patched in romfiler and echofiler, and a shelver that sets --offline instead of toggling,
# must be reported DIFFERENT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../../build/bin}" && pwd)
changed=$(mktemp -d)
chmod 755 "$changed"  # the programs run as nobody when this runs as root
trap 'rm -rf "$changed"' EXIT

echo "== $bin against itself: every scenario must be the same"
"$here/compare.sh" "$bin" "$bin" -o "$changed/out-same"

cp -a "$bin"/{romfiler,echofiler,shelver,bbsdump} "$changed/"
python3 - "$changed" <<'PY'
import sys
from pathlib import Path
for program, old, new in [("romfiler", b"Rengade", b"Rengadf"),
                          ("echofiler", b"from SDN echoes", b"from SDN echoez")]:
    path = Path(sys.argv[1]) / program
    data = path.read_bytes()
    at = data.index(old)
    path.write_bytes(data[:at] + new + data[at + len(old):])
    print(f"patched {program}: {old!r} -> {new!r} at byte {at}")
PY
mv "$changed/shelver" "$changed/shelver.real"
printf '#!/bin/sh\nexec "%s/shelver.real" --offline "$@"\n' "$changed" >"$changed/shelver"
chmod +x "$changed/shelver"

echo "== $bin against a changed copy: must report DIFFERENT"
if "$here/compare.sh" "$bin" "$changed" -o "$changed/out-changed" >"$changed/report.txt"; then
  cat "$changed/report.txt"
  echo "check-harness: the changed copy was not caught" >&2
  exit 1
fi
grep -c '^DIFFERENT' "$changed/report.txt" | sed 's/$/ scenarios DIFFERENT/'
tail -n 2 "$changed/report.txt"
echo "check-harness: OK"
