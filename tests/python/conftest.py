import os
import pathlib
import random

import pytest

# The sample files: VANTREL_CORPUS_DIR as CTest sets it, else beside the tree.
CORPUS = pathlib.Path(os.environ.get(
    "VANTREL_CORPUS_DIR", pathlib.Path(__file__).resolve().parents[3] / "shared" / "corpus"))


@pytest.fixture
def corpus():
    if not CORPUS.is_dir():
        pytest.skip(f"no sample files at {CORPUS}")
    return CORPUS


def mixed_data(size, seed=1):
    """Text-like runs with random stretches: packs neither trivially nor not at all."""
    rng = random.Random(seed)
    words = [rng.randbytes(rng.randint(2, 9)) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(64) if rng.random() < 0.1 else rng.choice(words) + b" "
    return bytes(out[:size])
