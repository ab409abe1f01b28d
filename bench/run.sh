#!/usr/bin/env bash
# Times SHELVER, ROMFILER and ECHOFILER on large generated installations against the physical
# floor on the same machine in the same run: dd of the same .DIR file in place, synced once, for
# SHELVER, --offline and a find of the download directory for SHELVER --by-presence, find over
# the download directory and then writing and fdatasync-ing as many bytes as the run adds for the
# importers, cp -r of the data directory then sync -f for 1,000 bases (and nothing at all, no sync,
# for 1,000 bases that stay as they are), tail -c 4096 of every archive for ROMFILER
# --diz over 5,000 small ZIPs; and ROMFILER --diz over each of three hostile archives, held to
# its absolute bounds (1 s of work, 32 MiB). The syncs of two runs are counted with strace.
# Each case runs RUNS times (default 5), tool and floor in turn; the table shows medians, the
# ratio to the floor, the peak memory of each, and how each case grows from a tenth to full size.
#
#   bench/run.sh            # everything
#   RUNS=9 bench/run.sh     # more runs per case
#   SCALE=10 bench/run.sh   # every case at a tenth of its size (a quick look)
#
# The programs run without a terminal (setsid), their console going to /dev/null. The
# installations are built in a temporary folder under TMPDIR (about 2.1 GB at full size) and
# removed at the end. The hostile archives need 7z (p7zip-full, installed when missing).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
scale="${SCALE:-1}"
build="$root/build-bench"

install() {
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q "$1" >/dev/null; else sudo apt-get install -y -q "$1" >/dev/null; fi
}
if ! [ -x /usr/bin/time ]; then
  echo "Installing GNU time for peak memory figures..." >&2
  install time
fi
if ! command -v strace >/dev/null; then
  echo "Installing strace to count the syncs..." >&2
  install strace
fi

if ! command -v 7z >/dev/null; then
  echo "Installing p7zip-full for the hostile archives..." >&2
  install p7zip-full
fi

echo "Building in Release into $build..." >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBBS_BENCH=ON -DBBS_TESTS=OFF \
  -DBBS_SANITIZE=OFF -DBBS_FUZZ=OFF -DBBS_HARDENING=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
bin="$build/bin"

