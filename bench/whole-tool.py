#!/usr/bin/env python3
"""Times the whole tool against gzip, zstd and xz as whole processes.

  bench/whole-tool.py [--tool build/bin/vantrel] [--runs 5] [--readme README.md]

Every row runs each program on the same input, in turns whose order rotates,
so that a load that comes and goes on a shared machine weighs on all of them;
a figure is the median of the turns, and a ratio is the median of each turn's
ratio to gzip (gzip -6 for packing, gzip -d for unpacking): above 1 is faster
than gzip. Inputs and outputs lie on tmpfs (/dev/shm) so that the disk takes
no part. The inputs, made once per run of the script unless given:
  mix  the first 100 MiB of a tar of /usr/include and /usr/share/doc
  bin  the first 50 MiB of the largest shared library in /usr/lib
The rows are those the speed work measures itself by: packing on the default
threads and on one, unpacking, 20,000 small files (bench/small-files.sh),
the start of a process on empty input (median of 201: a start varies by a
tenth from run to run, more than the tools differ), and the Python
module's pack against zlib.compress(6) where the module is built.
--readme rewrites the table between the README's whole-tool markers.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
MARK_BEGIN = "<!-- whole-tool table: bench/whole-tool.py --readme README.md -->"
MARK_END = "<!-- end of whole-tool table -->"


def run_once(argv, source, dest):
    """Wall seconds of one process reading `source` and writing `dest`."""
    with open(source, "rb") as stdin, open(dest, "wb") as stdout:
        start = time.perf_counter()
        done = subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                              close_fds=False, check=False)
        elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("whole-tool: %s failed (%d): %s" %
                 (" ".join(argv), done.returncode, done.stderr.decode(errors="replace")))
    return elapsed


def race(programs, source, work, runs):
    """{name: [seconds per turn]} for programs {name: argv}, taking turns."""
    names = list(programs)
    times = {name: [] for name in names}
    for turn in range(runs):
        order = names[turn % len(names):] + names[:turn % len(names)]
        for name in order:
            times[name].append(run_once(programs[name], source, os.path.join(work, "out")))
    return times


def ratio_to(times, name, peer):
    """Median of the turns' speed ratios of `name` to `peer`."""
    return statistics.median(p / t for t, p in zip(times[name], times[peer]))


