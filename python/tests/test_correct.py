"""Frames in numpy arrays, corrected in place, against the command-line tool's result."""
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import cac
from conftest import chart

# A tuning that corrects both kinds of fringe, so that many positions change. Its blue curve
# differs from the red: with the same curves and windows the correction is the same under a
# swap of red and blue, and a wrong chroma order would not show.
OPEN = {"threshold": {"rgRatioMax": 32640, "bgRatioMin": 0, "lumaTH": 150},
        "gamma": {"R": "srgb", "G": "srgb", "B": "bt709"}}


def padded(plane, stride):
    """The plane in a buffer of `stride`-byte rows (padding 0x5A), and a view of its bytes."""
    buf = np.full((plane.shape[0], stride), 0x5A, np.uint8)
    buf[:, : plane.shape[1]] = plane
    return buf, buf[:, : plane.shape[1]]


@pytest.mark.parametrize("layout", ["nv21", "nv12"])
@pytest.mark.parametrize("size", [(128, 96), (63, 47)])
@pytest.mark.parametrize("tuning", [None, OPEN])
def test_separate_planes_equal_the_tool(tmp_path, tool, layout, size, tuning):
    w, h = size
    y, uv = chart(w, h, layout)
    want_y, want_uv = tool.correct(tmp_path, y, uv, w, layout, tuning)
    assert (want_y != y).any() and (want_uv != uv).any(), "the tool changed nothing: a weak case"
    stats = cac.correct(y, uv, layout=layout, tuning=tuning)
    np.testing.assert_array_equal(y, want_y)
    np.testing.assert_array_equal(uv, want_uv)
    assert stats.edges > 0 and 0 < stats.corrected <= stats.edges


@pytest.mark.parametrize("layout", ["nv21", "nv12"])
def test_padded_rows_equal_the_tool_and_keep_their_padding(tmp_path, tool, layout):
    y, uv = chart(128, 96, layout)
    ybuf, yview = padded(y, 160)
    cbuf, cview = padded(uv, 144)
    want_y, want_uv = tool.correct(tmp_path, ybuf, cbuf, 128, layout, OPEN)
    ybuf2, cbuf2 = ybuf.copy(), cbuf.copy()

    cac.correct(yview, cview, layout=layout, tuning=OPEN)  # views of padded rows
    np.testing.assert_array_equal(ybuf, want_y)
    np.testing.assert_array_equal(cbuf, want_uv)
    assert (ybuf[:, 128:] == 0x5A).all() and (cbuf[:, 128:] == 0x5A).all()

    cac.correct(ybuf2, cbuf2, layout=layout, tuning=OPEN, width=128)  # whole rows and width=
    np.testing.assert_array_equal(ybuf2, want_y)
    np.testing.assert_array_equal(cbuf2, want_uv)


def test_one_buffer_and_pair_arrays_equal_separate_planes(frame):
    y, uv = frame
    ref_y, ref_uv = y.copy(), uv.copy()
    cac.correct(ref_y, ref_uv, layout="nv12", tuning=OPEN)
    assert (ref_y != y).any()

    buf = np.concatenate([y, uv])  # (h*3/2, w)
    cac.correct(buf, layout="nv12", tuning=OPEN)
    np.testing.assert_array_equal(buf, np.concatenate([ref_y, ref_uv]))

    wide = np.full((buf.shape[0], 200), 7, np.uint8)  # one buffer of padded rows
    wide[:, :128] = np.concatenate([y, uv])
    cac.correct(wide, layout="nv12", tuning=OPEN, width=128)
    np.testing.assert_array_equal(wide[:, :128], np.concatenate([ref_y, ref_uv]))
    assert (wide[:, 128:] == 7).all()

    y2, pairs = y.copy(), uv.copy().reshape(48, 64, 2)  # chroma as (h/2, w/2, 2)
    cac.correct(y2, pairs, layout="nv12", tuning=OPEN)
    np.testing.assert_array_equal(y2, ref_y)
    np.testing.assert_array_equal(pairs.reshape(48, 128), ref_uv)


def test_views_whose_last_row_ends_short_of_a_stride(frame):
    # The library copies whole strides of every row, the last included; for a view whose
    # last row's padding lies outside the memory the array owns, the module must not read
    # past it, and the result must not differ.
    y, uv = frame
    ref_y, ref_uv = y.copy(), uv.copy()
    cac.correct(ref_y, ref_uv, layout="nv21", tuning=OPEN)

    stride = 150
    ybuf = np.zeros((95 * stride + 128,), np.uint8)
    cbuf = np.zeros((47 * stride + 128,), np.uint8)
    yv = np.lib.stride_tricks.as_strided(ybuf, (96, 128), (stride, 1), writeable=True)
    cv = np.lib.stride_tricks.as_strided(cbuf, (48, 128), (stride, 1), writeable=True)
    yv[...] = y
    cv[...] = uv
    cac.correct(yv, cv, layout="nv21", tuning=OPEN)
    np.testing.assert_array_equal(yv, ref_y)
    np.testing.assert_array_equal(cv, ref_uv)


