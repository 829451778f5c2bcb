"""`pip install --no-build-isolation .` from a copy of the source tree, as a user installs the
package from a clone, into a virtual environment that sees the system's packages (numpy,
setuptools); then the installed package, imported from there, corrects a frame.

    pip_install.py SOURCE WORKDIR [CACTOOL]

Then a plain `pip install .`'s build (pip's own build environment) with Debian's wheels of
setuptools and wheel standing in for the package index, when they are there.

Exits 77 (skipped) when the interpreter lacks what the install needs offline: venv with
ensurepip, setuptools and wheel (Debian: python3-venv, python3-setuptools, python3-wheel).
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

SKIP = 77


def copy_tree(src, dst):
    """The files of a clone: git's list when the tree is a checkout (untracked, not ignored
    files included), else everything but build output."""
    try:
        listed = subprocess.run(["git", "-C", str(src), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                check=True, capture_output=True).stdout.split(b"\0")
    except (OSError, subprocess.CalledProcessError):
        shutil.copytree(src, dst, ignore=shutil.ignore_patterns("build", ".git", "out", "*.egg-info"))
        return
    for name in filter(None, listed):
        rel = os.fsdecode(name)
        if not (src / rel).is_file():
            continue  # deleted in the work tree
        (dst / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src / rel, dst / rel)


def main():
    src, work = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    tool = sys.argv[3] if len(sys.argv) > 3 else None
    for module, package in [("venv", "python3-venv"), ("ensurepip", "python3-venv"),
                            ("setuptools", "python3-setuptools"), ("wheel", "python3-wheel")]:
        if importlib.util.find_spec(module) is None:
            print(f"skipped: {sys.executable} has no {module} (Debian: {package})")
            return SKIP
    shutil.rmtree(work, ignore_errors=True)
    clone, env_dir = work / "clone", work / "venv"
    clone.mkdir(parents=True)
    copy_tree(src, clone)
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)], check=True)
    python = env_dir / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "LD_PRELOAD")}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "."],
                   cwd=clone, env=env, check=True)

    # From elsewhere than the clone, so that nothing of the source tree is imported.
    frame = work / "frame.nv21"
    script = f"""
import importlib.metadata, os, sys
import numpy as np
import cac
here = os.path.dirname(cac.__file__)
assert here.startswith({str(env_dir)!r}), here
assert os.path.isfile(os.path.join(here, "__init__.pyi")) and os.path.isfile(os.path.join(here, "py.typed"))
assert cac.__version__ == importlib.metadata.version("cac"), (cac.__version__, importlib.metadata.version("cac"))
path = {str(frame)!r}
if os.path.exists(path):
    f = np.fromfile(path, np.uint8).reshape(720, 640)
else:
    f = np.full((72, 64), 128, np.uint8)
    f[:48, 32:] = 230
stats = cac.correct(f, layout="nv21")
assert stats.edges > 0 and stats.corrected > 0, stats
if os.path.exists(path):
    assert stats.model is not None, stats
print(cac.__version__, stats)
"""
    if tool:
        subprocess.run([tool, "sample", str(frame), "--size", "640x480"], check=True)
    r = subprocess.run([str(python), "-c", script], cwd=work, env=env, capture_output=True, text=True)
    sys.stdout.write(r.stdout)
    sys.stderr.write(r.stderr)
    if r.returncode != 0:
        return r.returncode
    return isolated_build(clone, work, env)


def isolated_build(clone, work, env):
    """Plain `pip install .` (pip's own build environment, its build requirements from an
    index), as where the package index is reachable: Debian's wheels of setuptools and wheel
    stand in for the index. A wheel is built in an environment without the system's
    packages, and must hold the whole package."""
    wheels = Path("/usr/share/python-wheels")
    if not (list(wheels.glob("setuptools-*.whl")) and list(wheels.glob("wheel-*.whl"))):
        print(f"isolated build skipped: no setuptools and wheel wheels in {wheels} "
              "(Debian: python3-setuptools-whl, python3-wheel-whl)")
        return 0
    bare = work / "bare"
    subprocess.run([sys.executable, "-m", "venv", str(bare)], check=True)
    shutil.rmtree(clone / "build", ignore_errors=True)
    subprocess.run([str(bare / "bin" / "python"), "-m", "pip", "wheel", "--no-deps", "--no-index",
                    "--find-links", str(wheels), "-w", str(work / "wheels"), "."], cwd=clone, env=env, check=True)
    (wheel,) = (work / "wheels").glob("cac-*.whl")
    names = zipfile.ZipFile(wheel).namelist()
    for want in ("cac/__init__.py", "cac/__init__.pyi", "cac/py.typed", "cac/_cac.", "cac/libcac.so", "cac/liblog.so"):
        if not any(n.startswith(want) for n in names):
            print(f"{wheel.name} lacks {want}: {names}", file=sys.stderr)
            return 1
    print(f"isolated build: {wheel.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