def make_inputs(work):
    mix = os.path.join(work, "mix")
    with open(mix, "wb") as out:
        tar = subprocess.Popen(["tar", "--sort=name", "-cf", "-", "/usr/include", "/usr/share/doc"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        left = 100 * MIB
        while left:
            block = tar.stdout.read(min(left, MIB))
            if not block:
                break
            out.write(block)
            left -= len(block)
        tar.kill()
        tar.wait()
    libraries = []
    for folder, _, files in os.walk("/usr/lib"):
        for f in files:
            path = os.path.join(folder, f)
            if ".so" in f and os.path.isfile(path) and not os.path.islink(path):
                libraries.append((os.path.getsize(path), path))
    largest = max(libraries)[1]
    binary = os.path.join(work, "bin")
    with open(largest, "rb") as src, open(binary, "wb") as out:
        out.write(src.read(50 * MIB))
    return mix, binary, "the first 50 MiB of " + largest


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default=os.path.join(here, "..", "build", "bin", "vantrel"))
    parser.add_argument("--runs", type=int, default=5, help="turns per row (default 5)")
    parser.add_argument("--starts", type=int, default=201, help="empty runs (default 201)")
    parser.add_argument("--mix", help="the text-like input (default: made, see above)")
    parser.add_argument("--bin", help="the binary input (default: made, see above)")
    parser.add_argument("--peers", default="gzip,zstd,xz",
                        help="programs beside gzip to time on the large inputs")
    parser.add_argument("--small-files", type=int, default=3, metavar="RUNS",
                        help="turns of bench/small-files.sh; 0 leaves the row out")
    parser.add_argument("--readme", help="a README whose whole-tool table to rewrite")
    args = parser.parse_args()

    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        sys.exit("whole-tool: %s: not an executable (build first)" % tool)
    peers = [p for p in args.peers.split(",") if p and p != "gzip"]
    for program in ["gzip"] + peers:
        if not shutil.which(program):
            sys.exit("whole-tool: %s is not installed (apt-get install %s)" % (program, program))
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    if shm is None:
        print("whole-tool: no /dev/shm; the disk takes part", file=sys.stderr)
    work = tempfile.mkdtemp(prefix="whole-tool.", dir=shm)
    try:
        lines = measure(args, tool, peers, work)
    finally:
        shutil.rmtree(work)
    print("\n".join(lines))
    if args.readme:
        with open(args.readme) as f:
            text = f.read()
        begin, end = text.find(MARK_BEGIN), text.find(MARK_END)
        if begin < 0 or end < begin:
            sys.exit("whole-tool: %s has no whole-tool markers" % args.readme)
        table = "\n```\n" + "\n".join(lines) + "\n```\n"
        text = text[:begin + len(MARK_BEGIN)] + table + text[end:]
        with open(args.readme, "w") as f:
            f.write(text)


def measure(args, tool, peers, work):
    if args.mix and args.bin:
        mix, binary, library = args.mix, args.bin, args.bin + " (given)"
    else:
        mix, binary, library = make_inputs(work)
        mix, binary = args.mix or mix, args.bin or binary
    packed = {}
    for name, path in (("mix", mix), ("bin", binary)):
        packed[name] = os.path.join(work, name + ".pak")
        run_once([tool, "-c"], path, packed[name])
        for peer in peers + ["gzip"]:
            run_once([peer, "-c"], path, packed[name] + "." + peer)
    level = {"gzip": "-6", "zstd": "-3", "xz": "-6"}
    header = "%-36s %15s %19s" % ("", "vantrel", "gzip")
    header += "".join(" %15s" % p for p in peers)
    lines = [header]

    def row(label, ours, inputs, unpack):
        """One line: `ours` and the peers on each (name, path) of `inputs`."""
        programs = {"vantrel": ours}
        for p in ["gzip"] + peers:
            programs[p] = [p, "-d", "-c"] if unpack else [p, level[p], "-c"]
        cells = []
        for name, path in inputs:
            # Unpacking, each program reads its own packed file of the input.
            times = {prog: [] for prog in programs}
            names = list(programs)
            for turn in range(args.runs):
                for prog in names[turn % len(names):] + names[:turn % len(names)]:
                    source = path
                    if unpack:
                        source = packed[name] + ("" if prog == "vantrel" else "." + prog)
                    times[prog].append(run_once(programs[prog], source, os.path.join(work, "out")))
            size = os.path.getsize(path)
            cells.append(("%.2f x" % ratio_to(times, "vantrel", "gzip"),
                          "%.0f MB/s" % (size / statistics.median(times["gzip"]) / 1e6),
                          ["%.2f x" % ratio_to(times, p, "gzip") for p in peers],
                          "%.0f MB/s" % (size / statistics.median(times["vantrel"]) / 1e6)))
        line = "%-36s %15s %19s" % (label, " / ".join(c[0] for c in cells),
                                 " / ".join(c[1] for c in cells))
        for i, _ in enumerate(peers):
            line += " %15s" % " / ".join(c[2][i] for c in cells)
        lines.append(line + "   (vantrel " + " / ".join(c[3] for c in cells) + ")")
        print(lines[-1], file=sys.stderr)

    row("pack, default threads, mix", [tool, "-c"], [("mix", mix)], False)
    row("pack, one thread (-T1), mix / bin", [tool, "-c", "-T1"],
        [("mix", mix), ("bin", binary)], False)
    row("unpack, mix / bin", [tool, "-d", "-c"], [("mix", mix), ("bin", binary)], True)
    return lines + finish(args, tool, work, mix, library, [p + " " + level[p] for p in peers])


def finish(args, tool, work, mix, library, peers):
    lines = []
    if args.small_files > 0:
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "small-files.sh")
        env = dict(os.environ, TMPDIR=work)
        out = subprocess.run(["sh", script, tool, "20000", str(args.small_files)], env=env,
                             stdout=subprocess.PIPE, check=True, text=True).stdout
        ratio = [l for l in out.splitlines() if l.startswith("ratio:")][0]
        # "ratio: A x gzip's time (median of the turns: B x; CPU C x)"
        turns = ratio.split("median of the turns: ")[1].split(" x")[0]
        lines.append("%-36s %15s" % ("20,000 small files, -r -T1", turns + " x gzip's time"))

    empty = os.path.join(work, "empty")
    open(empty, "wb").close()
    # Both programs copied alike into one folder off tmpfs: how a start goes
    # depends on how the file lies in the page cache. The same tool written
    # 4 KiB at a time (as the linker and `cmake --install` write it) started
    # in 0.80 ms, and copied in one piece in 0.63 ms: the kernel maps each of
    # the few hundred code pages a start touches one by one where the cache
    # holds them as small pieces. gzip's own file is too small to notice.
    place = tempfile.mkdtemp(prefix="whole-tool-start.")
    try:
        programs = {}
        for name, path in (("vantrel", tool), ("gzip", shutil.which("gzip"))):
            programs[name] = [shutil.copy(path, os.path.join(place, name)), "-c"]
        starts = race(programs, empty, work, args.starts)
    finally:
        shutil.rmtree(place)
    lines.append("%-36s %12.2f ms %16.2f ms" % (
        "process start, empty (median of %d)" % args.starts,
        statistics.median(starts["vantrel"]) * 1e3, statistics.median(starts["gzip"]) * 1e3))

    python = python_row(tool, mix)
    if python:
        lines.append(python)
    lines.append("ratios: speed against gzip -6 (packing) or gzip -d (unpacking), median of "
                 "%d turns; gzip: its MB/s; %s; %d cores" % (args.runs, ", ".join(peers),
                                                             os.cpu_count()))
    lines.append("small files: the ratio of times (lower is faster); start: wall ms per process")
    lines.append("bin: %s" % library)
    return lines


def python_row(tool, mix):
    """vantrel.pack against zlib.compress(data, 6) on 10 MiB of the mix, if built."""
    module = os.path.join(os.path.dirname(tool), "..", "python")
    code = r"""
import statistics, sys, time, zlib
sys.path.insert(0, sys.argv[1])
import vantrel
data = open(sys.argv[2], "rb").read(10 << 20)
ratios = []
for turn in range(5):
    t0 = time.perf_counter(); vantrel.pack(data); t1 = time.perf_counter()
    zlib.compress(data, 6); t2 = time.perf_counter()
    ratios.append((t2 - t1) / (t1 - t0))
print("%.2f" % statistics.median(ratios))
"""
    if not os.path.isdir(os.path.join(module, "vantrel")):
        return None
    done = subprocess.run([sys.executable, "-c", code, module, mix],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if done.returncode != 0:
        return None
    return "%-36s %15s" % ("Python pack, 10 MiB of mix", done.stdout.strip() + " x") + \
        "  (against zlib.compress(data, 6))"


if __name__ == "__main__":
    main()
