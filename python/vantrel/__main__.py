"""python3 -m vantrel: packs, unpacks and tests files as python3 -m gzip does.

    python3 -m vantrel notes.txt          creates notes.txt.pak
    python3 -m vantrel -d notes.txt.pak   creates notes.txt
    python3 -m vantrel -t notes.txt.pak   unpacks to nowhere: damaged or not
    ... | python3 -m vantrel | ...        standard input to standard output

Inputs are kept and outputs replaced, as python3 -m gzip does; an output
appears only once complete. Exit status 1 on an error.
"""
import argparse
import shutil
import sys

from . import (Error, PakFile, pack_file, unpack_file, test_file, unpack_stream,
               __version__)

SUFFIX = ".pak"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m vantrel",
        description="Packs each FILE into FILE.pak, or with -d unpacks each FILE.pak into "
                    "FILE. With no FILE, or FILE -, standard input to standard output.")
    what = parser.add_mutually_exclusive_group()
    what.add_argument("-d", "--decompress", action="store_true", help="unpack")
    what.add_argument("-t", "--test", action="store_true", help="test packed files")
    speed = parser.add_mutually_exclusive_group()
    speed.add_argument("--best", action="store_true", help="pack smaller, more slowly")
    speed.add_argument("--fast", action="store_true", help="the standard encoder (the default)")
    parser.add_argument("--check", action="store_true",
                        help="append a check value (CRC-32) that -d and -t verify")
    parser.add_argument("-T", "--threads", type=int, default=0, metavar="N",
                        help="threads finding matches while packing; 0 (the default): one per "
                             "core, up to 8")
    parser.add_argument("-V", "--version", action="version", version=f"vantrel {__version__}")
    parser.add_argument("files", nargs="*", metavar="FILE")
    args = parser.parse_args(argv)
    if args.threads < 0:
        parser.error("--threads must be 0 or more")

    failed = False
    for name in args.files or ["-"]:
        try:
            run(args, name)
        except (Error, OSError, _Refused) as e:  # OSError: standard input or output
            print(f"{parser.prog}: {e}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


def run(args, name: str) -> None:
    options = dict(threads=args.threads, best=args.best, check=args.check)
    if name == "-":
        source, dest = sys.stdin.buffer, sys.stdout.buffer
        if args.test:
            unpack_stream(source, _Nowhere())
        elif args.decompress:
            unpack_stream(source, dest)
        else:
            with PakFile(None, "wb", dest, **options) as packed:
                shutil.copyfileobj(source, packed, 1 << 20)
        dest.flush()
    elif args.test:
        test_file(name)
    elif args.decompress:
        if not name.endswith(SUFFIX) or name == SUFFIX:
            raise _Refused(f"{name}: the name does not end in {SUFFIX}")
        unpack_file(name, name[:-len(SUFFIX)])
    else:
        pack_file(name, name + SUFFIX, **options)


class _Refused(Exception):
    """A file left alone: -d on a name without the suffix has no output name."""


class _Nowhere:
    def write(self, data):
        return len(data)


if __name__ == "__main__":
    sys.exit(main())
