import os
import pathlib
import random

import pytest

# The sample files' folder comes from the build: CTest sets VANTREL_CORPUS_DIR
# from CMake's variable of that name.
CORPUS = os.environ.get("VANTREL_CORPUS_DIR")


def golden_files():
    """The rows of tests/golden/corpus.txt: name, size, packed size, SHA-256."""
    table = pathlib.Path(__file__).resolve().parents[1] / "golden" / "corpus.txt"
    rows = []
    for line in table.read_text().splitlines():
        if line and not line.startswith("#"):
            name, size, packed_size, sha256 = line.split()
            rows.append((name, int(size), int(packed_size), sha256))
    return rows


def missing_corpus():
    """Why the sample files cannot be used, or an empty string."""
    if not CORPUS:
        return "no folder of sample files: VANTREL_CORPUS_DIR is not set (ctest sets it from the build)"
    folder = pathlib.Path(CORPUS)
    if not folder.is_dir():
        return f"no sample files at {folder}"
    for name, *_ in golden_files():
        if not (folder / name).is_file():
            return f"no {name} among the sample files at {folder}"
    return ""


@pytest.fixture
def corpus():
    why = missing_corpus()
    if why:
        if os.environ.get("VANTREL_REQUIRE_ALL") == "1":
            pytest.fail(f"{why} (VANTREL_REQUIRE_ALL=1)")
        pytest.skip(why)
    return pathlib.Path(CORPUS)


def mixed_data(size, seed=1):
    """Text-like runs with random stretches: packs neither trivially nor not at all."""
    rng = random.Random(seed)
    words = [rng.randbytes(rng.randint(2, 9)) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(64) if rng.random() < 0.1 else rng.choice(words) + b" "
    return bytes(out[:size])
