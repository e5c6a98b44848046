"""Status codes, exceptions and results of the vantrel package."""

import enum
import os
from typing import NamedTuple, Optional, Union

from . import _vantrel

__all__ = [
    "Status", "Result", "Error", "SourceUnreadableError", "DestUnwritableError",
    "SameFileError", "SourceTooLargeError", "NotPackedError", "DataTruncatedError",
    "CanceledError", "OutOfMemoryError", "CheckMismatchError", "SizeLimitExceededError",
]


class Status(enum.IntEnum):
    """What an operation ended with; the library's own numbers."""
    OK = 0
    SOURCE_UNREADABLE = 1
    DEST_UNWRITABLE = 2
    SAME_FILE = 3
    SOURCE_TOO_LARGE = 4
    NOT_PACKED = 5
    DATA_TRUNCATED = 6
    CANCELED = 7
    OUT_OF_MEMORY = 8
    CHECK_MISMATCH = 9
    SIZE_LIMIT_EXCEEDED = 10

    @property
    def description(self) -> str:
        """A short English description, e.g. "not a packed file"."""
        return _vantrel.describe(int(self))


class Result(NamedTuple):
    """What a call did. Byte counts include the 4-byte header."""
    bytes_read: int
    bytes_written: int
    trailing_bytes: int  # unpacking: bytes after the stream (and its check value), ignored
    checked: bool = False  # unpacking: a check value followed the stream and matched


class Error(Exception):
    """A failed call. `status` says what failed, `path` which file (None for
    memory calls, cancels and a lack of memory), `errno` and `reason` the
    system's reason when there is one.

    The errors about files (SourceUnreadableError, DestUnwritableError,
    SameFileError) are OSError too, with `filename` and `strerror`; with an
    errno they are also the built-in class for it, so FileNotFoundError,
    FileExistsError or PermissionError catch them as they catch open()'s."""

    status = None  # each subclass sets its Status

    def __init__(self, path: Optional[Union[str, bytes]] = None,
                 errno: Optional[int] = None, reason: Optional[str] = None):
        super().__init__(self._message_for(path, reason))
        self.path = path
        self.errno = errno
        self.reason = reason
        if isinstance(self, OSError):
            self.filename = path
            self.strerror = reason

    def _message_for(self, path, reason) -> str:
        parts = [] if path is None else [os.fsdecode(path)]
        parts.append(self.status.description)
        if reason:
            parts.append(reason)
        return ": ".join(parts)

    def __str__(self) -> str:
        return self._message()

    def _message(self) -> str:
        return self._message_for(self.path, self.reason)

    def __reduce__(self):
        # Rebuilt through _error, so that the class made for an errno exists
        # in the process that unpickles it (a Dask worker's client, say).
        return _error, (int(self.status), self.path, self.errno, self.reason)


class SourceUnreadableError(Error, OSError):
    """The source is missing, not a regular file, or a read failed."""
    status = Status.SOURCE_UNREADABLE


class DestUnwritableError(Error, OSError):
    """The destination cannot be created or written."""
    status = Status.DEST_UNWRITABLE


class SameFileError(Error, OSError):
    """Source and destination are one file."""
    status = Status.SAME_FILE


class SourceTooLargeError(Error):
    """4 GiB or more: does not fit the packed file's 4-byte header."""
    status = Status.SOURCE_TOO_LARGE


class NotPackedError(Error):
    """Shorter than the header, or a header no data of that length can satisfy."""
    status = Status.NOT_PACKED


class DataTruncatedError(Error):
    """The packed data ends before the announced size is restored."""
    status = Status.DATA_TRUNCATED


class CanceledError(Error):
    """The progress callable returned False."""
    status = Status.CANCELED


class OutOfMemoryError(Error, MemoryError):
    """The coder's work arrays or the output could not be allocated."""
    status = Status.OUT_OF_MEMORY


class CheckMismatchError(Error):
    """The unpacked data differs from the check value stored after the stream."""
    status = Status.CHECK_MISMATCH


class SizeLimitExceededError(Error):
    """The header announces more than the max_size given."""
    status = Status.SIZE_LIMIT_EXCEEDED


_ERRORS = {cls.status: cls for cls in Error.__subclasses__()}
# (error class, built-in OSError subclass) -> the class that is both.
_WITH_ERRNO = {}


def _error_class(status: Status, errno: Optional[int]) -> type:
    cls = _ERRORS[status]
    if errno is None or not issubclass(cls, OSError):
        return cls
    builtin = type(OSError(errno, ""))  # FileNotFoundError for ENOENT, and so on
    if builtin is OSError:
        return cls
    key = (cls, builtin)
    if key not in _WITH_ERRNO:
        _WITH_ERRNO[key] = type(cls.__name__, (cls, builtin), {
            "__module__": cls.__module__, "__doc__": cls.__doc__,
            "__qualname__": f"{cls.__qualname__}[{builtin.__name__}]"})
    return _WITH_ERRNO[key]


def _error(status: int, path, errno, reason) -> Error:
    """The exception for a status the library returned (called by _vantrel)."""
    return _error_class(Status(status), errno)(path, errno, reason)
