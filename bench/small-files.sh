#!/bin/sh
# Times packing a folder of many small files against gzip on the same files:
#   bench/small-files.sh [VANTREL] [COUNT] [RUNS]
# VANTREL defaults to build/bin/vantrel, COUNT to 20000 files of 0.1 to 4 KB
# (text-like, reproducible), RUNS to 3. Prints the median wall and CPU time
# of each and their ratios. Both keep their inputs: `vantrel -r -T1` and
# `gzip -r -k`.
set -eu
tool=${1:-build/bin/vantrel}
count=${2:-20000}
runs=${3:-3}
[ -x "$tool" ] || { echo "small-files: $tool: not an executable (build first)" >&2; exit 1; }
command -v gzip >/dev/null || { echo "small-files: gzip is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "small-files: /usr/bin/time is not installed (package time)" >&2; exit 1; }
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

# One timed run of a command over a fresh copy of the files: wall seconds,
# then user + system seconds of the process.
time_run() {
  rm -rf "$work/run" && cp -r "$work/files" "$work/run" && sync
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" "$work/run"
  end=$(date +%s.%N)
  python3 -c "import sys; u, s = open(sys.argv[3]).read().split()[-2:]; \
print(float(sys.argv[2]) - float(sys.argv[1]), float(u) + float(s))" "$start" "$end" "$work/cpu"
}

# The machine is shared: the two tools take turns, so that a load that comes
# and goes weighs on both, and the ratio is the median of each turn's ratio.
: >"$work/times"
i=0
while [ "$i" -lt "$runs" ]; do
  echo "$(time_run "$tool" -r -T1 -q) $(time_run gzip -r -k -q)" >>"$work/times"
  i=$((i + 1))
done
python3 - "$work/times" "$count" "$runs" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
median = lambda xs: statistics.median(xs)
ours, gzip = median(r[0] for r in rows), median(r[2] for r in rows)
print("files: %s of 0.1-4 KB; median of %s runs, taking turns" % (sys.argv[2], sys.argv[3]))
print("vantrel -r -T1: %.2f s wall, %.2f s CPU" % (ours, median(r[1] for r in rows)))
print("gzip -r -k:     %.2f s wall, %.2f s CPU" % (gzip, median(r[3] for r in rows)))
print("ratio: %.2f x gzip's time (median of the turns: %.2f x; CPU %.2f x)"
      % (ours / gzip, median(r[0] / r[2] for r in rows), median(r[1] / r[3] for r in rows)))
PY