def test_dict_and_keywords_agree(frame):
    kwargs = dict(rgRatioMax=32640, bgRatioMin=0, lumaTH=150, gamma="srgb", gammaB="bt709")
    assert cac.tuning(OPEN) == cac.tuning(**kwargs)
    a, b = [tuple(p.copy() for p in frame) for _ in range(2)]
    cac.correct(*a, layout="nv21", tuning=OPEN)
    cac.correct(*b, layout="nv21", **kwargs)
    for p, q in zip(a, b):
        np.testing.assert_array_equal(p, q)
    # Keywords override the dict, as the tool's flags override its file.
    assert cac.tuning(OPEN, lumaTH=99)["threshold"]["lumaTH"] == 99
    # numpy values are taken as the numbers they hold.
    assert cac.tuning(lumaTH=np.uint8(99), dynamicEdgeTH=np.bool_(True)) == cac.tuning(lumaTH=99, dynamicEdgeTH=True)


def test_library_refusal_is_raised_with_its_lines_and_leaves_the_frame(frame):
    y, uv = frame
    y0, uv0 = y.copy(), uv.copy()
    with pytest.raises(cac.LibraryError) as e:
        cac.correct(y, uv, layout="nv21", gammaG=[0xFF00] * 64)  # a curve with no inverse
    assert "Gamma error" in str(e.value)
    assert "Gamma error" in e.value.lines
    assert isinstance(e.value, RuntimeError)
    np.testing.assert_array_equal(y, y0)
    np.testing.assert_array_equal(uv, uv0)


def test_frames_from_several_threads_equal_one_at_a_time(frame):
    ref = tuple(p.copy() for p in frame)
    cac.correct(*ref, layout="nv21", tuning=OPEN)
    frames = [tuple(p.copy() for p in frame) for _ in range(8)]
    errors = []

    def work(f):
        try:
            for _ in range(3):
                g = tuple(p.copy() for p in frame)
                cac.correct(*g, layout="nv21", tuning=OPEN)
                for p, q in zip(g, ref):
                    np.testing.assert_array_equal(p, q)
            cac.correct(*f, layout="nv21", tuning=OPEN)
        except Exception as exc:  # reported by the main thread
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(f,)) for f in frames]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for f in frames:
        for p, q in zip(f, ref):
            np.testing.assert_array_equal(p, q)


SCRIPT = """
import numpy as np, cac
from conftest import chart
y, uv = chart(64, 48)
cac.correct(y, uv, layout="nv21")
"""


@pytest.mark.parametrize("tags, shown, hidden", [
    (None, [], ["cac_oem"]),
    ("*:v", ["D/cac_oem: CAC processing done.", "D/cac_oem: total_count "], []),
    ("cac_oem:e", [], ["cac_oem"]),
])
def test_log_lines_reach_stderr_as_android_log_tags_says(tags, shown, hidden):
    env = dict(os.environ)
    env.pop("ANDROID_LOG_TAGS", None)
    if tags is not None:
        env["ANDROID_LOG_TAGS"] = tags
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(__file__), env.get("PYTHONPATH", "")])
    r = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    for s in shown:
        assert s in r.stderr
    for s in hidden:
        assert s not in r.stderr


@pytest.mark.parametrize("range_, matrix", [("limited", "bt709"), ("full", "bt2020"), ("limited", "bt601")])
def test_range_and_matrix_equal_the_tools_flags(tmp_path, tool, sample, range_, matrix):
    frame, _ = sample(320, 240, "nv12", 3.0)
    y, uv = frame[:240].copy(), frame[240:].copy()
    plain_y, plain_uv = y.copy(), uv.copy()
    cac.correct(plain_y, plain_uv, layout="nv12")
    want_y, want_uv = tool.correct(tmp_path, y, uv, 320, "nv12", flags=("--range", range_, "--matrix", matrix))
    cac.correct(y, uv, layout="nv12", range=range_, matrix=matrix)
    np.testing.assert_array_equal(y, want_y)
    np.testing.assert_array_equal(uv, want_uv)
    # The realignment worked in another R'G'B' than the default's.
    assert (uv != plain_uv).any() or (y != plain_y).any()


@pytest.mark.parametrize("kw, message", [({"range": "tv"}, "range: unknown range tv"),
                                         ({"matrix": "bt700"}, "matrix: unknown matrix bt700")])
def test_unknown_range_or_matrix_is_refused(kw, message):
    y, uv = chart(64, 48, "nv12")
    before = uv.copy()
    with pytest.raises(cac.TuningError, match=message):
        cac.correct(y, uv, layout="nv12", **kw)
    np.testing.assert_array_equal(uv, before)
