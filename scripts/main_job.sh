#!/usr/bin/env bash
# The main job on built programs: lists both technologies, makes a test
# signal and a synthetic room model, renders the signal through the speaker
# suite and through the headphone virtualiser with that room, and prints
# the levels of input and outputs.
# Usage: scripts/main_job.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR holds libaxotech.so and tools/ (axohost, zpcwrite);
#   WORK_DIR receives the files (default BUILD_DIR/main-job).
set -euo pipefail
build=${1:?usage: main_job.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/main-job}
host=("$build/tools/axohost" --library "$build/libaxotech.so")
mkdir -p "$work"

echo "== the library's technologies"
"${host[@]}" list

echo
echo "== a test signal and a synthetic room model"
"${host[@]}" generate --force -o "$work/signal.wav" --rate 48000 --channels 2 --seconds 3
# The host selects rooms from a configuration set; the same room as a ZPC
# file serves the room-model loader's own interface.
"$build/tools/zpcwrite" --synthetic 2 --taps 1024 --reverb-gain 0.1 --name "main job room" --force -o "$work/room.qelcs"
"$build/tools/zpcwrite" --synthetic 2 --taps 1024 --reverb-gain 0.1 --name "main job room" --force -o "$work/room.zpc"

echo
echo "== \"AXO Tessaro\""
"${host[@]}" process "AXO Tessaro" "$work/signal.wav" --force -o "$work/tessaro.wav"

echo
echo "== \"QEL ZPH\" with the synthetic room"
"${host[@]}" process "QEL ZPH" "$work/signal.wav" --force -o "$work/zph.wav" \
  --set "ZPH-QELCS File=$work/room.qelcs" --set "ZPH-Stereo Room Model Id=0"

echo
echo "== levels"
"${host[@]}" levels "$work/signal.wav" "$work/tessaro.wav" "$work/zph.wav"
echo
echo "main job done: files in $work"
