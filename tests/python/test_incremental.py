import io
import struct
import zlib

import pytest

import vantrel
from conftest import mixed_data

DATA = mixed_data(300_007)
PACKED = vantrel.pack(DATA)
CHECKED = vantrel.pack(DATA, check=True)


def with_wrong_check_value(packed):
    """A trailer that is well formed but holds another CRC of the data."""
    body, trailer = packed[:-16], packed[-16:]
    magic, crc, size, _ = struct.unpack("<4sIII", trailer)
    first = struct.pack("<4sII", magic, crc ^ 1, size)
    return body + first + struct.pack("<I", zlib.crc32(first))


def feed(unpacker, packed, piece):
    out = bytearray()
    for i in range(0, len(packed), piece):
        out += unpacker.unpack(packed[i:i + piece])
    return bytes(out + unpacker.finish())


@pytest.mark.parametrize("piece", [1, 7, 4096, 65536, 10**9])
@pytest.mark.parametrize("data, packed, checked", [
    (b"", vantrel.pack(b""), False),
    (b"abcabcabc", vantrel.pack(b"abcabcabc"), False),
    (DATA, PACKED, False),
    (DATA, CHECKED, True),
], ids=["empty", "abc", "mixed", "check-value"])
def test_unpacker_round_trip(data, packed, checked, piece):
    if piece == 1 and len(packed) > 100_000:
        packed_piece = 997  # byte by byte would only take long
    else:
        packed_piece = piece
    u = vantrel.Unpacker()
    assert feed(u, packed + b"tail", packed_piece) == data
    assert u.eof and u.unpacked_size == len(data)
    assert u.result == vantrel.Result(len(packed) + 4, len(data), 4, checked)


@pytest.mark.parametrize("piece", [1, 59, 4096, 65536, 10**9])
@pytest.mark.parametrize("data, check", [
    (b"", False), (b"abc", False), (DATA, False), (DATA, True),
], ids=["empty", "abc", "mixed", "check-value"])
def test_packer_gives_pack_s_bytes(data, check, piece):
    piece = 997 if piece == 1 and len(data) > 100_000 else piece
    p = vantrel.Packer(len(data), check=check)
    out = bytearray()
    for i in range(0, len(data), piece):
        out += p.pack(data[i:i + piece])
    out += p.finish()
    assert bytes(out) == vantrel.pack(data, check=check)
    assert p.result.bytes_read == len(data) and p.result.bytes_written == len(out)


def test_packer_refuses_another_size():
    with pytest.raises(ValueError):
        vantrel.Packer(5).pack(b"123456")
    p = vantrel.Packer(5)
    p.pack(b"12345")
    with pytest.raises(ValueError):
        p.pack(b"6")
    p = vantrel.Packer(5)
    p.pack(b"12")
    with pytest.raises(ValueError):
        p.finish()
    with pytest.raises(vantrel.SourceTooLargeError):
        vantrel.Packer(vantrel.MAX_UNPACKED_SIZE)
    with pytest.raises(vantrel.CanceledError):
        vantrel.Packer(len(DATA), progress=lambda d, t: d < 100_000).pack(DATA)


def test_output_comes_before_the_input_ends():
    u = vantrel.Unpacker()
    first = u.unpack(PACKED[:len(PACKED) // 2])
    assert len(DATA) // 4 < len(first) < len(DATA)
    assert DATA.startswith(first)
    assert first + u.unpack(PACKED[len(PACKED) // 2:]) + u.finish() == DATA
    p = vantrel.Packer(len(DATA))
    first = p.pack(DATA[:len(DATA) // 2])
    assert len(PACKED) // 4 < len(first) < len(PACKED)
    assert PACKED.startswith(first)


@pytest.mark.parametrize("fed, error", [
    (b"\x05\x00", vantrel.NotPackedError),
    (PACKED[:len(PACKED) // 2], vantrel.DataTruncatedError),
    (with_wrong_check_value(CHECKED), vantrel.CheckMismatchError),
], ids=["short-header", "truncated", "check-mismatch"])
def test_unpacker_errors_repeat(fed, error):
    u = vantrel.Unpacker()
    u.unpack(fed)
    with pytest.raises(error):
        u.finish()
    with pytest.raises(error):
        u.finish()
    assert not u.eof


def test_unpacker_after_the_end_and_after_python_raised():
    u = vantrel.Unpacker()
    u.finish(PACKED)
    with pytest.raises(ValueError):
        u.unpack(b"more")

    def boom(done, total):
        raise KeyError(done)

    u = vantrel.Unpacker(progress=boom)
    with pytest.raises(KeyError):
        u.unpack(PACKED)
    with pytest.raises(ValueError):
        u.unpack(b"")
    seen = []
    u = vantrel.Unpacker(progress=lambda d, t: seen.append((d, t)))
    u.finish(PACKED)
    assert seen[-1] == (len(PACKED), 0)
    with pytest.raises(vantrel.CanceledError):
        vantrel.Unpacker(progress=lambda d, t: False).finish(PACKED)


def test_open_reads_the_unpacked_data(tmp_path):
    path = tmp_path / "x.pak"
    path.write_bytes(CHECKED)
    with vantrel.open(path) as f:
        assert f.read(10) == DATA[:10]
        assert f.read() == DATA[10:]
    source = io.BytesIO(PACKED)
    with vantrel.open(source) as f:
        pieces = iter(lambda: f.read(5000), b"")
        assert b"".join(pieces) == DATA
    assert not source.closed


@pytest.mark.parametrize("packed, error", [
    (PACKED[:len(PACKED) // 2], vantrel.DataTruncatedError),
    (with_wrong_check_value(CHECKED), vantrel.CheckMismatchError),
], ids=["truncated", "check-mismatch"])
def test_open_raises_from_read(packed, error):
    with vantrel.open(io.BytesIO(packed)) as f, pytest.raises(error):
        f.read()


def test_check_value_through_every_call(tmp_path):
    assert vantrel.unpack(CHECKED) == DATA
    assert CHECKED[:-16] == PACKED and CHECKED[-16:-12] == b"VCK1"
    source, packed, restored = tmp_path / "x", tmp_path / "x.pak", tmp_path / "x.upk"
    source.write_bytes(DATA)
    vantrel.pack_file(source, packed, check=True)
    assert packed.read_bytes() == CHECKED
    assert vantrel.unpack_file(packed, restored).checked
    assert not vantrel.unpack_file(tmp_path / "x.pak", restored).trailing_bytes
    streamed = io.BytesIO()
    vantrel.pack_stream(io.BytesIO(DATA), streamed, check=True)
    assert streamed.getvalue() == CHECKED
    assert vantrel.unpack_stream(io.BytesIO(CHECKED), io.BytesIO()).checked

    packed.write_bytes(with_wrong_check_value(CHECKED))
    restored.unlink()
    cases = [
        lambda: vantrel.unpack(packed.read_bytes()),
        lambda: vantrel.unpack_file(packed, restored),
        lambda: vantrel.test_file(packed),
        lambda: vantrel.unpack_stream(io.BytesIO(packed.read_bytes()), io.BytesIO()),
    ]
    for call in cases:
        with pytest.raises(vantrel.CheckMismatchError):
            call()
    assert not restored.exists()
