"""compression="pak" through fsspec, pandas and Dask, on a LocalCluster of
worker processes on loopback. Skipped where Debian's python3-fsspec,
python3-dask or python3-distributed are missing (failed under
VANTREL_REQUIRE_ALL=1, as CI runs)."""
import importlib
import logging
import os
import pathlib
import subprocess

import pytest

import vantrel


def need(*modules):
    for name in modules:
        try:
            importlib.import_module(name)
        except ImportError as e:
            why = f"{name} is not installed ({e}); scripts/install-deps.sh installs it"
            if os.environ.get("VANTREL_REQUIRE_ALL") == "1":
                pytest.fail(f"{why} (VANTREL_REQUIRE_ALL=1)")
            pytest.skip(why)


def packed_by_the_tool(data: bytes) -> bytes:
    """The tool's bytes for `data`, where CTest names the tool; else the
    library's, which the tool's tests hold equal to them."""
    tool = os.environ.get("VANTREL_TOOL")
    if not tool:
        return vantrel.pack(data)
    return subprocess.run([tool, "-c"], input=data, capture_output=True, check=True,
                          timeout=60).stdout


ROWS = 3000
FILES = 4


def rows_of(i):
    return "".join(f"{n},{n % 7},name{n % 13}\n" for n in range(i * ROWS, (i + 1) * ROWS))


@pytest.fixture
def folder(tmp_path):
    """FILES packed CSV files, each as the tool packs it."""
    for i in range(FILES):
        text = "x,y,name\n" + rows_of(i)
        (tmp_path / f"part{i}.csv.pak").write_bytes(packed_by_the_tool(text.encode()))
    return tmp_path


def test_fsspec_knows_the_compression(tmp_path):
    need("fsspec")
    import fsspec
    import fsspec.utils

    assert fsspec.utils.infer_compression("x.csv.pak") == "pak"
    path = str(tmp_path / "x.csv.pak")
    with fsspec.open(path, "wt", compression="infer", encoding="utf-8") as f:
        f.write("a,b\n1,é\n")
    assert (tmp_path / "x.csv.pak").read_bytes() == packed_by_the_tool("a,b\n1,é\n".encode())
    with fsspec.open(path, "rt", compression="infer", encoding="utf-8") as f:
        assert f.read() == "a,b\n1,é\n"
    with fsspec.open(path, "rb", compression="pak") as f:
        assert f.read(3) == b"a,b"


def test_pandas_reads_and_writes_through_fsspec(folder):
    need("fsspec", "pandas")
    import fsspec
    import pandas

    with fsspec.open(str(folder / "part0.csv.pak"), "rb", compression="infer") as f:
        frame = pandas.read_csv(f)
    assert len(frame) == ROWS and frame.x.sum() == sum(range(ROWS))


@pytest.fixture(scope="module")
def client():
    need("fsspec", "dask.dataframe", "dask.bag", "distributed")
    import distributed

    # Worker processes (not threads) on loopback only; each imports vantrel
    # first, which registers the compression in that process.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=logging.ERROR, preload=["vantrel"]) as cluster, \
            distributed.Client(cluster) as c:
        yield c


def test_a_cluster_reads_sums_and_writes_packed_csv(client, folder, tmp_path_factory):
    import dask.bag
    import dask.dataframe

    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()

    frame = dask.dataframe.read_csv(str(folder / "*.csv.pak"), compression="pak",
                                    blocksize=None)
    assert frame.npartitions == FILES
    assert frame.x.sum().compute() == sum(range(FILES * ROWS))
    assert frame.groupby("y").x.count().compute().sum() == FILES * ROWS

    lines = dask.bag.read_text(str(folder / "*.csv.pak"), compression="pak")
    assert lines.count().compute() == FILES * (ROWS + 1)
    assert lines.filter(lambda line: line.startswith("x,")).count().compute() == FILES

    out = tmp_path_factory.mktemp("written")
    written = (frame[frame.y == 3]).to_csv(str(out / "part-*.csv.pak"), compression="pak",
                                            index=False)
    assert len(written) == FILES
    for name in written:
        packed = pathlib.Path(name).read_bytes()
        assert packed == packed_by_the_tool(vantrel.unpack(packed)), name
    back = dask.dataframe.read_csv(str(out / "*.csv.pak"), compression="pak", blocksize=None)
    assert back.x.sum().compute() == sum(n for n in range(FILES * ROWS) if n % 7 == 3)


def test_a_damaged_file_fails_the_computation_with_vantrel_s_error(client, folder):
    import dask.bag

    whole = (folder / "part1.csv.pak").read_bytes()
    (folder / "part1.csv.pak").write_bytes(whole[:len(whole) // 2])
    lines = dask.bag.read_text(str(folder / "*.csv.pak"), compression="pak")
    with pytest.raises(vantrel.DataTruncatedError):
        lines.count().compute()
