"""vantrel.open and PakFile as a gzip user expects them; the names and errors
of the standard library's compression modules."""
import errno
import gc
import io
import os
import pathlib
import pickle
import subprocess
import sys
import threading

import pytest

import vantrel
from conftest import mixed_data

DATA = mixed_data(300_007)
PACKED = vantrel.pack(DATA)
TEXT = "first line\nsecond, with é\r\nthird\n" * 5000


class Unseekable(io.RawIOBase):
    """A pipe-like binary file: reads or writes, never seeks."""

    def __init__(self, data=b""):
        self._data, self._at, self.written = data, 0, bytearray()

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, buffer):
        chunk = self._data[self._at:self._at + len(buffer)]
        self._at += len(chunk)
        buffer[:len(chunk)] = chunk
        return len(chunk)

    def write(self, b):
        self.written += b
        return len(b)


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
@pytest.mark.parametrize("mode", ["wb", "w", "xb", "x"])
def test_binary_modes_on_paths(tmp_path, as_path, mode):
    path = as_path(tmp_path / "x.pak")
    with vantrel.open(path, mode, check=True) as f:
        assert (f.name, f.mode) == (os.fspath(path), mode[0] + "b")
        assert f.writable() and not f.readable()
        assert f.fileno() >= 0
        assert f.write(DATA[:1000]) == 1000
        f.write(memoryview(DATA)[1000:])
        assert f.tell() == len(DATA)
    assert (tmp_path / "x.pak").read_bytes() == vantrel.pack(DATA, check=True)
    for read_mode in ("rb", "r"):
        with vantrel.open(path, read_mode) as f:
            assert (f.name, f.mode) == (os.fspath(path), "rb")
            assert f.readable() and not f.writable()
            assert f.read() == DATA
    with pytest.raises(FileExistsError):
        vantrel.open(path, "xb")


@pytest.mark.parametrize("newline", [None, "", "\n", "\r\n"])
def test_text_modes(tmp_path, newline):
    path = tmp_path / "x.txt.pak"
    with vantrel.open(path, "wt", encoding="utf-8", newline=newline) as f:
        assert f.mode == "wt"
        f.write(TEXT)
    written = vantrel.unpack(path.read_bytes())
    expected = TEXT if newline in (None, "", "\n") else TEXT.replace("\n", "\r\n")
    if newline is None and os.linesep != "\n":
        expected = TEXT.replace("\n", os.linesep)
    assert written == expected.encode("utf-8")
    with vantrel.open(path, "rt", encoding="utf-8", newline=newline) as f:
        assert f.read() == io.TextIOWrapper(io.BytesIO(written), "utf-8", newline=newline).read()
    with vantrel.open(path, "rt", encoding="ascii", errors="replace") as f:
        assert "\ufffd" in f.readline() + f.readline()


def test_file_objects_are_read_and_written_and_left_open():
    source = io.BytesIO(b"before" + PACKED)
    source.seek(6)
    with vantrel.open(source) as f:
        assert f.read(10) == DATA[:10]
        assert f.seek(-10, io.SEEK_END) == len(DATA) - 10  # the header knows the size
        assert f.read() == DATA[-10:]
        assert f.seek(5) == 5 and f.read(5) == DATA[5:10]  # back: started again after "before"
    assert not source.closed
    pipe = Unseekable()
    with vantrel.open(pipe, "wb", threads=2) as f:
        f.write(DATA)
    assert bytes(pipe.written) == PACKED and not pipe.closed
    with vantrel.open(Unseekable(PACKED)) as f:
        assert not f.seekable() and f.read(7) == DATA[:7]
        assert f.seek(100) == 100 and f.read(3) == DATA[100:103]
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        with pytest.raises(io.UnsupportedOperation):
            f.fileno()


