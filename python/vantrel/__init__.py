"""Packs and unpacks data and files in the .pak format, with the names of
the standard library's gzip, bz2 and lzma modules.

    import vantrel
    packed = vantrel.compress(b"hello")      # b"\\x05\\x00\\x00\\x00..."
    assert vantrel.decompress(packed) == b"hello"
    with vantrel.open("notes.txt.pak", "wt", encoding="utf-8") as f:
        f.write("a line\\n")
    vantrel.pack_file("notes.txt", "notes.pak")

Failures raise a subclass of vantrel.Error that carries the status and the
file concerned; those about files are OSError too (FileNotFoundError and so
on). Coding releases the GIL. `python3 -m vantrel` packs and unpacks files.
"""

import atexit
import builtins
import io
import os
import queue
import stat
import tempfile
import threading
import weakref
from typing import Callable, Optional, Union

from . import _vantrel
from ._types import *  # noqa: F401,F403
from ._types import Result, __all__ as _types_all

__all__ = _types_all + [
    "pack", "unpack", "compress", "decompress", "unpacked_size", "pack_stream", "unpack_stream",
    "Packer", "Unpacker", "PakFile", "open", "pack_file", "unpack_file", "test_file",
    "HEADER_SIZE", "MAX_UNPACKED_SIZE", "__version__",
]

__version__ = _vantrel.version()
HEADER_SIZE = _vantrel.HEADER_SIZE  # the packed file's header: the unpacked size, 4 bytes LE
MAX_UNPACKED_SIZE = _vantrel.MAX_UNPACKED_SIZE  # data must be smaller than this (4 GiB)

Path = Union[str, bytes, "os.PathLike"]
# progress(done, total): bytes of the source read so far, of total (0 when
# unknown). Returning False cancels (CanceledError); an exception it raises
# ends the call and passes out of it.
Progress = Optional[Callable[[int, int], Optional[bool]]]
# threads: how many threads find matches while packing, beside the calling
# thread that codes; 0 is one per core (up to 8), for data of 16 KiB and more:
# smaller data, where threads cost more than they save, is packed on the
# calling thread. pack(), compress() and pack_file() take 0 by default;
# the calls that read a stream or take pieces, 1. The bytes are the same for
# every count, and callables and file objects are only called on the thread
# that made the call.
# best: the slower encoder that packs smaller (a few per cent); its bytes
# differ from the standard encoder's, and it runs on the calling thread.
# check: append a check value (a 16-byte trailer with the data's CRC-32) after
# the stream, which the format itself lacks; other decoders ignore it, and
# unpacking verifies it whenever it is there (CheckMismatchError).


# The largest count a keyword takes: what the library's unsigned int holds.
_MOST = 2**32 - 1


def _count(name: str, value, most: int = _MOST) -> int:
    """`value` as a count: TypeError for a non-integer, ValueError out of range."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= most:
        raise ValueError(f"{name} must be from 0 to {most}, not {value}")
    return value


def pack(data, *, progress: Progress = None, threads: int = 0, best: bool = False,
         check: bool = False) -> bytes:
    """A whole packed file (header and stream) for a bytes-like object.
    By default on one thread per core (up to 8) from 16 KiB on, on the
    calling thread below; the bytes are those of threads=1. compress() is
    the same call."""
    return _vantrel.pack(data, progress=progress, threads=_count("threads", threads), best=best,
                         check=check)


def unpack(packed, *, max_size: Optional[int] = None) -> bytes:
    """The data of a whole packed file. NotPackedError or DataTruncatedError
    when it is not one or is damaged; bytes after the stream are ignored.
    The data is unpacked straight into the bytes returned. With max_size, a
    header that announces more raises SizeLimitExceededError before any of
    that memory is taken: for data from others, whose first 4 bytes alone may
    ask for nearly 4 GiB. decompress() is the same call."""
    if max_size is not None:
        _count("max_size", max_size, 2**64 - 1)
    return _vantrel.unpack(packed, max_size=max_size)


compress = pack
decompress = unpack


def unpacked_size(packed) -> Optional[int]:
    """The size a packed file's first bytes announce; None for fewer than 4."""
    return _vantrel.unpacked_size(packed)


