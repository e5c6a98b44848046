import os
import pathlib
import random

import pytest

# The sample files: VANTREL_CORPUS_DIR as CTest sets it, else beside the tree.
CORPUS = pathlib.Path(os.environ.get(
    "VANTREL_CORPUS_DIR", pathlib.Path(__file__).resolve().parents[3] / "shared" / "corpus"))


def golden_files():
    """The rows of tests/golden/corpus.txt: name, size, packed size, SHA-256."""
    table = pathlib.Path(__file__).resolve().parents[1] / "golden" / "corpus.txt"
    rows = []
    for line in table.read_text().splitlines():
        if line and not line.startswith("#"):
            name, size, packed_size, sha256 = line.split()
            rows.append((name, int(size), int(packed_size), sha256))
    return rows


@pytest.fixture
def corpus():
    missing = [name for name, *_ in golden_files() if not (CORPUS / name).is_file()]
    if missing:
        why = f"no sample files at {CORPUS}" if not CORPUS.is_dir() else \
            f"no {missing[0]} among the sample files at {CORPUS}"
        if os.environ.get("VANTREL_REQUIRE_ALL") == "1":
            pytest.fail(f"{why} (VANTREL_REQUIRE_ALL=1)")
        pytest.skip(why)
    return CORPUS


def mixed_data(size, seed=1):
    """Text-like runs with random stretches: packs neither trivially nor not at all."""
    rng = random.Random(seed)
    words = [rng.randbytes(rng.randint(2, 9)) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(64) if rng.random() < 0.1 else rng.choice(words) + b" "
    return bytes(out[:size])
