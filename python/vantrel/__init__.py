"""Packs and unpacks data and files in the .pak format.

    import vantrel
    packed = vantrel.pack(b"hello")          # b"\\x05\\x00\\x00\\x00..."
    assert vantrel.unpack(packed) == b"hello"
    vantrel.compress_file("notes.txt", "notes.pak")

Failures raise a subclass of vantrel.Error that carries the status and the
file concerned. Coding releases the GIL.
"""

import os
import stat
from typing import Callable, Optional, Union

from . import _vantrel
from ._types import *  # noqa: F401,F403
from ._types import Result, __all__ as _types_all

__all__ = _types_all + [
    "pack", "unpack", "unpacked_size", "pack_stream", "unpack_stream",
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


def pack(data, *, progress: Progress = None, threads: int = 1, best: bool = False) -> bytes:
    """A whole packed file (header and stream) for a bytes-like object."""
    return _vantrel.pack(data, progress=progress, threads=threads, best=best)


def unpack(packed) -> bytes:
    """The data of a whole packed file. NotPackedError or DataTruncatedError
    when it is not one or is damaged; bytes after the stream are ignored."""
    return _vantrel.unpack(packed)


def unpacked_size(packed) -> Optional[int]:
    """The size a packed file's first bytes announce; None for fewer than 4."""
    return _vantrel.unpacked_size(packed)


def pack_stream(source, dest, size: Optional[int] = None, *,
                progress: Progress = None, threads: int = 1, best: bool = False) -> Result:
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
    return _vantrel.pack_stream(source, dest, size, progress=progress, threads=threads, best=best)


def unpack_stream(source, dest, *, progress: Progress = None) -> Result:
    """Unpacks a whole packed file read from the binary file object `source`
    onto `dest`, a block at a time, then reads `source` to its end to count
    the bytes after the stream (Result.trailing_bytes). Errors as unpack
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


def compress_file(source: Path, dest: Path, *, progress: Progress = None,
                  copy_metadata: bool = False, threads: int = 1, best: bool = False) -> Result:
    """Packs the file `source` into `dest`. The destination appears only once
    complete; on any failure an existing one keeps its content. With
    copy_metadata, `dest` gets the source's permissions and time."""
    return _vantrel.compress_file(source, dest, progress=progress, copy_metadata=copy_metadata,
                                  threads=threads, best=best)


def decompress_file(source: Path, dest: Path, *, progress: Progress = None,
                    copy_metadata: bool = False) -> Result:
    """Unpacks the packed file `source` into `dest`, as compress_file writes."""
    return _vantrel.decompress_file(source, dest, progress=progress, copy_metadata=copy_metadata)


def test_file(source: Path, *, progress: Progress = None) -> Result:
    """Unpacks the packed file `source` to nowhere: raises when it is damaged."""
    return _vantrel.test_file(source, progress=progress)