def pack_stream(source, dest, size: Optional[int] = None, *,
                progress: Progress = None, threads: int = 1, best: bool = False,
                check: bool = False) -> Result:
    """Packs `size` bytes read from the binary file object `source` into a whole
    packed file written to `dest`, a block at a time: memory stays small
    whatever the size. The header comes first, so the size must be known:
    without `size`, `source` must be seekable, and the rest of it is packed.
    A source that ends sooner or holds more raises SourceUnreadableError;
    what was written by then stays written. Neither object is closed."""
    _count("threads", threads)
    if size is None:
        if not source.seekable():
            raise ValueError("pack_stream needs the size of a source that cannot seek")
        here = source.tell()
        size = source.seek(0, os.SEEK_END) - here
        source.seek(here)
    _count("size", size, 2**64 - 1)
    return _vantrel.pack_stream(source, dest, size, progress=progress, threads=threads, best=best,
                                check=check)


def unpack_stream(source, dest, *, progress: Progress = None) -> Result:
    """Unpacks a whole packed file read from the binary file object `source`
    onto `dest`, a block at a time, then reads `source` to its end to count
    the bytes after the stream (Result.trailing_bytes), with progress calls,
    a cancel and Ctrl-C looked at as during the unpacking. Errors as unpack
    (a header that claims more than the data can hold is only found on a
    regular file, whose size is known); what was written before an error
    stays written."""
    return _vantrel.unpack_stream(source, dest, _left_in_file(source), progress=progress)


def _scratch():
    """A file for data held aside, nameless where the system allows
    (O_TMPFILE on Linux): nothing is left behind however the process ends."""
    return tempfile.TemporaryFile()


def _left_in_file(file) -> Optional[int]:
    """The bytes left in a regular file from its position; None for others."""
    try:
        info = os.fstat(file.fileno())
        return info.st_size - file.tell() if stat.S_ISREG(info.st_mode) else None
    except (AttributeError, OSError, ValueError):  # io.UnsupportedOperation is both
        return None


class Packer:
    """Packs bytes fed in pieces into a whole packed file, as
    lzma.LZMACompressor does (compress and flush are the same calls as pack
    and finish). The header comes first, so it needs the size:

        p = vantrel.Packer(len(data))
        for piece in pieces:
            out.write(p.pack(piece))      # packed bytes as they come
        out.write(p.finish())

    With `size`, no thread and memory bounded, the standard encoder on the
    calling thread; ValueError for more bytes than `size` or, at finish,
    fewer. Without it, the bytes are held aside in a nameless scratch file
    until finish(), which returns the whole packed file (and takes threads
    and best as pack() does). Either way the bytes equal pack()'s."""

    def __init__(self, size: Optional[int] = None, *, progress: Progress = None,
                 check: bool = False, threads: int = 1, best: bool = False):
        self._spool = None
        _count("threads", threads)
        if size is None:
            if progress is not None and not callable(progress):
                raise TypeError("progress must be callable or None")
            self._spool, self._spooled = _scratch(), 0
            self._options = dict(progress=progress, check=check, threads=threads, best=best)
            self._result = Result(0, 0, 0)
            return
        self._packer = _vantrel.Packer(_count("size", size, 2**64 - 1), progress=progress,
                                       check=check)

    def pack(self, data) -> bytes:
        """Feeds bytes to pack; returns the packed bytes ready so far (none
        while spooling)."""
        if self._spool is not None:
            if self._spool.closed:
                raise ValueError("the packed file was finished")
            view = memoryview(data)
            self._spooled += view.nbytes
            if self._spooled >= MAX_UNPACKED_SIZE:
                raise SourceTooLargeError()
            self._spool.write(view)
            self._result = Result(self._spooled, 0, 0)
            return b""
        if self._packer.finished and len(memoryview(data)):
            raise ValueError("more bytes than the size given")
        return self._packer.update(data)

    def finish(self) -> bytes:
        """The rest of the packed file, once all `size` bytes were fed."""
        if self._spool is not None:
            if self._spool.closed:
                raise ValueError("the packed file was finished")
            with self._spool:
                self._spool.seek(0)
                out = io.BytesIO()
                self._result = pack_stream(self._spool, out, self._spooled, **self._options)
            return out.getvalue()
        out = b"" if self._packer.finished else self._packer.update(b"")
        if not self._packer.finished:
            raise ValueError(f"fewer bytes than the size given: {self._packer.result.bytes_read}")
        return out

    compress = pack
    flush = finish

    @property
    def result(self) -> Result:
        """The bytes taken and given so far."""
        return self._result if self._spool is not None else self._packer.result


