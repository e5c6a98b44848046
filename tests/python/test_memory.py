import array
import hashlib
import io
import subprocess
import sys
import threading

import pytest

import vantrel
from conftest import golden_files, mixed_data


@pytest.mark.parametrize("data", [
    b"",
    b"a",
    b"abcabcabc",
    b"\x00" * 70000,
    mixed_data(300_000),
    bytes(range(256)) * 40,
], ids=["empty", "one", "abc", "zeros", "mixed", "all-bytes"])
def test_round_trip(data):
    packed = vantrel.pack(data)
    assert vantrel.unpacked_size(packed) == len(data)
    assert vantrel.unpack(packed) == data


@pytest.mark.parametrize("convert", [bytearray, memoryview])
def test_takes_any_bytes_like_object(convert):
    data = b"abcabcabcd"
    assert vantrel.unpack(vantrel.pack(convert(data))) == data
    assert vantrel.unpack(convert(vantrel.pack(data))) == data
    assert vantrel.pack(memoryview(b"x" + data)[1:]) == vantrel.pack(data)
    assert vantrel.pack(array.array("H", data)) == vantrel.pack(data)


# The bytes every packer of the format writes for these.
@pytest.mark.parametrize("data, packed", [
    (b"", "00000000c600"),
    (b"abcabcabc", "09000000f6fbbdf1e020"),
])
def test_exact_bytes(data, packed):
    assert vantrel.pack(data).hex() == packed


GOLDEN = golden_files()


@pytest.mark.parametrize("name, size, packed_size, sha256", GOLDEN, ids=[g[0] for g in GOLDEN])
def test_golden_files(corpus, name, size, packed_size, sha256):
    data = (corpus / name).read_bytes()
    assert len(data) == size, "not the expected sample file"
    packed = vantrel.pack(data)
    assert len(packed) == packed_size
    assert hashlib.sha256(packed).hexdigest() == sha256
    assert vantrel.unpack(packed) == data


PACKED = vantrel.pack(mixed_data(50_000))


@pytest.mark.parametrize("packed, error", [
    (b"", vantrel.NotPackedError),
    (b"\x05\x00\x00", vantrel.NotPackedError),
    # 4 GiB - 1 announced by 10 bytes of stream: no data that short holds it
    (b"\xff\xff\xff\xff" + b"\x00" * 10, vantrel.NotPackedError),
    (PACKED[:len(PACKED) // 2], vantrel.DataTruncatedError),
    (PACKED[:4] + b"\xff" * 5000, vantrel.DataTruncatedError),
], ids=["empty", "short-header", "impossible-size", "half", "garbage"])
def test_unpack_errors(packed, error):
    with pytest.raises(error) as caught:
        vantrel.unpack(packed)
    e = caught.value
    assert isinstance(e, vantrel.Error)
    assert e.status == error.status
    assert e.path is None and e.errno is None
    assert str(e) == e.status.description


BIG = mixed_data(1_000_000)


@pytest.mark.parametrize("threads", [None, 0, 2, 4], ids=["default", "0", "2", "4"])
def test_threads_give_the_same_bytes(threads, tmp_path):
    given = {} if threads is None else {"threads": threads}
    one = vantrel.pack(BIG, threads=1)
    assert vantrel.pack(BIG, **given) == one
    source, packed = tmp_path / "big", tmp_path / "big.pak"
    source.write_bytes(BIG)
    vantrel.pack_file(source, packed, **given)
    assert packed.read_bytes() == one


def test_best_packs_smaller_and_every_call_takes_it(tmp_path):
    best = vantrel.pack(BIG, best=True)
    assert len(best) < len(vantrel.pack(BIG))
    assert vantrel.unpack(best) == BIG
    source, packed, streamed = tmp_path / "big", tmp_path / "big.pak", io.BytesIO()
    source.write_bytes(BIG)
    vantrel.pack_file(source, packed, best=True)
    vantrel.pack_stream(io.BytesIO(BIG), streamed, best=True)
    assert packed.read_bytes() == streamed.getvalue() == best


class Stop(Exception):
    pass


def stop_midway(done, total):
    if done > total // 3:
        raise Stop


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("progress, error", [
    (lambda done, total: done <= total // 3, vantrel.CanceledError),
    (stop_midway, Stop),
], ids=["returns-false", "raises"])
def test_progress_stops_a_pack(threads, progress, error):
    calls = []
    vantrel.pack(BIG, threads=threads, progress=lambda d, t: calls.append((d, t)))
    assert calls[-1] == (len(BIG), len(BIG))
    with pytest.raises(error):
        vantrel.pack(BIG, threads=threads, progress=progress)


@pytest.mark.parametrize("packed, max_size, error", [
    (PACKED, 49_999, vantrel.SizeLimitExceededError),
    (PACKED, 0, vantrel.SizeLimitExceededError),
    (PACKED, 50_000, None),
    (vantrel.pack(b""), 0, None),
    # an impossible header is no packed file, whatever the limit
    (b"\xff\xff\xff\xff" + b"\x00" * 10, 5, vantrel.NotPackedError),
], ids=["one-over", "zero", "exact", "empty-at-zero", "impossible"])
def test_max_size(packed, max_size, error):
    if error is None:
        assert len(vantrel.unpack(packed, max_size=max_size)) == vantrel.unpacked_size(packed)
    else:
        with pytest.raises(error) as caught:
            vantrel.unpack(packed, max_size=max_size)
        assert caught.value.path is None


def test_unpack_holds_the_output_once():
    # 256 MiB of zeros from a few MiB: the peak is the output and little more,
    # not the output twice.
    size = 256 << 20
    code = ("import resource, vantrel\n"
            f"packed = vantrel.pack(bytes({size}))\n"
            "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            "out = vantrel.unpack(packed)\n"
            "after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            "print(after - before)\n")
    grown_kib = int(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                                   text=True).stdout)
    assert grown_kib * 1024 < size * 1.25


def test_bytes_after_the_stream_are_ignored():
    assert vantrel.unpack(vantrel.pack(b"hello") + b"junk") == b"hello"


@pytest.mark.parametrize("call", [vantrel.pack, vantrel.unpack, vantrel.unpacked_size])
@pytest.mark.parametrize("argument", ["text", 5, None])
def test_refuses_what_is_not_bytes(call, argument):
    with pytest.raises(TypeError):
        call(argument)


def test_every_status_has_its_exception_and_the_library_s_description():
    # The library knows no status beyond these: a new one needs its exception.
    assert vantrel._vantrel.describe(len(vantrel.Status)) == "unknown error"
    for status in vantrel.Status:
        assert status.description not in ("", "unknown error")
        if status != vantrel.Status.OK:
            error = vantrel._types._error(status, "f", None, None)
            assert type(error).status == status and str(error) == f"f: {status.description}"
    assert issubclass(vantrel.OutOfMemoryError, MemoryError)


def test_errors_survive_pickling():
    import pickle
    e = vantrel.DestUnwritableError("out.pak", 28, "No space left on device")
    copy = pickle.loads(pickle.dumps(e))
    assert (type(copy), copy.path, copy.errno, str(copy)) == (type(e), e.path, e.errno, str(e))


def test_threads_code_at_once():
    inputs = [mixed_data(200_000, seed) for seed in range(4)]
    results = [None] * len(inputs)

    def work(i):
        results[i] = vantrel.unpack(vantrel.pack(inputs[i]))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == inputs
