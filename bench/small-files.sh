#!/bin/sh
# Times packing a folder of many small files against gzip on the same files:
#   bench/small-files.sh [VANTREL] [COUNT] [RUNS]
# VANTREL defaults to build/bin/vantrel, COUNT to 20000 files of 0.1 to 4 KB
# (text-like, reproducible), RUNS to 3. Prints the median wall time of each
# and their ratio. Both keep their inputs: `vantrel -r -T1` and `gzip -r -k`.
set -eu
tool=${1:-build/bin/vantrel}
count=${2:-20000}
runs=${3:-3}
[ -x "$tool" ] || { echo "small-files: $tool: not an executable (build first)" >&2; exit 1; }
command -v gzip >/dev/null || { echo "small-files: gzip is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The files: 100 folders of count/100 files, sizes 100..4095 bytes, cut from
# a text of words so that they pack as text does.
python3 - "$work/files" "$count" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
words = "the packed window of tree and a symbol match length code file folder".split()
text = " ".join(rng.choice(words) for _ in range(200000)).encode()
for i in range(count):
    folder = os.path.join(root, "d%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(100, 4095)
    start = rng.randint(0, len(text) - size)
    with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
        f.write(text[start:start + size])
PY

# Median wall time of `runs` runs of a command over a fresh copy of the files.
time_runs() {
  times=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -rf "$work/run" && cp -r "$work/files" "$work/run" && sync
    start=$(date +%s.%N)
    "$@" "$work/run"
    end=$(date +%s.%N)
    times="$times $(python3 -c "print($end - $start)")"
    i=$((i + 1))
  done
  echo $times | tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

vantrel_time=$(time_runs "$tool" -r -T1 -q)
gzip_time=$(time_runs gzip -r -k -q)
echo "files: $count of 0.1-4 KB; median of $runs runs"
echo "vantrel -r -T1: $vantrel_time s"
echo "gzip -r -k:     $gzip_time s"
echo "ratio: $(python3 -c "print(round($vantrel_time / $gzip_time, 2))") x gzip's time"