class Unpacker:
    """Unpacks one whole packed file fed in pieces as they arrive, like zlib's
    decompressobj and lzma.LZMADecompressor (decompress is that call): no
    thread, and memory bounded whatever the file's size.

        u = vantrel.Unpacker()
        for piece in pieces:
            out.write(u.unpack(piece))    # what those bytes unpack to
        out.write(u.finish())             # the end: raises if the file is short

    Each call takes all of its bytes and returns what is unpacked so far (at
    most 48 bytes for each byte fed, and a 4096-byte block), or at most
    `max_length` bytes of it, keeping the rest for the next call
    (needs_input is False meanwhile). Failures raise the Error for their
    status, and again on later calls. Bytes after the stream count as
    trailing bytes (unused_data once finished), or are its check value,
    verified by finish. `progress(done, total)` sees the packed bytes taken
    (total 0)."""

    # Bytes fed kept back for unused_data: the stream ends less than a
    # coder's input block (4 KiB) before the data is complete.
    _KEEP = 64 * 1024

    def __init__(self, *, progress: Progress = None):
        self._unpacker = _vantrel.Unpacker(progress=progress)
        self._held = memoryview(b"")   # output beyond max_length
        self._recent = []              # the last bytes fed, for unused_data
        self._recent_size = 0
        self._complete = False
        self._failed = False
        self._unused = b""

    def _update(self, data, end: bool = False) -> bytes:
        try:
            return self._unpacker.update(data, end)
        except Error:
            self._failed = True
            raise

    def _remember(self, data) -> None:
        if not len(memoryview(data)):
            return
        self._recent.append(data if isinstance(data, bytes) else bytes(data))
        self._recent_size += len(self._recent[-1])
        if not self._complete:
            while self._recent_size - len(self._recent[0]) >= self._KEEP:
                self._recent_size -= len(self._recent.pop(0))

    def _give(self, out: bytes, max_length: int) -> bytes:
        if not self._complete:
            size = self._unpacker.unpacked_size
            result = self._unpacker.result
            self._complete = size is not None and result.bytes_written == size and (
                size > 0 or result.bytes_read > HEADER_SIZE)
        if self._held:
            out = bytes(self._held) + out
            self._held = memoryview(b"")
        if 0 <= max_length < len(out):
            self._held = memoryview(out)[max_length:]
            out = out[:max_length]
        return out

    def unpack(self, data, max_length: int = -1) -> bytes:
        """Feeds bytes of the packed file; returns the unpacked bytes they gave."""
        self._remember(data)
        return self._give(self._update(data), max_length)

    decompress = unpack

    def finish(self, data=b"") -> bytes:
        """Feeds the last bytes of the packed file (maybe none) and returns the
        rest of the unpacked data, held back output included. DataTruncatedError
        when the stream stops short, CheckMismatchError when a check value does
        not match. ValueError once the file was finished."""
        self._remember(data)
        out = self._give(self._update(data, True), -1)
        trailing = self._unpacker.result.trailing_bytes
        self._unused = b"".join(self._recent)[-trailing:] if trailing else b""
        self._recent, self._recent_size = [], 0
        return out

    @property
    def eof(self) -> bool:
        """The whole data the header announces is unpacked and nothing failed
        (its check value, if any, is verified by finish)."""
        return self._complete and not self._failed and not self._held

    @property
    def needs_input(self) -> bool:
        """More packed bytes are needed before more data can be given: False
        while output beyond a max_length is held, and at the end."""
        return not self._held and not self._complete

    @property
    def unused_data(self) -> bytes:
        """The bytes after the stream (and its check value), once finished."""
        return self._unused

    @property
    def unpacked_size(self) -> Optional[int]:
        """The size the header announces, once its 4 bytes have arrived."""
        return self._unpacker.unpacked_size

    @property
    def result(self) -> Result:
        """The bytes taken and given so far; trailing_bytes and checked are
        final once eof."""
        return self._unpacker.result