work="$(mktemp -d "${TMPDIR:-/tmp}/bbsbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One timed run of COMMAND (a string, evaluated) detached from any terminal; sets last_time
# (seconds) and last_kb (peak resident memory of the command alone, from GNU time).
timed() {
  local start end
  start=$EPOCHREALTIME
  eval "setsid /usr/bin/time -f %M -o '$work/mem' $1" </dev/null >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  last_time="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')"
  last_kb="$(tail -n 1 "$work/mem")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME SETUP TOOL FLOOR: RUNS rounds of SETUP (untimed), TOOL, SETUP, FLOOR, so that the
# tool and its floor see the same machine; appends "NAME tool_median tool_kb floor_median
# floor_kb" to $work/results. The commands are strings, evaluated.
measure() {
  local name="$1" setup="$2" tool="$3" floor="$4"
  local tool_times=() floor_times=() tool_kb=0 floor_kb=0 run
  for ((run = 0; run < runs; run++)); do
    eval "$setup"
    timed "$tool"
    tool_times+=("$last_time")
    ((last_kb > tool_kb)) && tool_kb=$last_kb
    eval "$setup"
    timed "$floor"
    floor_times+=("$last_time")
    ((last_kb > floor_kb)) && floor_kb=$last_kb
  done
  local t f
  t="$(printf '%s\n' "${tool_times[@]}" | median)"
  f="$(printf '%s\n' "${floor_times[@]}" | median)"
  echo "$name $t $tool_kb $f $floor_kb" >>"$work/results"
  printf '  %-24s tool %8.3f s %7d KB   floor %8.3f s %7d KB\n' "$name" "$t" "$tool_kb" "$f" "$floor_kb" >&2
}

# The syncs COMMAND (a string, evaluated) makes: appends "NAME fdatasyncs fsyncs syncfses" to
# $work/syncs. (Under strace a run is slower, so SHELVER's batches, closed after 40 ms, are more.)
count_syncs() {
  local name="$1"
  eval "setsid strace -f -c -e trace=fdatasync,fsync,syncfs -o '$work/strace' $2" </dev/null >/dev/null 2>&1 || true
  awk -v name="$name" '$NF == "fdatasync" { d = $(NF - 1) } $NF == "fsync" { f = $(NF - 1) }
    $NF == "syncfs" { s = $(NF - 1) } END { print name, d + 0, f + 0, s + 0 }' "$work/strace" >>"$work/syncs"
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
archives=$((5000 / scale))

echo "Generating installations in $work..." >&2
for size in full tenth; do
  e=$entries f=$files
  [ $size = tenth ] && e=$((entries / 10)) f=$((files / 10))
  mkdir -p "$work/shelver-$size" "$work/importer-$size"
  "$bin/bbs_benchgen" shelver "$work/shelver-$size" "$e"
  "$bin/bbs_benchgen" importer "$work/importer-$size" "$f"
done
# SHELVER --by-presence: a base of the full number of entries, all online, whose download
# directory holds the files of a tenth of them (in ten stretches).
mkdir -p "$work/presence"
"$bin/bbs_benchgen" presence "$work/presence" "$entries" "$files"
# Ten times the full size (1.46 GB at full size): SHELVER's journal over a file that is
# mostly journal writes and block writes.
mkdir -p "$work/shelver-huge"
"$bin/bbs_benchgen" shelver "$work/shelver-huge" $((entries * 10))
# PACKER: a base of the full number of entries, each naming one of twice as many ExtendedRecords.
mkdir -p "$work/packer-full" "$work/packer-tenth"
"$bin/bbs_benchgen" packer "$work/packer-full" "$entries"
"$bin/bbs_benchgen" packer "$work/packer-tenth" $((entries / 10))
mkdir -p "$work/bases-full" "$work/bases-tenth" "$work/bases-empty"
"$bin/bbs_benchgen" bases "$work/bases-full" "$bases" 10
"$bin/bbs_benchgen" bases "$work/bases-tenth" $((bases / 10)) 10
"$bin/bbs_benchgen" bases "$work/bases-empty" "$bases" 0
for size in full tenth; do
  n=$bases
  [ $size = tenth ] && n=$((bases / 10))
  "$bin/bbs_benchgen" listed "$work/listed-cd-$size" "$n" 10 cd
  "$bin/bbs_benchgen" listed "$work/listed-echo-$size" "$n" 10
done
mkdir -p "$work/archives-full" "$work/archives-tenth"
"$bin/bbs_benchgen" archives "$work/archives-full" "$archives"
"$bin/bbs_benchgen" archives "$work/archives-tenth" $((archives / 10))
mkdir -p "$work/hostile"
"$bin/bbs_benchgen" hostile "$work/hostile"

bench_start=$EPOCHREALTIME
echo "Timing ($runs runs each, tool and floor in turn)..." >&2
for size in full tenth; do
  full=0
  [ $size = full ] && full=1
  s="$work/shelver-$size"
  # Each run toggles the same file: two runs give back its bytes, and every run does the same
  # work. The floor reads every block of that file, writes it back in place and syncs it once,
  # as SHELVER has the base reach the disk before its journal goes.
  check 0 env DOS_DRIVE_C="$s" "$bin/shelver" 1 'C:\DATA'
  measure "shelver-$size" ":" \
    "env DOS_DRIVE_C='$s' '$bin/shelver' 1 'C:\\DATA'" \
    "dd if='$s/DATA/GENERAL.DIR' of='$s/DATA/GENERAL.DIR' bs=256K conv=notrunc,fsync status=none"
  ((full)) && count_syncs "shelver-full" "env DOS_DRIVE_C='$s' '$bin/shelver' 1 'C:\\DATA'"

  # PACKER packs EXTENDED.DAT to the half its entries name, rewriting the .DIR file with every
  # pointer renumbered: new files written, synced and renamed into place. The floor copies both
  # files and syncs the file system. Both start from the files as generated.
  s="$work/packer-$size"
  reset="cp '$s/GENERAL.DIR' '$s/EXTENDED.DAT' '$s/DATA/'"
  eval "$reset"
  check 0 env DOS_DRIVE_C="$s" "$bin/packer" 1 'C:\DATA'
  measure "packer-$size" "$reset" \
    "env DOS_DRIVE_C='$s' '$bin/packer' 1 'C:\\DATA'" \
    "sh -c 'cp \"\$1/GENERAL.DIR\" \"\$1/GENERAL.CPY\" && cp \"\$1/EXTENDED.DAT\" \"\$1/EXTENDED.CPY\" && sync -f \"\$1/GENERAL.CPY\"' sh '$s/DATA'"
  ((full)) && { eval "$reset"; count_syncs "packer-full" "env DOS_DRIVE_C='$s' '$bin/packer' 1 'C:\\DATA'"; }

  if ((full)); then
    s="$work/shelver-huge"
    check 0 env DOS_DRIVE_C="$s" "$bin/shelver" 1 'C:\DATA'
    measure "shelver-huge" ":" \
      "env DOS_DRIVE_C='$s' '$bin/shelver' 1 'C:\\DATA'" \
      "dd if='$s/DATA/GENERAL.DIR' of='$s/DATA/GENERAL.DIR' bs=256K conv=notrunc,fsync status=none"
  fi

  if ((full)); then
    # --by-presence against --offline on the same base plus a find of its download directory:
    # what reading the directory and matching every entry against it costs. Both start from
    # the .DIR file as generated; --by-presence then sets nine tenths of the entries offline.
    s="$work/presence"
    reset="cp '$s/GENERAL.DIR' '$s/DATA/GENERAL.DIR'"
    eval "$reset"
    check 0 env DOS_DRIVE_C="$s" "$bin/shelver" --by-presence 1 'C:\DATA'
    offline="$("$bin/bbsdump" --json "$s/DATA/GENERAL.DIR" | grep -c '"offline":true' || true)"
    [ "$offline" = $((entries - files)) ] || echo "  warning: --by-presence set $offline entries offline, not $((entries - files))" >&2
    printf '%s\n' 'env DOS_DRIVE_C="$1" "$2" --offline 1 '"'C:\\DATA'"'; find "$1/FILES" >/dev/null' >"$work/offline-and-find.sh"
    measure "shelver-presence" "$reset" \
      "env DOS_DRIVE_C='$s' '$bin/shelver' --by-presence 1 'C:\\DATA'" \
      "sh '$work/offline-and-find.sh' '$s' '$bin/shelver'"
  fi

  imp="$work/importer-$size"
  for listing in CD CDLOWER ECHO ECHOLOWER; do
    program=romfiler base=1
    [[ $listing == ECHO* ]] && program=echofiler base=2
    reset="rm -f '$imp/DATA/GENERAL.DIR'; : >'$imp/DATA/EXTENDED.DAT'; cp '$imp/$listing.BBS' '$imp/FILES/FILES.BBS'"
    eval "$reset"
    check 0 env DOS_DRIVE_C="$imp" "$bin/$program" 1 10 'C:\DATA' $base
    want=$(((full ? files : files / 10) * 146))
    got="$(stat -c %s "$imp/DATA/GENERAL.DIR" 2>/dev/null || echo 0)"
    [ "$got" = "$want" ] || echo "  warning: $program $listing wrote $got bytes of entries, not $want" >&2
    # The floor: the same find, then as many bytes as the run adds (its entries and extended
    # descriptions) written and synced.
    added=$((got + $(stat -c %s "$imp/DATA/EXTENDED.DAT")))
    printf '%s\n' 'find "$1/FILES" -type f -printf "%s\n" >/dev/null; rm -f "$2"; head -c "$3" /dev/zero | dd of="$2" bs=1M iflag=fullblock conv=fdatasync status=none' >"$work/find-and-write.sh"
    measure "$program-$size$( [[ $listing == *LOWER ]] && echo -lower)" "$reset" \
      "env DOS_DRIVE_C='$imp' '$bin/$program' 1 10 'C:\\DATA' $base" \
      "sh '$work/find-and-write.sh' '$imp' '$work/added.bin' $added"
    ((full)) && [ $listing = CD ] && count_syncs "$program-full" "env DOS_DRIVE_C='$imp' '$bin/$program' 1 10 'C:\\DATA' $base"
    ((full)) && [ $listing = ECHO ] && { eval "$reset"; count_syncs "$program-full" "env DOS_DRIVE_C='$imp' '$bin/$program' 1 10 'C:\\DATA' $base"; }
  done

  if ((full)); then
    # --skip-existing and --unlisted on the same base. A second run over the .DIR file a first
    # run left (100,000 entries, 14.6 MB) adds nothing: its floor is find and one read of the
    # .DIR file. The floor of a first run is find, as for the plain imports.
    printf '%s\n' 'find "$1/FILES" -type f -printf "%s\n"; cat "$1/DATA/GENERAL.DIR"' >"$work/find-and-read.sh"
    again_floor="sh '$work/find-and-read.sh' '$imp'"
    for listing in CD ECHO; do
      program=romfiler base=1
      [ $listing = ECHO ] && program=echofiler base=2
      run="env DOS_DRIVE_C='$imp' '$bin/$program'"
      first="rm -f '$imp/DATA/GENERAL.DIR'; : >'$imp/DATA/EXTENDED.DAT'; cp '$imp/$listing.BBS' '$imp/FILES/FILES.BBS'"
      eval "$first"
      check 0 env DOS_DRIVE_C="$imp" "$bin/$program" 1 10 'C:\DATA' $base
      cp "$imp/DATA/GENERAL.DIR" "$imp/$listing.DIR"
      cp "$imp/DATA/EXTENDED.DAT" "$imp/$listing.EXT"
      again="cp '$imp/$listing.DIR' '$imp/DATA/GENERAL.DIR'; cp '$imp/$listing.EXT' '$imp/DATA/EXTENDED.DAT'; cp '$imp/$listing.BBS' '$imp/FILES/FILES.BBS'"
      eval "$again"
      check 0 env DOS_DRIVE_C="$imp" "$bin/$program" --skip-existing 1 10 'C:\DATA' $base
      cmp -s "$imp/$listing.DIR" "$imp/DATA/GENERAL.DIR" || echo "  warning: $program --skip-existing added entries again" >&2
      measure "$program-skip-first" "$first" "$run --skip-existing 1 10 'C:\\DATA' $base" \
        "find '$imp/FILES' -type f -printf '%s\n'"
      measure "$program-skip-again" "$again" "$run --skip-existing 1 10 'C:\\DATA' $base" "$again_floor"

      # --update over the same base: a listing that changes nothing (no entry written), and one
      # whose every description is new (every entry rewritten in place, through the journal).
      # The floor of the second is the first's and writing the .DIR file's bytes back, synced.
      measure "$program-update-same" "$again" "$run --update 1 10 'C:\\DATA' $base" "$again_floor"
      changed="$(echo "$again" | sed "s|cp '$imp/$listing.BBS' '$imp/FILES/FILES.BBS'|sed 's/Benchmark file/Bench file/' '$imp/$listing.BBS' >'$imp/FILES/FILES.BBS'|")"
      eval "$changed"
      check 0 env DOS_DRIVE_C="$imp" "$bin/$program" --update 1 10 'C:\DATA' $base
      cmp -s "$imp/$listing.DIR" "$imp/DATA/GENERAL.DIR" && echo "  warning: $program --update changed no entry" >&2
      printf '%s\n' "$(cat "$work/find-and-read.sh")" 'dd if="$1/DATA/GENERAL.DIR" of="$1/DATA/GENERAL.DIR" bs=256K conv=notrunc,fdatasync status=none' >"$work/find-read-write.sh"
      measure "$program-update-all" "$changed" "$run --update 1 10 'C:\\DATA' $base" \
        "sh '$work/find-read-write.sh' '$imp'"

      # The folder without a listing: every file is unlisted.
      first="rm -f '$imp/DATA/GENERAL.DIR' '$imp/FILES/FILES.BBS'; : >'$imp/DATA/EXTENDED.DAT'"
      eval "$first"
      check 0 env DOS_DRIVE_C="$imp" "$bin/$program" --unlisted 1 10 'C:\DATA' $base
      got="$(stat -c %s "$imp/DATA/GENERAL.DIR" 2>/dev/null || echo 0)"
      [ "$got" = $((files * 146)) ] || echo "  warning: $program --unlisted wrote $got bytes of entries" >&2
      cp "$imp/DATA/GENERAL.DIR" "$imp/UNLISTED.DIR"
      again="cp '$imp/UNLISTED.DIR' '$imp/DATA/GENERAL.DIR'; rm -f '$imp/FILES/FILES.BBS'"
      measure "$program-unlisted-first" "$first" "$run --unlisted 1 10 'C:\\DATA' $base" \
        "find '$imp/FILES' -type f -printf '%s\n'"
      measure "$program-unlisted-again" "$again" "$run --unlisted 1 10 'C:\\DATA' $base" "$again_floor"
    done
    rm -f "$imp"/CD.DIR "$imp"/CD.EXT "$imp"/ECHO.DIR "$imp"/ECHO.EXT "$imp"/UNLISTED.DIR
  fi

  b="$work/bases-$size"
  n=$bases
  [ $size = tenth ] && n=$((bases / 10))
  check 0 env DOS_DRIVE_C="$b" "$bin/shelver" "1-$n" 'C:\DATA' 's20'
  # Beside a copy of the data directory that reaches the disk: SHELVER's bases are committed in
  # batches, each synced once, the copy once for all.
  measure "bases-$size" "rm -rf '$work/dircopy'" \
    "env DOS_DRIVE_C='$b' '$bin/shelver' '1-$n' 'C:\\DATA' 's20'" \
    "sh -c \"cp -r '$b/DATA' '$work/dircopy' && sync -f '$work/dircopy'\""
  if ((full)); then
    count_syncs "bases-full" "env DOS_DRIVE_C='$b' '$bin/shelver' '1-$n' 'C:\\DATA' 's20'"
    # Bases whose .DIR files are empty: nothing changes, nothing is written or synced.
    check 0 env DOS_DRIVE_C="$work/bases-empty" "$bin/shelver" "1-$n" 'C:\DATA'
    count_syncs "bases-empty" "env DOS_DRIVE_C='$work/bases-empty' '$bin/shelver' '1-$n' 'C:\\DATA'"
  fi

  # ROMFILER and ECHOFILER over as many small bases, 10 listed files each, beside a copy of the
  # data directory and the download folders that reaches the disk. Each run starts from the
  # installation as generated (ECHOFILER erases the listings).
  for program in romfiler echofiler; do
    l="$work/listed-cd-$size"
    [ $program = echofiler ] && l="$work/listed-echo-$size"
    reset="rm -rf '$l/DATA' '$l/FILES' '$work/dircopy'; cp -a '$l/SAVED/DATA' '$l/SAVED/FILES' '$l/'"
    eval "$reset"
    check 0 env DOS_DRIVE_C="$l" "$bin/$program" 1 10 'C:\DATA' "1-$n"
    got="$(cat "$l"/DATA/B*.DIR | wc -c)"
    [ "$got" = $((n * 10 * 146)) ] || echo "  warning: $program over $n bases wrote $got bytes of entries, not $((n * 10 * 146))" >&2
    measure "$program-bases-$size" "$reset" \
      "env DOS_DRIVE_C='$l' '$bin/$program' 1 10 'C:\\DATA' '1-$n'" \
      "sh -c \"mkdir '$work/dircopy' && cp -r '$l/DATA' '$l/FILES' '$work/dircopy/' && sync -f '$work/dircopy'\""
    if ((full)); then
      eval "$reset"
      count_syncs "$program-bases-full" "env DOS_DRIVE_C='$l' '$bin/$program' 1 10 'C:\\DATA' '1-$n'"
    fi
  done

  # ROMFILER --diz: the description inside every archive, against reading each archive's last
  # 4 KiB in one process.
  a="$work/archives-$size"
  n=$archives
  [ $size = tenth ] && n=$((archives / 10))
  reset="rm -f '$a/DATA/GENERAL.DIR'; : >'$a/DATA/EXTENDED.DAT'"
  eval "$reset"
  check 0 env DOS_DRIVE_C="$a" "$bin/romfiler" --diz 1 10 'C:\DATA' 1
  got="$(stat -c %s "$a/DATA/EXTENDED.DAT")"
  [ "$got" = $((n * 204)) ] || echo "  warning: romfiler --diz wrote $got bytes of extended descriptions, not $((n * 204))" >&2
  measure "diz-$size" "$reset" \
    "env DOS_DRIVE_C='$a' '$bin/romfiler' --diz 1 10 'C:\\DATA' 1" \
    "tail -q -c 4096 '$a/FILES/'*.ZIP"

  if ((full)); then
    # ROMFILER --diz over a listing of one hostile archive: refused at its limits, the
    # listing's description kept. The floor is reading the archive's tail.
    h="$work/hostile"
    for name in BOMB DICT MANY; do
      file="$name.7Z"
      [ $name = MANY ] && file="$name.ZIP"
      reset="rm -f '$h/DATA/GENERAL.DIR'; : >'$h/DATA/EXTENDED.DAT'; cp '$h/$name.BBS' '$h/FILES/FILES.BBS'"
      eval "$reset"
      check 0 env DOS_DRIVE_C="$h" "$bin/romfiler" --diz 1 10 'C:\DATA' 1
      got="$(stat -c %s "$h/DATA/EXTENDED.DAT")"
      [ "$got" = 0 ] || echo "  warning: romfiler --diz took a description from $file" >&2
      measure "hostile-$name" "$reset" \
        "env DOS_DRIVE_C='$h' '$bin/romfiler' --diz 1 10 'C:\\DATA' 1" \
        "tail -c 4096 '$h/FILES/$file'"
    done
  fi
done
bench_end=$EPOCHREALTIME

# The table.
awk -v cores="$(nproc)" -v runs="$runs" -v scale="$scale" -v entries="$entries" -v files="$files" \
  -v bases="$bases" -v archives="$archives" -v seconds="$(awk -v a="$bench_start" -v b="$bench_end" 'BEGIN { printf "%.0f", b - a }')" '
  FILENAME ~ /syncs$/ { d[$1] = $2; f[$1] = $3; sf[$1] = $4; next }
  { t[$1] = $2; m[$1] = $3; ft[$1] = $4; fm[$1] = $5 }
  function row(name, label, target, mem_target,   r, ok) {
    r = t[name] / ft[name]
    ok = (r <= target && m[name] <= mem_target * 1024) ? "ok" : "MISSED"
    printf "| %-36s | %7.3f | %7.3f | %5.2f | %5s | %6.1f | %6.1f | %4s | %s |\n", label, t[name], ft[name], r,
           "<=" target, m[name] / 1024, fm[name] / 1024, "<=" mem_target, ok
  }
  function bounded(name, label, seconds, mem_target,   ok) {
    ok = (t[name] <= seconds && m[name] <= mem_target * 1024) ? "ok" : "MISSED"
    printf "| %-36s | %7.3f | %5s | %6.1f | %4s | %s |\n", label, t[name], "<=" seconds,
           m[name] / 1024, "<=" mem_target, ok
  }
  # The syncs of a run (fdatasync + fsync + syncfs), beside the most it may make.
  function syncs(name, label, most,   all) {
    all = d[name] + f[name] + sf[name]
    printf "| %-36s | %d + %d + %d | %6s | %s |\n", label, d[name], f[name], sf[name], "<=" most,
           (all <= most ? "ok" : "MISSED")
  }
  function growth(full, tenth, label,   r) {
    r = t[full] / t[tenth]
    printf "| %-36s | %7.3f | %7.3f | %6.2f | %6s | %s |\n", label, t[full], t[tenth], r,
           "<=10.5", (r <= 10.5 ? "ok" : "MISSED")
  }
  END {
    printf "%s cores, %d runs per case, tool and floor in turn, medians in seconds%s; timing took %d s\n\n",
           cores, runs, (scale == 1 ? "" : ", every size divided by " scale), seconds
    print "| case | tool | floor | ratio | target | tool MiB | floor MiB | limit | |"
    print "|---|---:|---:|---:|---|---:|---:|---|---|"
    row("shelver-full", "SHELVER, 1 base of " entries " entries", 1.1, 4)
    row("shelver-huge", "SHELVER, 1 base of " entries * 10 " entries", 1.1, 4)
    row("romfiler-full", "ROMFILER, " files " files", 1.15, 8)
    row("romfiler-full-lower", "ROMFILER, " files ", names in lower case", 1.15, 8)
    row("echofiler-full", "ECHOFILER, " files " lines", 1.15, 8)
    row("echofiler-full-lower", "ECHOFILER, " files ", names in lower case", 1.15, 8)
    row("bases-full", "SHELVER, " bases " bases x 10, ACS", 1.5, 4)
    row("romfiler-bases-full", "ROMFILER, " bases " bases x 10 files", 1.5, 8)
    row("echofiler-bases-full", "ECHOFILER, " bases " bases x 10 files", 1.5, 8)
    row("shelver-presence", "SHELVER --by-presence, " entries ", " files " files", 1.3, 8)
    row("diz-full", "ROMFILER --diz, " archives " small ZIPs", 3.0, 16)
    row("packer-full", "PACKER, " entries " entries, half unnamed", 1.3, 8)
    print ""
    print "| the syncs of a run (under strace) | fdatasync + fsync + syncfs | most | |"
    print "|---|---:|---|---|"
    syncs("shelver-full", "SHELVER, 1 base of " entries " entries", 5)
    syncs("bases-full", "SHELVER, " bases " bases x 10, ACS", 3 * bases / 10 + 2)
    syncs("bases-empty", "SHELVER, " bases " bases that stay as they are", 0)
    syncs("romfiler-bases-full", "ROMFILER, " bases " bases x 10 files", 3 * bases / 10 + 2)
    syncs("echofiler-bases-full", "ECHOFILER, " bases " bases x 10 files", 4 * bases + 2)
    syncs("romfiler-full", "ROMFILER, " files " files", 64)
    syncs("echofiler-full", "ECHOFILER, " files " lines", 64)
    syncs("packer-full", "PACKER, 1 base of " entries " entries", 8)
    print ""
    print "| --skip-existing, --update and --unlisted, " files " files | tool | floor | ratio | target | tool MiB | floor MiB | limit | |"
    print "|---|---:|---:|---:|---|---:|---:|---|---|"
    row("romfiler-skip-first", "ROMFILER --skip-existing, empty .DIR", 1.4, 16)
    row("romfiler-skip-again", "ROMFILER --skip-existing, again", 1.3, 16)
    row("echofiler-skip-first", "ECHOFILER --skip-existing, empty .DIR", 1.5, 16)
    row("echofiler-skip-again", "ECHOFILER --skip-existing, again", 1.3, 16)
    row("romfiler-update-same", "ROMFILER --update, nothing changed", 1.3, 8)
    row("romfiler-update-all", "ROMFILER --update, every entry new", 1.5, 8)
    row("echofiler-update-same", "ECHOFILER --update, nothing changed", 1.3, 8)
    row("echofiler-update-all", "ECHOFILER --update, every entry new", 1.5, 8)
    row("romfiler-unlisted-first", "ROMFILER --unlisted, no listing", 1.5, 16)
    row("romfiler-unlisted-again", "ROMFILER --unlisted, again", 1.3, 16)
    row("echofiler-unlisted-first", "ECHOFILER --unlisted, no listing", 1.5, 16)
    row("echofiler-unlisted-again", "ECHOFILER --unlisted, again", 1.3, 16)
    print ""
    print "| ROMFILER --diz, one hostile archive | tool | limit | tool MiB | limit | |"
    print "|---|---:|---|---:|---|---|"
    bounded("hostile-BOMB", "solid bzip2 7-Zip, 32 GB of zeros", 1.5, 40)
    bounded("hostile-DICT", "LZMA 7-Zip declaring 1 GiB", 1.5, 40)
    bounded("hostile-MANY", "ZIP of 88,000 members", 1.5, 40)
    print ""
    print "| growth: full size against a tenth | full | tenth | ratio | target | |"
    print "|---|---:|---:|---:|---|---|"
    growth("shelver-full", "shelver-tenth", "SHELVER, 1 base")
    growth("romfiler-full", "romfiler-tenth", "ROMFILER")
    growth("romfiler-full-lower", "romfiler-tenth-lower", "ROMFILER, lower case")
    growth("echofiler-full", "echofiler-tenth", "ECHOFILER")
    growth("echofiler-full-lower", "echofiler-tenth-lower", "ECHOFILER, lower case")
    growth("bases-full", "bases-tenth", "SHELVER, bases")
    growth("romfiler-bases-full", "romfiler-bases-tenth", "ROMFILER, bases")
    growth("echofiler-bases-full", "echofiler-bases-tenth", "ECHOFILER, bases")
    growth("diz-full", "diz-tenth", "ROMFILER --diz")
    growth("packer-full", "packer-tenth", "PACKER")
  }' "$work/syncs" "$work/results"
