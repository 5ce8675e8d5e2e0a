#!/usr/bin/env bash
# scripts/deps.sh against stand-ins for dpkg-query, id, sudo and apt-get:
# what it installs for each command, and what it says when it cannot.
# Usage: deps_test.sh REPO_DIR WORK_DIR
set -uo pipefail
repo=${1:?} work=${2:?}
rm -rf "$work" && mkdir -p "$work/bin"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Stand-ins: uid from $FAKE_UID, packages installed when $FAKE_INSTALLED is
# 1, every apt-get and sudo call logged.
cat >"$work/bin/id" <<'S'
#!/bin/bash
echo "${FAKE_UID:-1000}"
S
cat >"$work/bin/dpkg-query" <<'S'
#!/bin/bash
[ "${FAKE_INSTALLED:-0}" = 1 ] && printf 'install ok installed'
exit 0
S
cat >"$work/bin/apt-get" <<'S'
#!/bin/bash
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>"$FAKE_LOG"
S
cat >"$work/bin/sudo" <<'S'
#!/bin/bash
echo "sudo $1" >>"$FAKE_LOG"
exec "$@"
S
chmod +x "$work/bin/"*
for tool in grep env; do ln -s "$(command -v $tool)" "$work/bin/$tool"; done
nosudo=$work/nosudo && mkdir -p "$nosudo" && cp -P "$work/bin/"* "$nosudo/" && rm "$nosudo/sudo"

run() {  # PATH_DIR UID INSTALLED ARG -> sets out, rc; log in $work/log
  : >"$work/log"
  out=$(PATH=$1 FAKE_UID=$2 FAKE_INSTALLED=$3 FAKE_LOG=$work/log /bin/bash "$repo/scripts/deps.sh" $4 2>&1)
  rc=$?
}

main="g++ binutils cmake make pkg-config protobuf-compiler libprotobuf-dev libsndfile1-dev uuid-dev"

# Not root, no sudo: exit 1, the command to run as root, nothing installed.
for what in main test; do
  run "$nosudo" 1000 0 $what
  [ $rc -eq 1 ] || fail "$what without sudo: exit $rc"
  grep -q "sudo is not installed" <<<"$out" || fail "$what without sudo: no word of sudo: $out"
  grep -q "apt-get update && apt-get install -y $main" <<<"$out" || fail "$what without sudo: no install command: $out"
  [ -s "$work/log" ] && fail "$what without sudo: apt-get ran: $(cat "$work/log")"
done
run "$nosudo" 1000 0 main
grep -q "libgtest-dev" <<<"$out" && fail "main asks for the test packages: $out"
run "$nosudo" 1000 0 test
grep -q "libgtest-dev libgmock-dev libbenchmark-dev clang-14" <<<"$out" || fail "test lacks the test packages: $out"

# Not root, with sudo: installs through sudo, only what the command needs.
run "$work/bin" 1000 0 main
[ $rc -eq 0 ] || fail "main with sudo: exit $rc: $out"
grep -q "^apt-get install -y -qq $main \[DEBIAN_FRONTEND=noninteractive\]$" "$work/log" || fail "main with sudo: $(cat "$work/log")"
grep -q "^sudo env$" "$work/log" || fail "main with sudo: install not through sudo: $(cat "$work/log")"
grep -q "libgtest-dev\|clang" "$work/log" && fail "main installs test packages: $(cat "$work/log")"

# Root: apt-get directly, the whole list for the tests (the default).
run "$nosudo" 0 0 ""
[ $rc -eq 0 ] || fail "root: exit $rc: $out"
grep -q "^apt-get install -y -qq $main libgtest-dev .*clang-14" "$work/log" || fail "root: $(cat "$work/log")"

# Everything there: nothing to do.
run "$nosudo" 1000 1 test
[ $rc -eq 0 ] && [ ! -s "$work/log" ] && [ -z "$out" ] || fail "all installed: exit $rc, $out, $(cat "$work/log")"

run "$nosudo" 0 0 bogus
[ $rc -eq 2 ] || fail "unknown command: exit $rc"

[ $fails -eq 0 ] && echo "deps script checks passed"
exit $fails
