import errno
import os
import pathlib
import signal

import pytest

import vantrel
from conftest import mixed_data

# More than the library's 4 KiB blocks and the module's 256 KiB between
# looks at signals, and not a multiple of either.
BIG = mixed_data(1_000_003)


@pytest.fixture
def big(tmp_path):
    path = tmp_path / "big.bin"
    path.write_bytes(BIG)
    return path


def leftovers(folder, *expected):
    return sorted(set(os.listdir(folder)) - {p.name for p in expected})


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_round_trip(tmp_path, big, as_path):
    packed, restored = tmp_path / "big.pak", tmp_path / "big.upk"
    r = vantrel.pack_file(as_path(big), as_path(packed))
    assert r == vantrel.Result(len(BIG), packed.stat().st_size, 0)
    assert packed.read_bytes() == vantrel.pack(BIG)
    r = vantrel.unpack_file(as_path(packed), as_path(restored))
    assert r == vantrel.Result(packed.stat().st_size, len(BIG), 0)
    assert restored.read_bytes() == BIG
    assert vantrel.test_file(as_path(packed)).bytes_written == len(BIG)


def test_former_names_warn_and_forward(tmp_path, big):
    packed, restored = tmp_path / "big.pak", tmp_path / "big.upk"
    with pytest.deprecated_call():
        vantrel.compress_file(big, packed)  # former name
    with pytest.deprecated_call():
        vantrel.decompress_file(packed, restored)  # former name
    assert packed.read_bytes() == vantrel.pack(BIG)
    assert restored.read_bytes() == BIG


def test_golden_files_through_files(corpus, tmp_path):
    for source in sorted(corpus.iterdir()):
        packed, restored = tmp_path / "p", tmp_path / "u"
        vantrel.pack_file(source, packed)
        assert packed.read_bytes() == vantrel.pack(source.read_bytes()), source.name
        vantrel.unpack_file(packed, restored)
        assert restored.read_bytes() == source.read_bytes(), source.name


def test_progress_counts_up_to_the_size(tmp_path, big):
    calls = []
    vantrel.pack_file(big, tmp_path / "big.pak", progress=lambda d, t: calls.append((d, t)))
    assert len(calls) > 2
    assert [d for d, _ in calls] == sorted(d for d, _ in calls)
    assert calls[-1] == (len(BIG), len(BIG))
    packed_size = (tmp_path / "big.pak").stat().st_size
    calls.clear()
    vantrel.test_file(tmp_path / "big.pak", progress=lambda d, t: calls.append((d, t)) or True)
    assert calls[-1][1] == packed_size


def test_copy_metadata_gives_the_source_s_mode_and_time(tmp_path, big):
    os.chmod(big, 0o640)
    os.utime(big, ns=(1_500_000_000_123_456_789, 1_500_000_000_123_456_789))
    packed, restored = tmp_path / "big.pak", tmp_path / "big.upk"
    vantrel.pack_file(big, packed, copy_metadata=True)
    vantrel.unpack_file(packed, restored, copy_metadata=True)
    for out in (packed, restored):
        assert (out.stat().st_mode & 0o777, out.stat().st_mtime_ns) == (0o640, big.stat().st_mtime_ns)
    vantrel.pack_file(big, tmp_path / "plain.pak")
    assert (tmp_path / "plain.pak").stat().st_mtime_ns != big.stat().st_mtime_ns


@pytest.mark.parametrize("call", ["compress", "decompress"])
def test_link_replace_and_sync_keywords(tmp_path, big, call):
    packed = tmp_path / "big.pak"
    vantrel.pack_file(big, packed)
    run, source = ((vantrel.pack_file, big) if call == "compress"
                   else (vantrel.unpack_file, packed))
    dest, link = tmp_path / "out", tmp_path / "link"
    dest.write_bytes(b"old")
    with pytest.raises(vantrel.DestUnwritableError):
        run(source, dest, replace=False)
    assert dest.read_bytes() == b"old"
    run(source, dest, sync=True)
    assert dest.read_bytes() != b"old"

    link.symlink_to(source)
    with pytest.raises(vantrel.SourceUnreadableError):
        run(link, tmp_path / "from-link", follow_source_link=False)
    assert not (tmp_path / "from-link").exists()
    run(link, tmp_path / "from-link")
    assert (tmp_path / "from-link").read_bytes() == dest.read_bytes()


def test_trailing_bytes_are_counted(tmp_path):
    packed = tmp_path / "x.pak"
    packed.write_bytes(vantrel.pack(b"hello") + b"junk")
    assert vantrel.unpack_file(packed, tmp_path / "x").trailing_bytes == 4
    assert (tmp_path / "x").read_bytes() == b"hello"


