#!/bin/sh
# Ctrl-C for the Windows build of the tool, under wine, which turns a SIGINT
# into the console's Ctrl-C event: packing stops with status 130 and leaves
# neither the output nor its temporary file. (Killed by the signal instead,
# the process would show 130 too, but its temporary file would stay.)
#   ctrl_c_test.sh FOLDER EMULATOR... TOOL.exe
set -u
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir" || exit 1
# Random bytes pack slowly: there is time to interrupt.
head -c 33554432 /dev/urandom >big.bin

"$@" big.bin </dev/null >out.txt 2>err.txt &
pid=$!
tries=0
until ls -A | grep -q '^\.big\.bin\.pak\..*\.tmp$'; do
  tries=$((tries + 1))
  if [ $tries -gt 400 ] || ! kill -0 $pid 2>/dev/null; then
    echo "FAIL: the tool never started writing its output" >&2
    kill $pid 2>/dev/null
    exit 1
  fi
  sleep 0.05
done
kill -INT $pid
wait $pid
status=$?

left=$(ls -A | grep -v -x -e big.bin -e out.txt -e err.txt)
cat err.txt >&2
if [ $status -ne 130 ] || [ -n "$left" ] || [ -s err.txt ]; then
  echo "FAIL: status $status (want 130); left behind: ${left:-nothing}" >&2
  exit 1
fi
cd / && rm -rf "$dir"
echo "interrupted with status 130, nothing left behind"
