import io
import os
import signal
import threading

import pytest

import vantrel
from conftest import mixed_data

DATA = mixed_data(400_001)
PACKED = vantrel.pack(DATA)


class Reader(io.RawIOBase):
    """A source that logs its reads; `only_read` hides readinto."""

    def __init__(self, data, log, only_read=False):
        self._data, self._log, self._at = data, log, 0
        if only_read:
            self.readinto = None

    def readable(self):
        return True

    def read(self, n=-1):
        n = len(self._data) - self._at if n < 0 else n
        self._log.append(("read", n))
        chunk = self._data[self._at:self._at + n]
        self._at += len(chunk)
        return chunk

    def readinto(self, buffer):
        chunk = self.read(len(buffer))
        buffer[:len(chunk)] = chunk
        return len(chunk)


class Writer:
    """A sink that logs its writes and takes at most `most` bytes of each;
    returns None (all taken) when `most` is None."""

    def __init__(self, log, most=None):
        self.data, self._log, self._most = bytearray(), log, most

    def write(self, b):
        self._log.append(("write", len(b)))
        if self._most is None:
            self.data += b
            return None
        self.data += b[:self._most]
        return min(len(b), self._most)


@pytest.mark.parametrize("only_read, most", [(False, 1000), (True, None), (False, None)],
                         ids=["readinto-partial-writes", "read-only", "write-returns-none"])
def test_round_trip_through_file_objects(only_read, most):
    log = []
    packed = Writer(log, most)
    r = vantrel.pack_stream(Reader(DATA, log, only_read), packed, len(DATA))
    assert bytes(packed.data) == PACKED
    assert r == vantrel.Result(len(DATA), len(PACKED), 0)
    restored = Writer(log, most)
    r = vantrel.unpack_stream(Reader(PACKED + b"tail", log, only_read), restored)
    assert bytes(restored.data) == DATA
    assert r == vantrel.Result(len(PACKED) + 4, len(DATA), 4)


class Keeper:
    """A sink that keeps the objects it is given, uncopied."""

    def __init__(self):
        self.kept = []

    def write(self, b):
        self.kept.append(b)
        return len(b)


class Scribbler(io.RawIOBase):
    """A source that writes over the buffer of its previous readinto."""

    def __init__(self, data):
        self._data, self._at, self._last = data, 0, None

    def readable(self):
        return True

    def readinto(self, buffer):
        if self._last is not None:
            self._last[:] = b"\xaa" * len(self._last)
        chunk = self._data[self._at:self._at + len(buffer)]
        self._at += len(chunk)
        buffer[:len(chunk)] = chunk
        self._last = buffer
        return len(chunk)


def test_buffers_given_to_python_code_are_its_own():
    # Code that keeps or reuses what it was given must not see the coder's
    # memory, which is overwritten with the next block.
    packed = Keeper()
    vantrel.pack_stream(Scribbler(DATA), packed, len(DATA))
    assert b"".join(bytes(b) for b in packed.kept) == PACKED
    restored = Keeper()
    vantrel.unpack_stream(Scribbler(PACKED), restored)
    assert b"".join(bytes(b) for b in restored.kept) == DATA


@pytest.mark.parametrize("call, data", [(vantrel.pack_stream, DATA), (vantrel.unpack_stream, PACKED)],
                         ids=["pack", "unpack"])