def test_reading_as_a_file_does():
    with vantrel.open(io.BytesIO(vantrel.pack(TEXT.encode()))) as f:
        assert f.peek(1).startswith(b"f") and f.tell() == 0
        assert next(f) == b"first line\n"
        room = bytearray(6)
        assert f.readinto(room) == 6 and room == b"second"
        assert f.read1(3) and f.tell() > 17
        rest = list(f)
        assert rest[-1] == b"third\n" and len(rest) == 3 * 5000 - 1
        assert f.read() == b"" and f.peek(1) == b""
    with pytest.raises(ValueError):
        f.read()
    with vantrel.open(io.BytesIO(vantrel.pack(b""))) as f:
        assert f.read() == b"" and f.tell() == 0


@pytest.mark.parametrize("text", [False, True], ids=["binary", "text"])
def test_a_with_block_that_raises_writes_nothing(tmp_path, text):
    path = tmp_path / "x.pak"
    with pytest.raises(KeyError):
        with vantrel.open(path, "wt" if text else "wb") as f:
            f.write("abc" if text else b"abc")
            raise KeyError("stop")
    assert path.read_bytes() == b""
    target = io.BytesIO(b"kept")
    target.seek(4)
    with pytest.raises(KeyError):
        with vantrel.open(target, "wb") as f:
            f.write(DATA)
            raise KeyError("stop")
    assert target.getvalue() == b"kept"


def test_a_failed_pack_cuts_the_target_back():
    target = io.BytesIO(b"kept")
    target.seek(4)
    f = vantrel.open(target, "wb")
    f.write(DATA)
    f._writer._options["progress"] = lambda done, total: False
    with pytest.raises(vantrel.CanceledError):
        f.close()
    assert target.getvalue() == b"kept" and f.closed


@pytest.mark.parametrize("mode, arguments, error, says", [
    ("ab", {}, ValueError, "one stream"),
    ("a", {}, ValueError, "one stream"),
    ("r+b", {}, ValueError, "one stream"),
    ("rbt", {}, ValueError, "text and binary"),
    ("zb", {}, ValueError, "invalid mode"),
    ("rb", {"encoding": "utf-8"}, ValueError, "text modes"),
    ("wb", {"threads": -1}, ValueError, "threads"),
], ids=["ab", "a", "update", "text-and-binary", "unknown", "encoding-in-binary", "threads"])
def test_open_refuses(tmp_path, mode, arguments, error, says):
    with pytest.raises(error, match=says):
        vantrel.open(tmp_path / "x.pak", mode, **arguments)
    assert not (tmp_path / "x.pak").exists()


def test_misuse_of_an_open_file(tmp_path):
    with vantrel.open(tmp_path / "x.pak", "wb") as f:
        f.write(b"abc")
        with pytest.raises(io.UnsupportedOperation):
            f.read()
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        assert f.seek(0, io.SEEK_CUR) == 3
    with vantrel.open(tmp_path / "x.pak") as f:
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"x")
        with pytest.raises(ValueError):
            f.seek(-1)
    with pytest.raises(TypeError):
        vantrel.open(42)
    with pytest.raises(FileNotFoundError):
        vantrel.open(tmp_path / "missing.pak")


def test_compress_and_decompress_are_pack_and_unpack():
    assert vantrel.compress is vantrel.pack and vantrel.decompress is vantrel.unpack
    assert vantrel.decompress(vantrel.compress(DATA, threads=3)) == DATA