class _Stopped(Exception):
    """Ends an unpacking thread whose reader has stopped wanting its data."""


class _Pipe:
    """Unpacked blocks handed from an unpacking thread to its reader."""

    _END = object()
    _GATHER = 64 * 1024  # the library's 4 KiB blocks handed on together, fewer hand-overs

    def __init__(self):
        self.blocks = queue.Queue(maxsize=16)
        self.stop = False
        self._gathered, self._gathered_size = [], 0

    def _put(self, item) -> bool:
        while not self.stop:
            try:
                self.blocks.put(item, timeout=0.1)
                return True
            except queue.Full:
                pass
        return False

    def write(self, data) -> int:
        """unpack_stream's sink, on the unpacking thread."""
        self._gathered.append(data)
        self._gathered_size += len(data)
        if self._gathered_size >= self._GATHER and not self._hand_on():
            raise _Stopped()
        return len(data)

    def _hand_on(self) -> bool:
        block = b"".join(self._gathered)
        self._gathered, self._gathered_size = [], 0
        return self._put(block)

    def run(self, file) -> None:
        try:
            unpack_stream(file, self)
            if self._gathered:
                self._hand_on()
            self._put(self._END)
        except BaseException as e:  # handed to the reader, which raises it
            if self._gathered:  # what came before the damage, as the file calls give it
                self._hand_on()
            self._put(e)

    def close(self, thread: threading.Thread) -> None:
        self.stop = True
        while thread.is_alive():
            try:
                self.blocks.get(timeout=0.05)
            except queue.Empty:
                pass
        thread.join()


# Pipes whose thread runs, stopped before the interpreter ends: a daemon
# thread that Python stops itself could be in the middle of the library.
_running_pipes = weakref.WeakKeyDictionary()


@atexit.register
def _stop_unpacking_threads() -> None:
    for pipe, thread in list(_running_pipes.items()):
        pipe.close(thread)


# A child of fork() has none of its parent's threads: its readers start again.
_forks = [0]


def _forked() -> None:
    _forks[0] += 1
    _running_pipes.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forked)


class _UnpackingReader(io.RawIOBase):
    """The unpacked bytes of a packed file read from a binary file object.
    The stream call unpacks on a thread of its own, a block ahead of the
    reader (it codes as fast as decompress; fed piece by piece, the
    incremental unpacker is slower). Seeking forward reads on; backward
    starts again from the file's start."""

    def __init__(self, file):
        self._file = file
        try:
            self._start = file.tell() if file.seekable() else None
        except (AttributeError, OSError):
            self._start = None
        self._thread, self._fork = None, _forks[0]
        self._begin()

    def _begin(self):
        self._pipe = _Pipe()
        self._pending = memoryview(b"")
        self._position = 0
        self._ended = False
        self._error = None

    def _stop(self):
        if self._thread is not None and self._fork == _forks[0]:
            self._pipe.close(self._thread)
            _running_pipes.pop(self._pipe, None)
        self._thread = None

    def _after_fork(self) -> None:
        """The thread stayed in the parent: start again where this reader is."""
        if self._start is None:
            raise io.UnsupportedOperation(
                "a packed file that cannot seek was being read when the process forked")
        position, pending = self._position, len(self._pending)
        self._thread = None
        self._restart()
        self._skip(position - pending)

    def _restart(self):
        self._stop()
        self._file.seek(self._start)
        self._begin()

    def readable(self):
        return True

    def seekable(self):
        return self._start is not None

    def _fill(self) -> bool:
        """Takes the next block into _pending; False at the end of the data."""
        while not self._pending:
            if self._error is not None:
                raise self._error
            if self._ended:
                return False
            if self._thread is not None and self._fork != _forks[0]:
                self._after_fork()
                continue
            if self._thread is None:
                self._fork = _forks[0]
                self._thread = threading.Thread(target=self._pipe.run, args=(self._file,),
                                                name="vantrel unpacking", daemon=True)
                _running_pipes[self._pipe] = self._thread
                self._thread.start()
            item = self._pipe.blocks.get()
            if item is _Pipe._END or isinstance(item, BaseException):
                self._stop()
                self._ended = True
                if item is not _Pipe._END:
                    self._error = item
            else:
                self._pending = memoryview(item)
        return True

    def readinto(self, buffer):
        if not self._fill():
            return 0
        n = min(len(buffer), len(self._pending))
        buffer[:n] = self._pending[:n]
        self._pending = self._pending[n:]
        self._position += n
        return n

    def readall(self):
        parts = []
        while self._fill():
            parts.append(self._pending)
            self._position += len(self._pending)
            self._pending = memoryview(b"")
        return b"".join(parts)

    def tell(self):
        return self._position

    def _size(self) -> int:
        """The size the header announces: read from the file's start where it
        can seek; else the data is read to its end."""
        if self._start is None:
            while self._fill():
                self._position += len(self._pending)
                self._pending = memoryview(b"")
            return self._position
        position = self._position
        self._restart()
        header = self._file.read(HEADER_SIZE)
        size = unpacked_size(header)
        self._file.seek(self._start)
        if size is None:  # not packed: reading says so
            self._fill()
        self._skip(position)
        return size

    def _skip(self, offset: int) -> None:
        while self._position < offset and self._fill():
            n = min(offset - self._position, len(self._pending))
            self._pending = self._pending[n:]
            self._position += n

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._position
        elif whence == io.SEEK_END:
            size = self._size()
            offset += size
            if offset >= size > self._position:  # the end itself: nothing to unpack
                self._stop()
                self._begin()
                self._position, self._ended = size, True
                return size
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if offset < 0:
            raise ValueError("negative seek position")
        if offset < self._position:
            if self._start is None:
                raise io.UnsupportedOperation("cannot seek back in a file that cannot seek")
            self._restart()
        self._skip(offset)
        return self._position

    def close(self):
        self._stop()
        super().close()


