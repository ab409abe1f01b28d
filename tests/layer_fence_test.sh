#!/usr/bin/env bash
# The check that keeps each layer's includes inside its folder (common/check_layer_includes.cmake,
# run by the build before a layer is compiled): a small tree with one include per file, each
# refused or let through as it should be, and the real common/ let through. Run by ctest with
# the source folder and the cmake program as its arguments.
set -uo pipefail
source_dir=$1
cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

check() { "$cmake" -DROOT="$1" -P "$source_dir/common/check_layer_includes.cmake" 2>&1; }

# file|include line|refused (yes or no)
cases='host/up.cc|#include "../run/console.h"|yes
host/through_link.h|#include "common/host/../run/console.h"|yes
host/angled.cc|#  include <common/host/../../common/run/console.h>|yes
host/absolute.cc|#include "/work/common/run/console.h"|yes
host/only_dots.cc|#include ".."|yes
util/indented.cc|  #include "../host/host.h"|yes
host/from_root.cc|#include "common/util/paths.h"|no
host/beside.cc|#include "host.h"|no
host/system.cc|#include <string>|no
host/dots_in_name.h|#include "common/host/name..h"|no
host/commented.cc|// the old #include "../run/console.h" is gone|no'

while IFS='|' read -r file line refused; do
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree/$(dirname "$file")"
  printf '#pragma once\n%s\n' "$line" >"$scratch/tree/$file"
  output=$(check "$scratch/tree")
  status=$?
  if [ "$refused" = yes ]; then
    [ "$status" -ne 0 ] || fail "$file: '$line' was let through"
    grep -qF "$file" <<<"$output" || fail "$file: the refusal does not name the file: $output"
  else
    [ "$status" -eq 0 ] || fail "$file: '$line' was refused: $output"
  fi
done <<<"$cases"

# One wrong include among good files is still found, and only that one named.
rm -rf "$scratch/tree"
mkdir -p "$scratch/tree/host" "$scratch/tree/util"
printf '#include "common/util/paths.h"\n#include <vector>\n' >"$scratch/tree/host/good.cc"
printf '#include "common/util/paths.h"\n#include "../run/console.h"\n' >"$scratch/tree/host/bad.cc"
printf '#include "ascii.h"\n' >"$scratch/tree/util/good.h"
output=$(check "$scratch/tree")
[ $? -ne 0 ] || fail "a tree with one wrong include was let through"
grep -qF "host/bad.cc: ../run/console.h" <<<"$output" || fail "the wrong include not named: $output"
! grep -q "good" <<<"$output" || fail "a good file named: $output"

output=$(check "$source_dir/common")
[ $? -eq 0 ] || fail "the layers' own sources were refused: $output"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