# File errors are OSError with errno and filename, and the built-in class for
# their errno; data errors are not.
@pytest.mark.parametrize("status, number, builtin", [
    (vantrel.Status.SOURCE_UNREADABLE, errno.ENOENT, FileNotFoundError),
    (vantrel.Status.SOURCE_UNREADABLE, errno.EISDIR, IsADirectoryError),
    (vantrel.Status.DEST_UNWRITABLE, errno.EEXIST, FileExistsError),
    (vantrel.Status.DEST_UNWRITABLE, errno.EACCES, PermissionError),
    (vantrel.Status.DEST_UNWRITABLE, errno.ENOSPC, None),
    (vantrel.Status.SAME_FILE, None, None),
])
def test_file_errors_are_os_errors(status, number, builtin):
    e = vantrel._types._error(status, "some.pak", number, number and os.strerror(number))
    cls = vantrel._types._ERRORS[status]
    assert isinstance(e, cls) and isinstance(e, OSError) and isinstance(e, vantrel.Error)
    assert (e.errno, e.filename, e.path, e.status) == (number, "some.pak", "some.pak", status)
    assert builtin is None or isinstance(e, builtin)
    assert str(e).startswith(f"some.pak: {status.description}")
    again = pickle.loads(pickle.dumps(e))
    assert (type(again), str(again), again.errno) == (type(e), str(e), e.errno)


def test_real_file_errors_are_caught_as_open_s(tmp_path):
    source, dest = tmp_path / "x", tmp_path / "x.pak"
    source.write_bytes(b"abc")
    dest.write_bytes(b"old")
    with pytest.raises(FileNotFoundError) as caught:
        vantrel.pack_file(tmp_path / "missing", dest)
    assert caught.value.filename == str(tmp_path / "missing")
    assert caught.value.errno == errno.ENOENT
    with pytest.raises(FileExistsError):
        vantrel.pack_file(source, dest, replace=False)
    with pytest.raises(FileNotFoundError):
        vantrel.test_file(tmp_path / "missing")
    if os.geteuid() != 0:  # root may write anywhere
        os.chmod(tmp_path, 0o500)
        try:
            with pytest.raises(PermissionError):
                vantrel.pack_file(source, tmp_path / "new.pak")
        finally:
            os.chmod(tmp_path, 0o700)
    dest.write_bytes(b"not packed")
    with pytest.raises(vantrel.NotPackedError) as caught:
        vantrel.unpack_file(dest, tmp_path / "out")
    assert not isinstance(caught.value, OSError)


@pytest.mark.parametrize("call", [
    lambda: vantrel.pack(b"x", threads=-1),
    lambda: vantrel.pack_file("a", "b", threads=-1),
    lambda: vantrel.pack_stream(io.BytesIO(), io.BytesIO(), 0, threads=2**40),
    lambda: vantrel.unpack(PACKED, max_size=-1),
    lambda: vantrel.Packer(-1),
    lambda: vantrel.Packer(threads=-1),
], ids=["pack-threads", "file-threads", "stream-threads", "max-size", "packer-size",
        "packer-threads"])
