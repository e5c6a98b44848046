"""Packs and unpacks data and files in the .pak format.

    import vantrel
    packed = vantrel.pack(b"hello")          # b"\\x05\\x00\\x00\\x00..."
    assert vantrel.unpack(packed) == b"hello"
    vantrel.compress_file("notes.txt", "notes.pak")

Failures raise a subclass of vantrel.Error that carries the status and the
file concerned. Coding releases the GIL.
"""

import io
import os
import stat
from typing import Callable, Optional, Union

from . import _vantrel
from ._types import *  # noqa: F401,F403
from ._types import Result, __all__ as _types_all

__all__ = _types_all + [
    "pack", "unpack", "unpacked_size", "pack_stream", "unpack_stream", "Packer", "Unpacker", "open",
    "compress_file", "decompress_file", "test_file",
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
# thread that codes; 0 is one per core (up to 8). The bytes are the same for
# every count, and callables and file objects are only called on the thread
# that made the call.
# best: the slower encoder that packs smaller (a few per cent); its bytes
# differ from the standard encoder's, and it runs on the calling thread.
# check: append a check value (a 16-byte trailer with the data's CRC-32) after
# the stream, which the format itself lacks; other decoders ignore it, and
# unpacking verifies it whenever it is there (CheckMismatchError).


def pack(data, *, progress: Progress = None, threads: int = 1, best: bool = False,
         check: bool = False) -> bytes:
    """A whole packed file (header and stream) for a bytes-like object."""
    return _vantrel.pack(data, progress=progress, threads=threads, best=best, check=check)


def unpack(packed, *, max_size: Optional[int] = None) -> bytes:
    """The data of a whole packed file. NotPackedError or DataTruncatedError
    when it is not one or is damaged; bytes after the stream are ignored.
    The data is unpacked straight into the bytes returned. With max_size, a
    header that announces more raises SizeLimitExceededError before any of
    that memory is taken: for data from others, whose first 4 bytes alone may
    ask for nearly 4 GiB."""
    return _vantrel.unpack(packed, max_size=max_size)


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
    if size is None:
        if not source.seekable():
            raise ValueError("pack_stream needs the size of a source that cannot seek")
        here = source.tell()
        size = source.seek(0, os.SEEK_END) - here
        source.seek(here)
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


def _left_in_file(file) -> Optional[int]:
    """The bytes left in a regular file from its position; None for others."""
    try:
        info = os.fstat(file.fileno())
        return info.st_size - file.tell() if stat.S_ISREG(info.st_mode) else None
    except (AttributeError, OSError, ValueError):  # io.UnsupportedOperation is both
        return None


class Packer:
    """Packs `size` bytes fed in pieces into a whole packed file, the header
    first (so the size must be known): no thread, and memory bounded. The
    bytes equal pack()'s; the standard encoder, on the calling thread.

        p = vantrel.Packer(len(data))
        for piece in pieces:
            out.write(p.pack(piece))      # packed bytes as they come
        out.write(p.finish())

    ValueError for more bytes than `size` or, at finish, fewer."""

    def __init__(self, size: int, *, progress: Progress = None, check: bool = False):
        self._packer = _vantrel.Packer(size, progress=progress, check=check)

    def pack(self, data) -> bytes:
        """Feeds bytes to pack; returns the packed bytes ready so far."""
        if self._packer.finished and len(memoryview(data)):
            raise ValueError("more bytes than the size given")
        return self._packer.update(data)

    def finish(self) -> bytes:
        """The rest of the packed file, once all `size` bytes were fed."""
        out = b"" if self._packer.finished else self._packer.update(b"")
        if not self._packer.finished:
            raise ValueError(f"fewer bytes than the size given: {self._packer.result.bytes_read}")
        return out

    @property
    def result(self) -> Result:
        """The bytes taken and given so far."""
        return self._packer.result


class Unpacker:
    """Unpacks one whole packed file fed in pieces as they arrive, like zlib's
    decompressobj: no thread, and memory bounded whatever the file's size.

        u = vantrel.Unpacker()
        for piece in pieces:
            out.write(u.unpack(piece))    # what those bytes unpack to
        out.write(u.finish())             # the end: raises if the file is short

    Each call takes all of its bytes and returns what is unpacked so far (at
    most 48 bytes for each byte fed, and a 4096-byte block). Failures raise
    the Error for their status, and again on later calls. Bytes after the
    stream count as trailing bytes, or are its check value, verified by
    finish. `progress(done, total)` sees the packed bytes taken (total 0)."""

    def __init__(self, *, progress: Progress = None):
        self._unpacker = _vantrel.Unpacker(progress=progress)

    def unpack(self, data) -> bytes:
        """Feeds bytes of the packed file; returns the unpacked bytes they gave."""
        return self._unpacker.update(data)

    def finish(self, data=b"") -> bytes:
        """Feeds the last bytes of the packed file (maybe none) and returns the
        rest of the unpacked data. DataTruncatedError when the stream stops
        short, CheckMismatchError when a check value does not match.
        ValueError once the file was finished."""
        return self._unpacker.update(data, True)

    @property
    def eof(self) -> bool:
        """finish() was called and the file unpacked completely."""
        return self._unpacker.finished

    @property
    def unpacked_size(self) -> Optional[int]:
        """The size the header announces, once its 4 bytes have arrived."""
        return self._unpacker.unpacked_size

    @property
    def result(self) -> Result:
        """The bytes taken and given so far; trailing_bytes and checked are
        final once eof."""
        return self._unpacker.result


class _UnpackingReader(io.RawIOBase):
    """The unpacked bytes of a packed file read from a binary file object."""

    _PIECE = 64 * 1024

    def __init__(self, file, close_file: bool):
        self._file, self._close_file = file, close_file
        self._unpacker = Unpacker()
        self._pending = memoryview(b"")

    def readable(self):
        return True

    def readinto(self, buffer):
        while not self._pending and not self._unpacker.eof:
            piece = self._file.read(self._PIECE)
            self._pending = memoryview(
                self._unpacker.unpack(piece) if piece else self._unpacker.finish())
        n = min(len(buffer), len(self._pending))
        buffer[:n] = self._pending[:n]
        self._pending = self._pending[n:]
        return n

    def close(self):
        if not self.closed and self._close_file:
            self._file.close()
        super().close()


def open(file, mode: str = "rb") -> io.BufferedReader:
    """A binary file object that reads the unpacked data of a packed file,
    from a path or a binary file object (which closing the reader leaves
    open), unpacking as it goes. Errors raise from read(); the check value,
    if any, is verified when the end is read."""
    if mode not in ("r", "rb"):
        raise ValueError("vantrel.open reads only (mode 'rb'): the header needs the size first")
    if isinstance(file, (str, bytes, os.PathLike)):
        return io.BufferedReader(_UnpackingReader(io.open(file, "rb"), True))
    return io.BufferedReader(_UnpackingReader(file, False))


def compress_file(source: Path, dest: Path, *, progress: Progress = None,
                  copy_metadata: bool = False, threads: int = 1, best: bool = False,
                  check: bool = False, follow_source_link: bool = True, replace: bool = True,
                  sync: bool = False) -> Result:
    """Packs the file `source` into `dest`. The destination appears only once
    complete; on any failure an existing one keeps its content. With
    copy_metadata, `dest` gets the source's permissions and time.
    follow_source_link=False refuses a source that is a symbolic link
    (SourceUnreadableError), as a program walking folders others can write
    wants; replace=False keeps an existing `dest` (DestUnwritableError);
    sync=True flushes every output and its folder to the disk, not only one
    that replaces a file."""
    return _vantrel.compress_file(source, dest, progress=progress, copy_metadata=copy_metadata,
                                  threads=threads, best=best, check=check,
                                  follow_source_link=follow_source_link, replace=replace,
                                  sync=sync)


def decompress_file(source: Path, dest: Path, *, progress: Progress = None,
                    copy_metadata: bool = False, follow_source_link: bool = True,
                    replace: bool = True, sync: bool = False) -> Result:
    """Unpacks the packed file `source` into `dest`, as compress_file writes;
    the keywords mean what they mean there."""
    return _vantrel.decompress_file(source, dest, progress=progress, copy_metadata=copy_metadata,
                                    follow_source_link=follow_source_link, replace=replace,
                                    sync=sync)


def test_file(source: Path, *, progress: Progress = None) -> Result:
    """Unpacks the packed file `source` to nowhere: raises when it is damaged."""
    return _vantrel.test_file(source, progress=progress)