class Stop(Exception):
    pass


def raise_stop(done, total):
    raise Stop(done)


# What stops a run midway: it raises, no output appears, an existing one keeps
# its content, and no temporary file is left.
@pytest.mark.parametrize("progress, error", [
    (lambda d, t: d < 300_000, vantrel.CanceledError),
    (raise_stop, Stop),
], ids=["returns-false", "raises"])
@pytest.mark.parametrize("call", ["compress", "decompress"])
def test_stopped_runs_leave_nothing(tmp_path, big, call, progress, error):
    source = big
    if call == "decompress":
        source = tmp_path / "big.pak"
        vantrel.pack_file(big, source)
    dest, kept = tmp_path / "new", tmp_path / "kept"
    kept.write_bytes(b"old")
    run = vantrel.pack_file if call == "compress" else vantrel.unpack_file
    for target in (dest, kept):
        with pytest.raises(error):
            run(source, target, progress=progress)
    assert not dest.exists() and kept.read_bytes() == b"old"
    assert leftovers(tmp_path, source, big, kept) == []


def test_canceled_error_names_no_file(tmp_path, big):
    packed = tmp_path / "big.pak"
    vantrel.pack_file(big, packed)
    with pytest.raises(vantrel.CanceledError) as caught:
        vantrel.test_file(packed, progress=lambda d, t: False)
    assert caught.value.path is None and caught.value.status == vantrel.Status.CANCELED


# On threads the source is read 64 KiB a call: signals must still be looked
# at before the end.
@pytest.mark.parametrize("threads", [1, 4])
def test_a_signal_stops_a_run_without_a_progress_callable(tmp_path, threads):
    # Random data packs slowest: long enough for the timer to fire midway.
    source, dest = tmp_path / "random", tmp_path / "random.pak"
    source.write_bytes(os.urandom(4_000_000))
    old = signal.signal(signal.SIGALRM, raise_stop)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(Stop):
            vantrel.pack_file(source, dest, threads=threads)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert leftovers(tmp_path, source) == []


def test_errors_name_the_file(tmp_path, big):
    missing = tmp_path / "missing"
    not_utf8 = str(tmp_path / os.fsdecode(b"caf\xe9"))  # a Latin-1 name, undecodable
    not_packed = tmp_path / "text"
    not_packed.write_bytes(b"not a packed file at all")
    truncated = tmp_path / "truncated.pak"
    truncated.write_bytes(vantrel.pack(BIG)[:len(vantrel.pack(BIG)) // 2])
    no_folder = tmp_path / "no" / "such" / "folder"
    cases = [
        # call, arguments, error, the path it names, errno
        (vantrel.pack_file, (missing, tmp_path / "o"), vantrel.SourceUnreadableError,
         missing, errno.ENOENT),
        (vantrel.pack_file, (tmp_path, tmp_path / "o"), vantrel.SourceUnreadableError,
         tmp_path, errno.EISDIR),
        (vantrel.pack_file, (big, no_folder), vantrel.DestUnwritableError,
         no_folder, errno.ENOENT),
        (vantrel.pack_file, (big, big), vantrel.SameFileError, big, None),
        (vantrel.unpack_file, (not_packed, tmp_path / "o"), vantrel.NotPackedError,
         not_packed, None),
        (vantrel.unpack_file, (truncated, tmp_path / "o"), vantrel.DataTruncatedError,
         truncated, None),
        (vantrel.test_file, (missing,), vantrel.SourceUnreadableError, missing, errno.ENOENT),
        (vantrel.test_file, (not_utf8,), vantrel.SourceUnreadableError, not_utf8, errno.ENOENT),
        (vantrel.test_file, (truncated,), vantrel.DataTruncatedError, truncated, None),
    ]
    for call, arguments, error, path, number in cases:
        with pytest.raises(error) as caught:
            call(*arguments)
        e = caught.value
        assert (e.status, e.path, e.errno) == (error.status, str(path), number), arguments
        assert str(e).startswith(f"{path}: {error.status.description}")
    assert leftovers(tmp_path, big, not_packed, truncated) == []
    assert BIG == big.read_bytes()


@pytest.mark.parametrize("arguments, error", [
    (("a\0b", "x"), ValueError),
    ((5, "x"), TypeError),
    (("a", "x"), TypeError),
], ids=["null-byte", "not-a-path", "progress-not-callable"])
def test_refuses_bad_arguments(arguments, error):
    with pytest.raises(error):
        vantrel.pack_file(*arguments, progress=None if error is not TypeError or
                              arguments[0] == 5 else 5)
