#!/usr/bin/env python3
"""The Python module's speed beside the library's own, on the same bytes.

    PYTHONPATH=build/python python3 python/benchmarks/speed.py [--bench build/bin/vantrel-bench] [FILE]

Without FILE, 10 MB made of the sample files (the folder that
scripts/corpus-dir.sh names) repeated. Reports, as medians of --runs:
  compress and decompress against vantrel-bench's Pack and Unpack (goal: within 5 %),
  vantrel.open().read() in 64 KiB pieces against decompress (goal: within 10 %).
A measurement, not a test: it exits 0 whatever the figures.
"""
import argparse
import io
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import vantrel

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIZE = 10_000_000


def sample() -> bytes:
    named = subprocess.run([str(ROOT / "scripts" / "corpus-dir.sh")], capture_output=True,
                           text=True)
    if named.returncode != 0:
        sys.exit(f"speed.py: {named.stderr.strip()}; name a FILE")
    corpus = pathlib.Path(named.stdout.strip())
    files = sorted(p for p in corpus.iterdir() if p.is_file()) if corpus.is_dir() else []
    if not files:
        sys.exit(f"speed.py: no sample files at {corpus}; name a FILE")
    one = b"".join(p.read_bytes() for p in files)
    return (one * (SIZE // len(one) + 1))[:SIZE]


def median_seconds(call, runs: int) -> float:
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def read_in_pieces(packed: bytes) -> None:
    with vantrel.open(io.BytesIO(packed)) as f:
        while f.read(64 * 1024):
            pass


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?")
    parser.add_argument("--bench", default=str(ROOT / "build" / "bin" / "vantrel-bench"))
    parser.add_argument("-n", "--runs", type=int, default=5)
    args = parser.parse_args()
    data = pathlib.Path(args.file).read_bytes() if args.file else sample()
    packed = vantrel.compress(data)
    mb = len(data) / 1e6

    python = {
        "compress": mb / median_seconds(lambda: vantrel.compress(data), args.runs),
        "decompress": mb / median_seconds(lambda: vantrel.decompress(packed), args.runs),
        "open().read(64 KiB)": mb / median_seconds(lambda: read_in_pieces(packed), args.runs),
    }
    library = {}
    if os.access(args.bench, os.X_OK):
        with tempfile.NamedTemporaryFile(suffix=".bin") as same:
            same.write(data)
            same.flush()
            figures = json.loads(subprocess.run(
                [args.bench, "--json", "-n", str(args.runs), same.name],
                capture_output=True, check=True, text=True).stdout)["total"]
        library = {"compress": figures["pack_mbps"], "decompress": figures["unpack_mbps"]}
    else:
        print(f"(no {args.bench}: the library's figures are left out)")

    print(f"{len(data):,} bytes, packed {len(packed):,}; MB/s, medians of {args.runs} runs")
    for name, goal in (("compress", 5), ("decompress", 5)):
        if name in library:
            gap = 100 * (python[name] / library[name] - 1)
            print(f"  {name:20} Python {python[name]:7.2f}  library {library[name]:7.2f}  "
                  f"{gap:+6.1f} % (goal: within -{goal} %)")
        else:
            print(f"  {name:20} Python {python[name]:7.2f}")
    name = "open().read(64 KiB)"
    gap = 100 * (python[name] / python["decompress"] - 1)
    print(f"  {name:20} Python {python[name]:7.2f}  decompress {python['decompress']:7.2f}  "
          f"{gap:+6.1f} % (goal: within -10 %)")


if __name__ == "__main__":
    main()
