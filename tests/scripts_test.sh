#!/usr/bin/env bash
# The project's scripts as a newcomer and a packager start them, each in a scratch copy of the
# checkout's scripts/ (no build is ever made): --help prints the usage and exits 0, an unknown
# word is refused with exit 2 before anything is done, the words come in any order, and nothing
# the script did not make is removed. Run by ctest with the source folder as its argument.
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A fresh copy of scripts/ (and .ci/) in $scratch/clone, started from $scratch/cwd.
fresh() {
  rm -rf "$scratch/clone" "$scratch/cwd"
  mkdir -p "$scratch/clone" "$scratch/cwd"
  cp -R "$source_dir/scripts" "$source_dir/.ci" "$scratch/clone/"
  touch "$scratch/out" "$scratch/err"
}

# Every file and folder under the scratch area, to tell whether a run made or removed any.
listing() { (cd "$scratch" && find . | LC_ALL=C sort); }

# run EXPECTED_EXIT SCRIPT WORD...: runs the script from $scratch/cwd; checks its exit code and
# that it left the scratch area as it found it.
run() {
  local expected=$1 script=$2 before status
  shift 2
  before=$(listing)
  (cd "$scratch/cwd" && "$scratch/clone/$script" "$@") >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  [ "$status" = "$expected" ] ||
    fail "$script $*: exit $status, not $expected; $(head -c 400 "$scratch/err")"
  [ "$(listing)" = "$before" ] || fail "$script $*: changed files: $(diff <(echo "$before") <(listing))"
}

fresh
scripts=()
for path in "$source_dir"/.ci/* "$source_dir"/scripts/*; do
  scripts+=("$(basename "$(dirname "$path")")/$(basename "$path")")
done
for script in "${scripts[@]}"; do
  for help in --help -h; do
    run 0 "$script" "$help"
    grep -q "^Usage: $script" "$scratch/out" || fail "$script $help: no usage on standard output"
  done
  for word in --frobnicate -x frobnicate; do
    # The fuzz script and the demo take a plain word (a harness, a folder): theirs are below.
    case "$script:$word" in scripts/fuzz:frobnicate | scripts/demo:frobnicate) continue ;; esac
    run 2 "$script" "$word"
    grep -q -- "$word" "$scratch/err" || fail "$script $word: the refusal does not name the word"
  done
done

# Words in any order: --help answered, and an unknown word refused, wherever each stands.
run 0 scripts/package -DBBS_MAINTAINER=x --lintian --help
run 2 scripts/package --lintian -DBBS_MAINTAINER=x --frobnicate
run 2 scripts/package "-D BBS_MAINTAINER=x"
run 0 scripts/ensure-tools --clang --help --tests
run 2 scripts/ensure-tools --tests --frobnicate --clang
run 2 scripts/fuzz 5 records nosuch
run 2 scripts/fuzz records 5 6
run 2 scripts/fuzz 0
run 0 scripts/fuzz records 5 --help

# The demo's folder: more than one, an empty name, or one that only names a parent is refused;
# a folder it did not make is never removed, whatever its name.
run 2 scripts/demo one two
run 2 scripts/demo ""
run 2 scripts/demo ..
mkdir -p "$scratch/cwd/mine" && echo keep >"$scratch/cwd/mine/file"
run 1 scripts/demo mine
run 1 scripts/demo "$scratch/cwd"
[ -f "$scratch/cwd/mine/file" ] || fail "scripts/demo mine removed a folder it did not make"

# ensure-tools without root and without sudo: the missing packages named, with the one command
# that installs them, and a failure. Its PATH holds bash and ls only, and an id that answers
# 1000, so cmake, ninja, g++ and clang are all missing.
mkdir -p "$scratch/bin"
for tool in bash ls; do ln -s "$(command -v "$tool")" "$scratch/bin/$tool"; done
printf '#!%s\necho 1000\n' "$(command -v bash)" >"$scratch/bin/id"
chmod +x "$scratch/bin/id"
before=$(listing)
PATH="$scratch/bin" "$(command -v bash)" "$scratch/clone/scripts/ensure-tools" --clang \
  >"$scratch/out" 2>"$scratch/err"
status=$?
[ $status = 1 ] || fail "ensure-tools without root or sudo: exit $status, not 1"
grep -q "apt-get install cmake ninja-build g++ .*clang-16" "$scratch/err" ||
  fail "ensure-tools without root or sudo names no command: $(cat "$scratch/err")"
rm -rf "$scratch/bin"

# A package run whose setting is refused leaves build-package/'s cache as it was. cmake, ctest,
# cpack and dpkg-buildflags are stand-ins (cmake keeps every -D in the cache and refuses
# BBS_DEB_RELEASE=2); the tools are taken as installed.
fresh
printf '#!/bin/sh\nexit 0\n' >"$scratch/clone/scripts/ensure-tools"
mkdir -p "$scratch/bin"
cat >"$scratch/bin/cmake" <<'STUB'
#!/bin/sh
[ "$1" = -S ] || exit 0
for word; do
  case "$word" in -D*) echo "${word#-D}" >>build-package/CMakeCache.txt ;; esac
done
for word; do
  [ "$word" != -DBBS_DEB_RELEASE=2 ] || { echo "no changelog entry for 1.0-2"; exit 1; }
done
STUB
printf '#!/bin/sh\n[ "$2" = TGZ ] || touch bbstools_1.0-1_amd64.deb\n' >"$scratch/bin/cpack"
printf '#!/bin/sh\necho "export CXXFLAGS=-O2 CPPFLAGS= LDFLAGS="\n' >"$scratch/bin/dpkg-buildflags"
printf '#!/bin/sh\necho "100%% tests passed"\n' >"$scratch/bin/ctest"
chmod +x "$scratch/bin/cmake" "$scratch/bin/cpack" "$scratch/bin/dpkg-buildflags" \
  "$scratch/bin/ctest"
package() { (cd "$scratch/clone" && PATH="$scratch/bin:$PATH" scripts/package "$@") >/dev/null 2>&1; }
package -DBBS_DEB_RELEASE=2 || true
[ ! -e "$scratch/clone/build-package/CMakeCache.txt" ] ||
  fail "scripts/package: a refused first run left a cache"
package -DBBS_MAINTAINER=jane || fail "scripts/package: an accepted run failed"
kept=$(cat "$scratch/clone/build-package/CMakeCache.txt")
package -DBBS_DEB_RELEASE=2 && fail "scripts/package: the stand-in's refusal was not passed on"
[ "$(cat "$scratch/clone/build-package/CMakeCache.txt")" = "$kept" ] ||
  fail "scripts/package: a refused setting stayed in the cache"
package || fail "scripts/package: a plain run after a refused one failed"

[ $failures = 0 ] || exit 1
echo "every script's words handled"