class _PackingWriter(io.RawIOBase):
    """Data written, held in a nameless scratch file and packed onto `file`
    at close: the header needs the size first. `file` then holds a complete
    packed file, or (on a failure or abort) nothing from here."""

    def __init__(self, file, options):
        self._file, self._options = file, options
        self._spool, self._size = _scratch(), 0
        try:
            self._start = file.tell() if file.seekable() else None
        except (AttributeError, OSError):
            self._start = None

    def writable(self):
        return True

    def write(self, data):
        view = memoryview(data)
        if self._size + view.nbytes >= MAX_UNPACKED_SIZE:
            name = getattr(self._file, "name", None)
            raise SourceTooLargeError(name if isinstance(name, (str, bytes)) else None)
        self._spool.write(view)
        self._size += view.nbytes
        return view.nbytes

    def tell(self):
        return self._size

    def finish(self, abort: bool) -> None:
        """Packs what was written onto the file (unless `abort`); on any failure
        the file is cut back to where it was, where it can be."""
        if self._spool.closed:
            return
        try:
            if not abort:
                self._spool.seek(0)
                pack_stream(self._spool, self._file, self._size, **self._options)
                self._file.flush()
        except BaseException:
            self._cut_back()
            raise
        finally:
            self._spool.close()
        if abort:
            self._cut_back()

    def _cut_back(self):
        if self._start is not None:
            try:
                self._file.seek(self._start)
                self._file.truncate()
            except (OSError, ValueError):  # best effort: the failure itself is raised
                pass

    def close(self):
        if not self.closed:
            try:
                self.finish(abort=False)
            finally:
                super().close()


_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb"}