def test_works_a_block_at_a_time(call, data):
    # Small reads, and output long before the input ends: memory stays small.
    log = []
    call(Reader(data, log), Writer(log), *([len(data)] if call is vantrel.pack_stream else []))
    reads = [i for i, (kind, _) in enumerate(log) if kind == "read"]
    first_write = next(i for i, (kind, _) in enumerate(log) if kind == "write")
    assert max(n for kind, n in log) <= 65536
    assert first_write < reads[len(reads) // 2]


def test_real_files_and_their_size(tmp_path):
    source, packed = tmp_path / "data", tmp_path / "data.pak"
    source.write_bytes(DATA)
    with open(source, "rb") as f, open(packed, "wb") as g:
        f.read(1)  # the rest of a seekable source is packed
        vantrel.pack_stream(f, g)
    assert packed.read_bytes() == vantrel.pack(DATA[1:])
    with open(packed, "rb", buffering=0) as f:
        out = io.BytesIO()
        vantrel.unpack_stream(f, out)
    assert out.getvalue() == DATA[1:]


class Boom(Exception):
    pass


def boom(*_):
    raise Boom


def test_what_python_raises_passes_out():
    with pytest.raises(Boom):
        vantrel.pack_stream(io.BytesIO(DATA), type("W", (), {"write": boom})(), len(DATA))
    with pytest.raises(Boom):
        vantrel.unpack_stream(type("R", (), {"read": boom})(), io.BytesIO())
    with pytest.raises(Boom):
        vantrel.unpack_stream(io.BytesIO(PACKED), io.BytesIO(), progress=boom)
    with pytest.raises(vantrel.CanceledError):
        vantrel.pack_stream(io.BytesIO(DATA), io.BytesIO(), progress=lambda d, t: d < 100_000)


class Endless:
    """A pipe that gives a packed file, then b"y" for as long as it is read
    (up to a limit, so that a run that ignores its cancel still ends). Its
    reads are the io module's C code: no Python code runs in them."""

    LIMIT = 1 << 30

    def __init__(self, packed):
        read, write = os.pipe()
        self.file = os.fdopen(read, "rb")
        self.given = 0
        self._writer = threading.Thread(target=self._feed, args=(packed, write), daemon=True)
        self._writer.start()

    def _feed(self, packed, fd):
        filler = b"y" * 65536
        try:
            os.write(fd, packed)
            while self.given < self.LIMIT:
                self.given += os.write(fd, filler)
        except BrokenPipeError:
            pass
        finally:
            os.close(fd)

    def close(self):
        self.file.close()
        self._writer.join()


class Stop(Exception):
    pass


def raise_stop(*_):
    raise Stop


def interrupted_soon(source, dest):
    old = signal.signal(signal.SIGALRM, raise_stop)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        vantrel.unpack_stream(source, dest)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


# What follows the stream is read with the same cancel and signal checks as
# the stream itself: a source that never ends is stopped by them.
@pytest.mark.parametrize("run, error", [
    (lambda source, dest: vantrel.unpack_stream(
        source, dest, progress=lambda done, total: done < len(PACKED) + (1 << 20)),
     vantrel.CanceledError),
    (interrupted_soon, Stop),
], ids=["progress-false", "signal"])
def test_endless_bytes_after_the_stream_stop(run, error):
    source, dest = Endless(PACKED), io.BytesIO()
    try:
        with pytest.raises(error):
            run(source.file, dest)
    finally:
        source.close()
    assert dest.getvalue() == DATA
    assert source.given < Endless.LIMIT


def test_errors(tmp_path):
    named = tmp_path / "named.pak"
    named.write_bytes(PACKED[:len(PACKED) // 2])
    not_packed = tmp_path / "text"
    not_packed.write_bytes(b"\xff\xff\xff\x00 claims more than 48 bytes a byte")
    cases = [
        # call, error, the path it names, text in the message
        (lambda: vantrel.pack_stream(io.BytesIO(b"abc"), io.BytesIO(), 5),
         vantrel.SourceUnreadableError, None, "shrank"),
        (lambda: vantrel.pack_stream(io.BytesIO(b"abcdef"), io.BytesIO(), 5),
         vantrel.SourceUnreadableError, None, "more than"),
        (lambda: vantrel.pack_stream(io.BytesIO(), io.BytesIO(), vantrel.MAX_UNPACKED_SIZE),
         vantrel.SourceTooLargeError, None, "4 GiB"),
        (lambda: vantrel.unpack_stream(io.BytesIO(b"\x01\x00"), io.BytesIO()),
         vantrel.NotPackedError, None, "not a packed file"),
        (lambda: vantrel.unpack_stream(open(named, "rb"), io.BytesIO()),
         vantrel.DataTruncatedError, str(named), "truncated"),
        # a regular file's size is known: its header is checked against it
        (lambda: vantrel.unpack_stream(open(not_packed, "rb"), io.BytesIO()),
         vantrel.NotPackedError, str(not_packed), "not a packed file"),
    ]
    for call, error, path, text in cases:
        with pytest.raises(error) as caught:
            call()
        assert caught.value.path == path and text in str(caught.value)


@pytest.mark.parametrize("call, error", [
    (lambda: vantrel.pack_stream(io.BytesIO(DATA), io.StringIO(), len(DATA)), TypeError),
    (lambda: vantrel.unpack_stream(io.StringIO("text"), io.BytesIO()), TypeError),
    (lambda: vantrel.unpack_stream(type("R", (), {"read": lambda s, n: b"x" * (n + 1)})(),
                                   io.BytesIO()), ValueError),
    (lambda: vantrel.pack_stream(io.BytesIO(DATA), type("W", (), {"write": lambda s, b: "all"})(),
                                 len(DATA)), TypeError),
    (lambda: vantrel.pack_stream(Reader(DATA, [], True), io.BytesIO()), ValueError),
    (lambda: vantrel.pack_stream(io.BytesIO(), io.BytesIO(), -1), ValueError),
], ids=["text-sink", "text-source", "read-too-much", "write-says-text", "no-size-no-seek",
     "negative-size"])
def test_refuses_what_is_not_a_binary_file(call, error):
    with pytest.raises(error):
        call()