def test_bad_arguments_are_value_errors(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("call", [
    lambda: vantrel.pack(b"x", threads="2"),
    lambda: vantrel.pack(b"x", threads=1.5),
], ids=["str", "float"])
def test_arguments_of_another_type_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("tail", [b"", b"junk", b"x" * 100_000], ids=["none", "junk", "long"])
@pytest.mark.parametrize("check", [False, True])
def test_unpacker_as_lzma_decompressor(tail, check):
    packed = vantrel.pack(DATA, check=check) + tail
    u = vantrel.Unpacker()
    assert (u.eof, u.needs_input, u.unused_data) == (False, True, b"")
    out = bytearray(u.decompress(packed[:1000], max_length=10))
    assert len(out) <= 10
    for i in range(1000, len(packed), 50_000):
        out += u.decompress(packed[i:i + 50_000], max_length=100_000)
    while not u.needs_input and not u.eof:
        out += u.decompress(b"", max_length=100_000)
    # With enough after it the stream is seen to end before finish().
    assert u.eof or len(tail) < 1000
    assert u.needs_input != u.eof
    out += u.finish()
    assert bytes(out) == DATA and u.eof and not u.needs_input
    assert u.unused_data == tail and u.result.checked == check


def test_unpacker_eof_is_false_after_a_failure():
    u = vantrel.Unpacker()
    u.unpack(PACKED[:-1000])
    with pytest.raises(vantrel.DataTruncatedError):
        u.finish()
    assert not u.eof and u.unused_data == b""


@pytest.mark.parametrize("data, options", [
    (b"", {}),
    (DATA, {}),
    (DATA, {"check": True}),
    (DATA, {"threads": 3}),
    (DATA, {"best": True}),
], ids=["empty", "mixed", "check", "threads", "best"])
def test_packer_of_unknown_size_spools(data, options):
    p = vantrel.Packer(**options)
    assert p.compress(data[:1000]) == b"" and p.pack(data[1000:]) == b""
    assert p.result.bytes_read == len(data)
    packed = p.flush()
    assert packed == vantrel.pack(data, **options)
    assert p.result == vantrel.Result(len(data), len(packed), 0)
    with pytest.raises(ValueError):
        p.pack(b"more")
    with pytest.raises(ValueError):
        p.finish()



def unpacking_threads():
    return [t for t in threading.enumerate() if t.name == "vantrel unpacking"]


class Failing(io.RawIOBase):
    """A source whose reads fail after `good` bytes."""

    def __init__(self, data, good):
        self._data, self._good, self._at = data, good, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        if self._at >= self._good:
            raise OSError(errno.EIO, "the disk is gone")
        chunk = self._data[self._at:min(self._at + len(buffer), self._good)]
        self._at += len(chunk)
        buffer[:len(chunk)] = chunk
        return len(chunk)


# Reading unpacks on a thread of its own: it ends with the reader however the
# reader ends, and what it raised reaches the reader.
@pytest.mark.parametrize("end", ["close", "drop", "seek-back", "read-to-end"])
def test_the_unpacking_thread_ends_with_the_reader(end):
    big = vantrel.pack(DATA * 4)
    f = vantrel.open(io.BytesIO(big))
    assert f.read(10) == DATA[:10] and len(unpacking_threads()) == 1
    if end == "close":
        f.close()
    elif end == "drop":
        del f
        gc.collect()
    elif end == "seek-back":
        f.seek(3)
        assert f.read(7) == DATA[3:10]
        f.close()
    else:
        assert len(f.read()) == len(DATA) * 4 - 10
    assert unpacking_threads() == []


def test_errors_of_the_unpacking_thread_reach_the_reader():
    with vantrel.open(Failing(PACKED, len(PACKED) // 2)) as f:
        with pytest.raises(OSError, match="the disk is gone"):
            f.read()
        with pytest.raises(OSError, match="the disk is gone"):
            f.read(1)
    with vantrel.open(io.BytesIO(PACKED[:len(PACKED) // 2])) as f:
        got = f.read(1000)
        with pytest.raises(vantrel.DataTruncatedError):
            f.read()
        assert got == DATA[:1000]
    assert unpacking_threads() == []


def test_a_process_that_ends_while_reading_ends_cleanly(tmp_path):
    path = tmp_path / "x.pak"
    path.write_bytes(vantrel.pack(DATA * 10))
    code = ("import sys, vantrel\n"
            "f = vantrel.open(sys.argv[1])\n"
            "assert len(f.read(100)) == 100\n"
            "kept = [f]\n")
    done = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True,
                          timeout=60, env=dict(os.environ, PYTHONPATH=os.path.dirname(
                              os.path.dirname(vantrel.__file__))))
    assert (done.returncode, done.stderr) == (0, b"")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_a_forked_child_reads_on_where_its_parent_was():
    big = DATA * 4
    with vantrel.open(io.BytesIO(vantrel.pack(big))) as f:
        assert f.read(70_000) == big[:70_000]
        child = os.fork()
        if child == 0:  # the child: its own copy of the reader, without the thread
            ok = f.read() == big[70_000:] and unpacking_threads() == []
            os._exit(0 if ok else 1)
        assert f.read() == big[70_000:]
        _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