class PakFile(io.BufferedIOBase):
    """A packed file as a file object of its unpacked data, as gzip.GzipFile
    is for gzip: opened from a path (str, bytes or os.PathLike) or a binary
    file object (which closing this leaves open), in mode 'rb' (read), 'wb'
    (write) or 'xb' (create; FileExistsError when it exists).

    Reading unpacks as it goes, on a thread of its own a block ahead; errors
    raise from read(), and the check value, if any, is verified when the end
    is read. seek() goes forward by
    reading on and backward by starting again; SEEK_END is allowed, since the
    header holds the size.

    Writing packs into a nameless scratch file first, since the header needs
    the size, and writes the whole packed file to the target on close
    (threads, best and check as for pack()). The target holds a complete
    packed file or, after a failure or an exception leaving a `with` block,
    nothing (it is cut back to where writing began). 'ab' is refused: the
    format holds one stream with its size in front, so nothing can be
    appended to a packed file."""

    def __init__(self, filename=None, mode: Optional[str] = None, fileobj=None, *,
                 threads: int = 1, best: bool = False, check: bool = False):
        if mode is not None and ("a" in mode or "+" in mode):
            raise ValueError(f"mode {mode!r}: a packed file holds one stream, its size in the "
                             "header, so it can be neither appended to nor updated")
        if mode is None:
            mode = getattr(fileobj, "mode", "rb") if fileobj is not None else "rb"
            mode = "rb" if "r" in mode else "wb"
        if mode not in _MODES:
            raise ValueError(f"invalid mode {mode!r} (rb, wb or xb)")
        self._mode = _MODES[mode]
        _count("threads", threads)
        self._owned = None
        if fileobj is None:
            fileobj = self._owned = builtins.open(filename, self._mode)
        self._fileobj = fileobj
        self._name = os.fspath(filename) if filename is not None else \
            getattr(fileobj, "name", "")
        if self._mode == "rb":
            self._reader = io.BufferedReader(_UnpackingReader(fileobj), 64 * 1024)
            self._writer = None
        else:
            self._reader = None
            self._writer = _PackingWriter(fileobj, dict(threads=threads, best=best, check=check))

    @property
    def name(self):
        return self._name

    @property
    def mode(self) -> str:
        return self._mode

    def fileno(self) -> int:
        return self._fileobj.fileno()

    def readable(self) -> bool:
        self._check_open()
        return self._reader is not None

    def writable(self) -> bool:
        self._check_open()
        return self._writer is not None

    def seekable(self) -> bool:
        self._check_open()
        return self._reader is not None and self._reader.seekable()

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _want_reader(self) -> io.BufferedReader:
        self._check_open()
        if self._reader is None:
            raise io.UnsupportedOperation("not open for reading")
        return self._reader

    def read(self, size: Optional[int] = -1) -> bytes:
        return self._want_reader().read(size)

    def read1(self, size: int = -1) -> bytes:
        return self._want_reader().read1(size)

    def readinto(self, buffer) -> int:
        return self._want_reader().readinto(buffer)

    def readinto1(self, buffer) -> int:
        return self._want_reader().readinto1(buffer)

    def peek(self, size: int = 0) -> bytes:
        """Bytes ahead without moving, at least one unless at the end."""
        return self._want_reader().peek(size)

    def readline(self, size: Optional[int] = -1) -> bytes:
        return self._want_reader().readline(size)

    def write(self, data) -> int:
        self._check_open()
        if self._writer is None:
            raise io.UnsupportedOperation("not open for writing")
        return self._writer.write(data)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if self._writer is not None:
            self._check_open()
            if (offset, whence) in ((self._writer.tell(), io.SEEK_SET), (0, io.SEEK_CUR)):
                return self._writer.tell()
            raise io.UnsupportedOperation("a packed file being written cannot seek")
        reader = self._want_reader()
        if not reader.seekable() and whence in (io.SEEK_SET, io.SEEK_CUR):
            # Forward on a pipe: read on.
            target = offset + (reader.tell() if whence == io.SEEK_CUR else 0)
            if target < reader.tell():
                raise io.UnsupportedOperation("cannot seek back in a file that cannot seek")
            while reader.tell() < target and reader.read(min(target - reader.tell(), 1 << 20)):
                pass
            return reader.tell()
        return reader.seek(offset, whence)

    def tell(self) -> int:
        self._check_open()
        return self._reader.tell() if self._reader is not None else self._writer.tell()

    def flush(self) -> None:
        self._check_open()  # written data waits in the scratch file until close

    def _end(self, abort: bool) -> None:
        if self.closed:
            return
        try:
            if self._writer is not None:
                self._writer.finish(abort)
                self._writer.close()
            else:
                self._reader.close()  # ends its unpacking thread; the file stays open
        finally:
            try:
                if self._owned is not None:
                    self._owned.close()
            finally:
                super().close()

    def close(self) -> None:
        self._end(abort=False)

    def __exit__(self, kind, value, traceback):
        # An exception leaves the target without a packed file of part of the data.
        self._end(abort=kind is not None)


