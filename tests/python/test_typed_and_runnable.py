"""The package's type information, and python3 -m vantrel."""
import ast
import os
import pathlib
import re
import subprocess
import sys

import pytest

import vantrel
from vantrel import _vantrel
from conftest import mixed_data

PACKAGE = pathlib.Path(vantrel.__file__).parent
DATA = mixed_data(200_003)


def parameters_of_extension(function):
    """The parameter names in the first line of a pybind11 docstring."""
    inside = re.match(r"\w+\((.*)\) ->", function.__doc__.splitlines()[0])[1]
    names = [part.split(":")[0].strip() for part in inside.split(",") if part.strip()]
    return [n for n in names if n not in ("*", "self")]


def parameters_of_stub(node):
    a = node.args
    return [p.arg for p in a.posonlyargs + a.args + a.kwonlyargs if p.arg != "self"]


def test_the_stub_matches_the_extension():
    assert (PACKAGE / "py.typed").is_file()
    stub = ast.parse((PACKAGE / "_vantrel.pyi").read_text())
    functions = {n.name: n for n in stub.body if isinstance(n, ast.FunctionDef)}
    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    constants = {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    public = {n for n in dir(_vantrel) if not n.startswith("_")}
    assert set(functions) | set(classes) | constants == public
    for name, node in functions.items():
        if name != "describe":  # its one argument is positional, unnamed in the extension
            extension = parameters_of_extension(getattr(_vantrel, name))
            assert parameters_of_stub(node) == extension, name
    for name, node in classes.items():
        members = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
        extension = getattr(_vantrel, name)
        assert set(members) - {"__init__"} == {n for n in dir(extension) if not n.startswith("_")}
        for member, definition in members.items():
            if member != "__init__" and not definition.decorator_list:
                assert parameters_of_stub(definition) == \
                    parameters_of_extension(getattr(extension, member)), f"{name}.{member}"


def run(*arguments, stdin=b"", cwd=None):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    return subprocess.run([sys.executable, "-m", "vantrel", *arguments], input=stdin,
                          capture_output=True, cwd=cwd, env=env, timeout=120)


@pytest.mark.parametrize("options", [[], ["--check"], ["--best"], ["-T", "3"], ["--fast"]])
def test_packs_unpacks_and_tests_files(tmp_path, options):
    (tmp_path / "a.txt").write_bytes(DATA)
    (tmp_path / "b").write_bytes(b"")
    done = run(*options, "a.txt", "b", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    expected = vantrel.pack(DATA, check="--check" in options, best="--best" in options)
    assert (tmp_path / "a.txt.pak").read_bytes() == expected
    assert (tmp_path / "a.txt").read_bytes() == DATA  # kept
    assert run("-t", "a.txt.pak", "b.pak", cwd=tmp_path).returncode == 0
    (tmp_path / "a.txt").unlink()
    done = run("-d", "a.txt.pak", "b.pak", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "a.txt").read_bytes() == DATA and (tmp_path / "b").read_bytes() == b""


@pytest.mark.parametrize("arguments, stdin, out", [
    ([], DATA, vantrel.pack(DATA)),
    (["-"], DATA, vantrel.pack(DATA)),
    (["--check"], DATA, vantrel.pack(DATA, check=True)),
    (["-d"], vantrel.pack(DATA) + b"tail", DATA),
    (["-t"], vantrel.pack(DATA), b""),
], ids=["pack", "dash", "check", "unpack", "test"])
def test_standard_input_to_standard_output(arguments, stdin, out):
    done = run(*arguments, stdin=stdin)
    assert (done.returncode, done.stdout, done.stderr) == (0, out, b"")


@pytest.mark.parametrize("arguments, prepare, says", [
    (["missing"], None, "missing: cannot read the source"),
    (["-d", "plain"], b"x", "plain: the name does not end in .pak"),
    (["-d", "bad.pak"], b"not packed", "bad.pak: "),
    (["-t", "cut.pak"], vantrel.pack(DATA)[:5000], "cut.pak: packed data is truncated"),
    (["-T", "-1", "x"], None, "--threads"),
], ids=["missing", "no-suffix", "not-packed", "truncated", "bad-threads"])
def test_failures_are_reported(tmp_path, arguments, prepare, says):
    if prepare is not None:
        (tmp_path / arguments[-1]).write_bytes(prepare)
    done = run(*arguments, cwd=tmp_path)
    assert done.returncode in (1, 2) and says in done.stderr.decode(), done.stderr
    assert done.stdout == b""
    made = set(os.listdir(tmp_path)) - {arguments[-1]}
    assert made == set()  # no output of a failed run


def test_an_error_does_not_stop_the_other_files(tmp_path):
    (tmp_path / "a").write_bytes(b"abc")
    done = run("missing", "a", cwd=tmp_path)
    assert done.returncode == 1
    assert vantrel.unpack((tmp_path / "a.pak").read_bytes()) == b"abc"
