"""The realignment: estimation, calibration over frames and application, against the C API
called directly (lateral_driver), and on charts of known aberration."""
import json
import math
import subprocess

import numpy as np
import pytest

import cac


def run(driver, *args):
    r = subprocess.run([driver, *map(str, args)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def expected_k1(w, h, shift):
    return shift / math.hypot(w / 2, h / 2)  # red out, blue in by `shift` px at the corners


@pytest.mark.parametrize("layout", ["nv21", "nv12"])
def test_estimate_equals_the_c_api_and_finds_the_aberration(driver, sample, layout):
    w, h = 640, 480
    frame, path = sample(w, h, layout)
    e = cac.lateral_estimate(frame, layout=layout)
    assert e.to_dict() == json.loads(run(driver, "estimate", w, h, layout, path))
    assert e.accepted and e.frames == 1 and e.sectors == 4
    k = expected_k1(w, h, 1.5)
    assert e.model["red"]["k1"] == pytest.approx(k, rel=0.1)
    assert -2 * k < e.model["blue"]["k1"] < -k / 2
    assert e.model == e.fit and "accepted" in repr(e)

    assert e.acceptedChannels == 3 and e.redNonRadial < 0.2 and e.blueNonRadial < 0.2
    # A margin beyond the frame's magnification leaves it alone.
    assert cac.lateral_estimate(frame, layout=layout, k1Margin=0.01).accepted is False

    opts = cac.lateral_estimate(frame, layout=layout, maxPoints=100)
    assert opts.to_dict() == json.loads(run(driver, "estimate", w, h, layout, path, 100))
    assert opts.points < e.points


def test_estimate_takes_planes_padded_rows_and_read_only_arrays(sample):
    frame, _ = sample(640, 480)
    want = cac.lateral_estimate(frame, layout="nv21").to_dict()
    wide = np.zeros((720, 700), np.uint8)
    wide[:, :640] = frame
    wide.flags.writeable = False
    assert cac.lateral_estimate(wide[:480, :640], wide[480:, :640], layout="nv21").to_dict() == want
    assert cac.lateral_estimate(wide, layout="nv21", width=640).to_dict() == want


@pytest.mark.parametrize("threads", [1, 4])
def test_apply_equals_the_c_api_and_removes_the_aberration(driver, sample, tmp_path, threads):
    w, h = 640, 480
    frame, path = sample(w, h)
    e = cac.lateral_estimate(frame, layout="nv21")
    (tmp_path / "model.json").write_text(json.dumps(e.to_dict()))
    run(driver, "apply", w, h, "nv21", tmp_path / "model.json", path, tmp_path / "out.nv21", 1)
    want = np.fromfile(tmp_path / "out.nv21", np.uint8).reshape(frame.shape)

    by_estimate, by_dict = frame.copy(), frame.copy()
    cac.lateral_apply(by_estimate, layout="nv21", model=e, numThreads=threads)
    cac.lateral_apply(by_dict[:h], by_dict[h:], layout="nv21", model=e.model, numThreads=threads)
    assert (want != frame).any()
    np.testing.assert_array_equal(by_estimate, want)
    np.testing.assert_array_equal(by_dict, want)

    after = cac.lateral_estimate(by_estimate, layout="nv21").fit
    for ch in ("red", "blue"):
        assert abs(after[ch]["k1"]) < 0.1 * abs(e.fit[ch]["k1"])


def test_apply_in_the_frames_colour_matrix(sample):
    frame, _ = sample(640, 480)
    model = cac.lateral_estimate(frame, layout="nv21")
    out = {}
    for matrix in ("bt601-full", "bt601-limited", "bt709-full"):
        out[matrix] = frame.copy()
        cac.lateral_apply(out[matrix], layout="nv21", model=model, colorMatrix=matrix)
    default = frame.copy()
    cac.lateral_apply(default, layout="nv21", model=model)
    np.testing.assert_array_equal(default, out["bt601-full"])
    assert (out["bt601-limited"] != default).any() and (out["bt709-full"] != default).any()
    detail = frame.copy()
    cac.lateral_apply(detail, layout="nv21", model=model, lumaDetail=True)
    assert (detail != default).any()


def test_apply_in_padded_rows_leaves_the_padding(sample):
    frame, _ = sample(640, 480)
    want = frame.copy()
    model = cac.lateral_estimate(frame, layout="nv21")
    cac.lateral_apply(want, layout="nv21", model=model)
    wide = np.full((720, 656), 0xA5, np.uint8)
    wide[:, :640] = frame
    cac.lateral_apply(wide, layout="nv21", model=model, width=640)
    np.testing.assert_array_equal(wide[:, :640], want)
    assert (wide[:, 640:] == 0xA5).all()


def test_identity_model_changes_nothing(sample):
    frame, _ = sample(320, 240)
    before = frame.copy()
    identity = {"version": 1, "red": {"k1": 0}, "blue": {"k1": 0.0, "k3": 0}}
    cac.lateral_apply(frame, layout="nv21", model=identity)
    np.testing.assert_array_equal(frame, before)


def test_calibration_over_frames_equals_the_c_api(driver, sample):
    w, h = 640, 480
    frames = [sample(w, h, "nv21", s) for s in (1.0, 1.5, 2.0)]
    for decay in (0.0, 0.5):
        acc, again = cac.LateralAccumulator(decay), cac.LateralAccumulator(decay=decay)
        for f, _ in frames:
            again.add(acc.add_frame(f, layout="nv21"))
        want = json.loads(run(driver, "calibrate", w, h, "nv21", decay, *(p for _, p in frames)))
        assert acc.frames == again.frames == 3
        assert acc.result().to_dict() == want
        assert again.result().to_dict() == want
    empty = cac.LateralAccumulator().result()
    assert not empty.accepted and empty.frames == 0


def test_bad_realignment_input():
    y = np.zeros((48, 64), np.uint8)
    uv = np.full((24, 64), 128, np.uint8)
    ident = {"version": 1, "red": {"k1": 0}, "blue": {"k1": 0}}
    cases = [
        (lambda: cac.lateral_estimate(y, uv, layout="nv21", maxPoint=3), cac.TuningError,
         "maxPoint: unknown estimate option"),
        (lambda: cac.lateral_estimate(y, uv, layout="nv21", maxPoints=-1), cac.TuningError,
         "maxPoints: -1 is out of range 0 to 4294967295"),
        (lambda: cac.lateral_estimate(y, uv, layout="nv21", fitCubic=2), cac.TuningError,
         "fitCubic: expected true, false, 0 or 1, got 2"),
        (lambda: cac.lateral_estimate(y, uv, layout="nv21", maxStdErr="small"), cac.TuningError,
         "maxStdErr: expected a number, got str"),
        (lambda: cac.lateral_estimate(y, uv, layout="nv21", maxStdErr=-1.0), cac.LibraryError,
         "cac_lateral_estimate: options out of range"),
        (lambda: cac.LateralAccumulator().result(minSignificance=-8), cac.TuningError,
         "strictStdErr 0 to 1 and minSignificance 0 to 1000000 expected"),
        (lambda: cac.lateral_estimate(y.astype(np.int16), uv, layout="nv21"), TypeError,
         "y: expected dtype uint8, got int16"),
        (lambda: cac.lateral_apply(y, uv, layout="nv21", model="lens.json"), TypeError,
         "model: expected a dict in the form of a lens model file, or an estimate; got str"),
        (lambda: cac.lateral_apply(y, uv, layout="nv21", model=ident, numThreads=9), cac.TuningError,
         "numThreads: 9 is out of range 1 to 8"),
        (lambda: cac.lateral_apply(y, uv, layout="nv21", model=ident, colorMatrix="bt601"), cac.TuningError,
         "colorMatrix: unknown matrix bt601; the matrices are bt601-full, bt601-limited"),
        (lambda: cac.lateral_apply(y[::-1], uv, layout="nv21", model=ident), ValueError,
         "y: rows must follow each other"),
        (lambda: cac.LateralAccumulator(1.5), cac.LibraryError,
         "cac_lateral_accumulator_init: decay 1.5 is outside 0 to 1"),
    ]
    for call, exc, message in cases:
        with pytest.raises(exc) as e:
            call()
        assert message in str(e.value)
    ro = y.copy()
    ro.flags.writeable = False
    with pytest.raises(ValueError, match="y: the array is read-only"):
        cac.lateral_apply(ro, uv, layout="nv21", model=ident)


def test_calibration_and_realigned_correction_equal_the_tool(tool, sample, tmp_path):
    w, h = 640, 480
    frames = [sample(w, h, "nv21", s) for s in (1.5, 1.55)]
    acc = cac.LateralAccumulator()
    for f, _ in frames:
        acc.add_frame(f, layout="nv21")
    lens = acc.result()
    r = tool.run("calibrate", *(p for _, p in frames), "--size", f"{w}x{h}", "-o", tmp_path / "lens.json")
    want = json.loads((tmp_path / "lens.json").read_text())
    assert lens.accepted, r.stderr
    assert lens.to_dict() == want

    # Realigned (the tool with the luma's detail), then corrected: as 'cactool correct --lateral
    # FILE --residual off' does, here with the plain defaults in a tuning file (after a model the
    # tool's own defaults are its clean-up).
    frame, path = frames[0]
    (tmp_path / "plain.json").write_text(tool.run("tuning").stdout)
    tool.run("correct", path, tmp_path / "out.nv21", "--size", f"{w}x{h}", "--lateral", tmp_path / "lens.json",
             "--residual", "off", "--tuning", tmp_path / "plain.json")
    mine = frame.copy()
    cac.lateral_apply(mine, layout="nv21", model=want, lumaDetail=True)
    cac.correct(mine, layout="nv21", lateral="off")
    assert (mine != frame).any()
    np.testing.assert_array_equal(mine, np.fromfile(tmp_path / "out.nv21", np.uint8).reshape(frame.shape))