class _TextFile(io.TextIOWrapper):
    """Text over a PakFile that, like it, writes nothing when a `with` block
    raises."""

    def __exit__(self, kind, value, traceback):
        if kind is not None and not self.closed:
            self.buffer._end(abort=True)
            return
        super().__exit__(kind, value, traceback)


def open(file, mode: str = "rb", *, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None, threads: int = 1,
         best: bool = False, check: bool = False):
    """A packed file opened as gzip.open opens one: `file` a path (str, bytes,
    os.PathLike) or a binary file object; `mode` 'rb', 'wb', 'xb' (or 'r',
    'w', 'x') for a PakFile, or 'rt', 'wt', 'xt' for text in `encoding`
    with `errors` and `newline` as io.TextIOWrapper takes them. See PakFile
    for what reading and writing do."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode {mode!r}: both text and binary")
    elif encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes ('rt', 'wt', 'xt')")
    binary_mode = mode.replace("t", "")
    if isinstance(file, (str, bytes, os.PathLike)):
        binary = PakFile(file, binary_mode, threads=threads, best=best, check=check)
    elif hasattr(file, "read") or hasattr(file, "write"):
        binary = PakFile(None, binary_mode, file, threads=threads, best=best, check=check)
    else:
        raise TypeError("file must be a path (str, bytes, os.PathLike) or a file object")
    if "t" in mode:
        if hasattr(io, "text_encoding"):  # Python 3.10 on: the warning for a locale's
            encoding = io.text_encoding(encoding)
        text = _TextFile(binary, encoding=encoding, errors=errors, newline=newline)
        text.mode = mode  # as builtins.open's text files tell it
        return text
    return binary


def pack_file(source: Path, dest: Path, *, progress: Progress = None,
              copy_metadata: bool = False, threads: int = 0, best: bool = False,
              check: bool = False, follow_source_link: bool = True, replace: bool = True,
              sync: bool = False) -> Result:
    """Packs the file `source` into `dest`, by default on threads as pack()
    does. The destination appears only once complete; on any failure an
    existing one keeps its content. With
    copy_metadata, `dest` gets the source's permissions and time.
    follow_source_link=False refuses a source that is a symbolic link
    (SourceUnreadableError), as a program walking folders others can write
    wants; replace=False keeps an existing `dest` (DestUnwritableError);
    sync=True flushes every output and its folder to the disk, not only one
    that replaces a file."""
    return _vantrel.pack_file(source, dest, progress=progress, copy_metadata=copy_metadata,
                              threads=_count("threads", threads), best=best, check=check,
                              follow_source_link=follow_source_link, replace=replace, sync=sync)


def unpack_file(source: Path, dest: Path, *, progress: Progress = None,
                copy_metadata: bool = False, follow_source_link: bool = True,
                replace: bool = True, sync: bool = False) -> Result:
    """Unpacks the packed file `source` into `dest`, as pack_file writes;
    the keywords mean what they mean there."""
    return _vantrel.unpack_file(source, dest, progress=progress, copy_metadata=copy_metadata,
                                follow_source_link=follow_source_link, replace=replace, sync=sync)


from ._deprecated import *  # noqa: E402,F401,F403  (the former names)


def test_file(source: Path, *, progress: Progress = None) -> Result:
    """Unpacks the packed file `source` to nowhere: raises when it is damaged."""
    return _vantrel.test_file(source, progress=progress)



def _fsspec_file(infile, mode: str = "rb", **options):
    """fsspec's compression callback: `mode` is 'r' or 'w' (or with 'b')."""
    return PakFile(None, mode[0] + "b", infile, **options)


def _register_with_fsspec() -> None:
    """Makes compression="pak" (and "infer" for *.pak) work in fsspec, and so
    in pandas and Dask, when fsspec is installed."""
    try:
        from fsspec.compression import compr, register_compression
    except ImportError:
        return
    if compr.get("pak") is not _fsspec_file:
        register_compression("pak", _fsspec_file, "pak", force=True)


_register_with_fsspec()
