"""The build of the Python package `cac` for pip: CMake builds the compiled module and installs
the package (with the shared libraries it needs inside it) where setuptools makes the wheel.
The version is the project's, from CMakeLists.txt. CAC_CMAKE_ARGS adds arguments to CMake's
configure step (e.g. -DPython3_EXECUTABLE=... or -G Ninja)."""
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    m = re.search(r"project\(cac\s+VERSION\s+([0-9.]+)", text)
    if not m:
        raise RuntimeError("CMakeLists.txt: no project(cac VERSION ...)")
    return m.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        # The folder that holds the package: CMake installs cac/ into it.
        out = Path(self.get_ext_fullpath(ext.name)).resolve().parent.parent
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DCAC_BUILD_PYTHON=ON", "-DCAC_PYTHON_BUNDLE=ON", "-DCAC_PYTHON_INSTALL_DIR=.",
            "-DCAC_BUILD_TESTS=OFF", "-DCAC_BUILD_BENCHMARKS=OFF", "-DCAC_BUILD_TOOLS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            *shlex.split(os.environ.get("CAC_CMAKE_ARGS", "")),
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        for cmd in (configure,
                    ["cmake", "--build", str(build), "--target", "cac_python", "--parallel", jobs],
                    ["cmake", "--install", str(build), "--component", "python", "--prefix", str(out)]):
            print(" ".join(cmd), flush=True)
            subprocess.run(cmd, check=True)
        built = Path(self.get_ext_fullpath(ext.name))
        if not built.is_file():
            raise RuntimeError(f"CMake built no {built.name} (its Python is not {sys.executable}?)")


setup(
    version=project_version(),
    ext_modules=[Extension("cac._cac", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
