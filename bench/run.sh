#!/usr/bin/env bash
# Times SHELVER, ROMFILER and ECHOFILER on large generated installations against the physical
# floor (cp, find) on the same machine in the same run. Each case runs RUNS times (default 5);
# the table shows medians, the ratio to the floor and the peak memory of the tool.
#
#   bench/run.sh            # everything
#   RUNS=9 bench/run.sh     # more runs per case
#   SCALE=10 bench/run.sh   # every case at a tenth of its size (a quick look)
#
# The programs run without a terminal (setsid), their console going to /dev/null. The
# installations are built in a temporary folder under TMPDIR (about 600 MB at full size) and
# removed at the end.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
scale="${SCALE:-1}"
build="$root/build-bench"

if ! [ -x /usr/bin/time ]; then
  echo "Installing GNU time for peak memory figures..." >&2
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q time >/dev/null; else sudo apt-get install -y -q time >/dev/null; fi
fi

echo "Building in Release into $build..." >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBBS_BENCH=ON -DBBS_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
bin="$build/bin"

work="$(mktemp -d "${TMPDIR:-/tmp}/bbsbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# measure NAME SETUP -- COMMAND...: runs SETUP (untimed) and then COMMAND, RUNS times; appends
# "NAME median_seconds peak_kb" to $work/results. COMMAND runs detached from any terminal.
measure() {
  local name="$1" setup="$2"
  shift 3
  local times=() peak=0 start end kb run
  for ((run = 0; run < runs; run++)); do
    eval "$setup"
    start=$EPOCHREALTIME
    setsid /usr/bin/time -f "%M" -o "$work/mem" "$@" </dev/null >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
    kb="$(tail -n 1 "$work/mem")"
    ((kb > peak)) && peak=$kb
  done
  local median
  median="$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
  echo "$name $median $peak" >>"$work/results"
  printf '  %-28s median %8.3f s  peak %7d KB\n' "$name" "$median" "$peak" >&2
}

# A checked run, once, so that a broken build does not time an early failure.
check() {
  local want="$1"
  shift
  local code=0
  setsid "$@" </dev/null >"$work/check.out" 2>"$work/check.err" || code=$?
  if [ "$code" != "$want" ]; then
    echo "check failed (exit $code, wanted $want): $*" >&2
    cat "$work/check.out" >&2
    exit 1
  fi
}

entries=$((1000000 / scale))
files=$((100000 / scale))
bases=$((1000 / scale))

echo "Generating installations in $work..." >&2
for size in full tenth; do
  e=$entries f=$files
  [ $size = tenth ] && e=$((entries / 10)) f=$((files / 10))
  mkdir -p "$work/shelver-$size" "$work/importer-$size"
  "$bin/bbs_benchgen" shelver "$work/shelver-$size" "$e"
  "$bin/bbs_benchgen" importer "$work/importer-$size" "$f"
done
mkdir -p "$work/bases"
"$bin/bbs_benchgen" bases "$work/bases" "$bases" 100

echo "Timing ($runs runs each)..." >&2
for size in full tenth; do
  full=0
  [ $size = full ] && full=1
  s="$work/shelver-$size"
  check 0 env DOS_DRIVE_C="$s" "$bin/shelver" 1 'C:\DATA'
  measure "shelver-$size" "rm -f '$work/copy.dir'" -- \
    env DOS_DRIVE_C="$s" "$bin/shelver" 1 'C:\DATA'
  measure "shelver-$size-floor" "rm -f '$work/copy.dir'" -- cp "$s/DATA/GENERAL.DIR" "$work/copy.dir"

  imp="$work/importer-$size"
  measure "importer-$size-floor" ":" -- find "$imp/FILES" -type f -printf '%s\n'
  for listing in CD CDLOWER ECHO ECHOLOWER; do
    program=romfiler base=1
    [[ $listing == ECHO* ]] && program=echofiler base=2
    reset="rm -f '$imp/DATA/GENERAL.DIR'; : >'$imp/DATA/EXTENDED.DAT'; cp '$imp/$listing.BBS' '$imp/FILES/FILES.BBS'"
    eval "$reset"
    check 0 env DOS_DRIVE_C="$imp" "$bin/$program" 1 10 'C:\DATA' $base
    want=$(((full ? files : files / 10) * 146))
    got="$(stat -c %s "$imp/DATA/GENERAL.DIR" 2>/dev/null || echo 0)"
    [ "$got" = "$want" ] || echo "  warning: $program $listing wrote $got bytes of entries, not $want" >&2
    measure "$program-$size$( [[ $listing == *LOWER ]] && echo -lower)" "$reset" -- \
      env DOS_DRIVE_C="$imp" "$bin/$program" 1 10 'C:\DATA' $base
  done
