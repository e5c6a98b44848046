"""The Python package vantrel, its extension built by CMake (python/).

    python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation .
    python3 setup.py sdist        # dist/vantrel-X.tar.gz, installable offline too

The metadata is in pyproject.toml; the version comes from CMakeLists.txt.
Needs cmake, a C++20 compiler, python3-dev and pybind11-dev; nothing is
downloaded. The CMake build goes to build-pip/ (or $VANTREL_PIP_BUILD_DIR).
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(os.environ.get("VANTREL_PIP_BUILD_DIR", ROOT / "build-pip")).resolve()
BUILD.mkdir(parents=True, exist_ok=True)  # egg_info's folder must exist
VERSION = re.search(r"project\(Vantrel VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())[1]


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = BUILD / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(cmake), *generator,
            "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}",
            "-DVANTREL_BUILD_TESTS=OFF", "-DVANTREL_BUILD_CLI=OFF", "-DVANTREL_BUILD_APP=OFF",
            "-DVANTREL_BUILD_BENCH=OFF", "-DVANTREL_BUILD_PYTHON=ON"])
        jobs = str(min(8, os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", str(cmake), "--target", "vantrel_python",
                               "--parallel", jobs])
        built = cmake / "python" / self.get_ext_filename(ext.name)
        if not built.exists():
            sys.exit(f"setup.py: CMake did not build {built} (see its messages above)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=VERSION,
    packages=["vantrel"],
    package_dir={"": "python"},
    package_data={"vantrel": ["py.typed", "_vantrel.pyi"]},
    ext_modules=[Extension("vantrel._vantrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD / "setuptools")},
             "egg_info": {"egg_base": str(BUILD)}},
    zip_safe=False,
)
