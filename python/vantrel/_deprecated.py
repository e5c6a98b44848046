"""The names of the file calls before 1.0, kept through 1.x, deprecated."""

import warnings

__all__ = ["compress_file", "decompress_file"]


def _forward(old: str, new: str):
    def call(*args, **kwargs):
        warnings.warn(f"vantrel.{old} is deprecated; use vantrel.{new}", DeprecationWarning,
                      stacklevel=2)
        from . import pack_file, unpack_file
        return {"pack_file": pack_file, "unpack_file": unpack_file}[new](*args, **kwargs)
    call.__name__ = call.__qualname__ = old
    call.__doc__ = f"Deprecated: the former name of {new}."
    return call


compress_file = _forward("compress_file", "pack_file")
decompress_file = _forward("decompress_file", "unpack_file")