done

b="$work/bases"
check 0 env DOS_DRIVE_C="$b" "$bin/shelver" "1-$bases" 'C:\DATA' 's20'
measure "bases" ":" -- env DOS_DRIVE_C="$b" "$bin/shelver" "1-$bases" 'C:\DATA' 's20'
measure "bases-floor" "rm -rf '$work/dircopy'; mkdir '$work/dircopy'" -- \
  sh -c "cp '$b'/DATA/*.DIR '$work/dircopy/'"

# The table.
awk -v cores="$(nproc)" -v runs="$runs" -v scale="$scale" -v entries="$entries" -v files="$files" \
  -v bases="$bases" '
  { t[$1] = $2; m[$1] = $3 }
  function row(name, label, floor, target, mem_target,   r, ok) {
    r = t[name] / t[floor]
    ok = (r <= target && m[name] <= mem_target * 1024) ? "ok" : "MISSED"
    printf "| %-38s | %8.3f | %8.3f | %6.2f | %5s | %7.1f | %5s | %s |\n", label, t[name], t[floor], r,
           "<=" target, m[name] / 1024, "<=" mem_target, ok
  }
  function growth(full, tenth, label,   r) {
    r = t[full] / t[tenth]
    printf "| %-38s | %8.3f | %8.3f | %6.2f | %5s | %7s | %5s | %s |\n", label, t[full], t[tenth], r,
           "<=12", "", "", (r <= 12 ? "ok" : "MISSED")
  }
  END {
    printf "%s cores, %d runs per case, medians in seconds%s\n\n", cores, runs,
           (scale == 1 ? "" : ", every size divided by " scale)
    print "| case                               |     tool |    floor |  ratio | target | peak MB | limit | |"
    print "|---|---:|---:|---:|---|---:|---|---|"
    row("shelver-full", "SHELVER, 1 base of " entries " entries", "shelver-full-floor", 2, 16)
    row("romfiler-full", "ROMFILER, " files " files", "importer-full-floor", 3, 64)
    row("romfiler-full-lower", "ROMFILER, " files ", names in lower case", "importer-full-floor", 3, 64)
    row("echofiler-full", "ECHOFILER, " files " lines", "importer-full-floor", 3, 64)
    row("echofiler-full-lower", "ECHOFILER, " files ", names in lower case", "importer-full-floor", 3, 64)
    row("bases", "SHELVER, " bases " bases x 100, ACS", "bases-floor", 3, 16)
    print ""
    print "| growth: full vs tenth              |     full |    tenth |  ratio | target | | | |"
    print "|---|---:|---:|---:|---|---|---|---|"
    growth("shelver-full", "shelver-tenth", "SHELVER")
    growth("romfiler-full", "romfiler-tenth", "ROMFILER")
    growth("romfiler-full-lower", "romfiler-tenth-lower", "ROMFILER, lower case")
    growth("echofiler-full", "echofiler-tenth", "ECHOFILER")
    growth("echofiler-full-lower", "echofiler-tenth-lower", "ECHOFILER, lower case")
  }' "$work/results"
