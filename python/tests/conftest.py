"""Frames and the command-line tool for the module's tests."""
import json
import os
import subprocess

import numpy as np
import pytest


def chart(w, h, layout="nv21", shift=2.0):
    """A frame of bright bars on a dark ground with lateral aberration (red magnified by
    `shift` pixels at the corners, blue shrunk by half as much: unequal, so that a swapped
    chroma order shows), as (y (h, w), uv (ceil(h/2), 2*ceil(w/2))) in full-range BT.601."""
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    cx, cy = w / 2, h / 2

    def scene(scale):
        x = (xx - cx) / scale + cx
        y = (yy - cy) / scale + cy
        return np.where(((x // 8) % 2 == 0) & ((y // 24) % 2 == 0), 235.0, 30.0)

    k = shift / np.hypot(cx, cy)
    r, g, b = scene(1 + k), scene(1.0), scene(1 - k / 2)
    luma = 0.299 * r + 0.587 * g + 0.114 * b
    cb, cr = 128 + (b - luma) * 0.564, 128 + (r - luma) * 0.713
    hp, wp = (h + 1) // 2, (w + 1) // 2

    def sub(p):
        p = np.pad(p, ((0, 2 * hp - h), (0, 2 * wp - w)), mode="edge")
        return np.clip(np.rint(p.reshape(hp, 2, wp, 2).mean(axis=(1, 3))), 0, 255).astype(np.uint8)

    uv = np.empty((hp, wp, 2), np.uint8)
    first, second = (cr, cb) if layout == "nv21" else (cb, cr)
    uv[..., 0], uv[..., 1] = sub(first), sub(second)
    return np.clip(np.rint(luma), 0, 255).astype(np.uint8), uv.reshape(hp, 2 * wp)


@pytest.fixture
def frame():
    return chart(128, 96)


class Tool:
    """The command-line tool, run on raw frames."""

    def __init__(self, path):
        self.path = path

    def run(self, *args, check=True):
        r = subprocess.run([self.path, *map(str, args)], capture_output=True, text=True)
        if check and r.returncode != 0:
            raise AssertionError(f"cactool {' '.join(map(str, args))}: {r.returncode}\n{r.stderr}")
        return r

    def tuning(self, *flags):
        return json.loads(self.run("tuning", *flags).stdout)

    def correct(self, tmp_path, y, uv, w, layout, tuning=None, flags=()):
        """Corrects planes held in arrays of (rows, stride) bytes with the tool; returns the
        corrected planes in the same shapes."""
        src, dst = tmp_path / f"in.{layout}", tmp_path / f"out.{layout}"
        src.write_bytes(y.tobytes() + uv.tobytes())
        args = ["correct", src, dst, "--size", f"{w}x{y.shape[0]}",
                "--y-stride", y.shape[1], "--c-stride", uv.shape[1], *flags]
        if tuning is not None:
            (tmp_path / "t.json").write_text(json.dumps(tuning))
            args += ["--tuning", tmp_path / "t.json"]
        self.run(*args)
        out = np.fromfile(dst, np.uint8)
        return out[: y.size].reshape(y.shape), out[y.size:].reshape(uv.shape)


@pytest.fixture(scope="session")
def driver():
    """The realignment through the C API (python/tests/lateral_driver.cc)."""
    path = os.environ.get("CAC_LATERAL_DRIVER")
    if not path:
        pytest.skip("CAC_LATERAL_DRIVER names no driver to compare with")
    return path


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("CACTOOL")
    if not path:
        pytest.skip("CACTOOL names no cactool to compare with (built with CAC_BUILD_TOOLS)")
    return Tool(os.path.abspath(path))


@pytest.fixture(scope="session")
def sample(tool, tmp_path_factory):
    """sample(w, h, layout, shift): the tool's sample chart, whose red is magnified and blue
    shrunk by `shift` pixels at the corners, as one (h*3/2, w) array; and its file."""
    made = {}

    def make(w, h, layout="nv21", shift=1.5):
        key = (w, h, layout, shift)
        if key not in made:
            path = tmp_path_factory.mktemp("sample") / f"chart.{layout}"
            tool.run("sample", path, "--size", f"{w}x{h}", "--shift", shift)
            made[key] = path
        path = made[key]
        return np.fromfile(path, np.uint8).reshape(h * 3 // 2, w), path

    return make
