#!/usr/bin/env bash
# Installs the Debian packages a command needs, when any is missing.
# Usage: scripts/deps.sh [main|test]
#   main  the library and the tools: compiler, CMake, protobuf, libsndfile,
#         libuuid (what scripts/run.sh builds)
#   test  everything scripts/test.sh builds as well: Google Test and
#         Benchmark, clang 14 with its sanitizer runtimes for the fuzz
#         targets (the default)
set -euo pipefail
need=${1:-test}
main_pkgs=(g++ binutils cmake make pkg-config protobuf-compiler libprotobuf-dev libsndfile1-dev uuid-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev libfftw3-dev)
case "$need" in
  main) pkgs=("${main_pkgs[@]}") ;;
  test) pkgs=("${main_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh [main|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    {
      echo "deps.sh: these Debian packages are missing: ${missing[*]}"
      echo "deps.sh: installing them needs root, and sudo is not installed. Either run, as root:"
      echo "    apt-get update && apt-get install -y ${missing[*]}"
      echo "and then this command again, or run this command as root."
    } >&2
    exit 1
  fi
  SUDO=(sudo)
fi
echo "installing: ${missing[*]}" >&2
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
