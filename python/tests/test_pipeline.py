"""correct() as `cactool correct` runs a frame: the same bytes and the same statistics, with
the defaults (auto realignment, gated, then the edge correction with the clean-up tuning)
and with each of the choices that the tool's flags make."""
import json

import numpy as np
import pytest

import cac

W, H = 640, 480


def tool_run(tool, tmp_path, path, layout, *flags):
    """The tool's output frame and its --stats-json record of the frame."""
    out, stats = tmp_path / f"out.{layout}", tmp_path / "stats.json"
    tool.run("correct", path, out, "--size", f"{W}x{H}", "--stats-json", stats, *flags)
    records = [json.loads(line) for line in stats.read_text().splitlines() if line.strip()]
    frames = [r for r in records if r.get("frame") == 0]
    assert len(frames) == 1, records
    return np.fromfile(out, np.uint8).reshape(H * 3 // 2, W), frames[0]


def assert_same_stats(stats, record):
    assert (stats.edges, stats.threshold, stats.corrected, stats.realigned) == (
        record["edges"], record["threshold"], record["corrected"], record["realigned"])
    assert stats.corrected <= stats.edges
    assert stats.ms > 0


@pytest.mark.parametrize("layout", ["nv21", "nv12"])
def test_the_defaults_give_the_tools_bytes_and_figures(tool, sample, tmp_path, layout):
    frame, path = sample(W, H, layout)
    before = frame.copy()
    want, record = tool_run(tool, tmp_path, path, layout)
    stats = cac.correct(frame, layout=layout)
    np.testing.assert_array_equal(frame, want)
    # Both stages ran: the model moved the frame, and the clean-up tuning followed.
    assert stats.model is not None and stats.model == record["lateral"]
    assert stats.estimate.accepted and record.get("lateralAccepted", True)
    assert stats.model == stats.estimate.model
    assert stats.threshold == cac.tuning(edgeTH=20)["threshold"]["edgeTH"] == 20
    assert_same_stats(stats, record)
    # Each stage counts its own changes: together they cover every position that differs
    # from the frame as it came in (the edge correction may also undo a realigned one).
    changed = ((before[:H].reshape(H // 2, 2, W // 2, 2) != frame[:H].reshape(H // 2, 2, W // 2, 2)).any(axis=(1, 3))
               | (before[H:].reshape(H // 2, W // 2, 2) != frame[H:].reshape(H // 2, W // 2, 2)).any(axis=2))
    assert 0 < int(changed.sum()) <= stats.corrected + stats.realigned
    assert stats.to_dict()["estimate"] == stats.estimate.to_dict()


def test_the_choices_of_the_tools_flags(tool, sample, tmp_path):
    frame, path = sample(W, H)
    lens = cac.lateral_estimate(frame, layout="nv21", k1Margin=0)
    (tmp_path / "lens.json").write_text(json.dumps(lens.to_dict()))
    cases = [
        # (correct() keywords, the tool's flags)
        ({"lateral": "off"}, ["--lateral", "off"]),
        ({"lateral": None}, ["--lateral", "off"]),
        ({"lateral": str(tmp_path / "lens.json")}, ["--lateral", tmp_path / "lens.json"]),
        ({"lateral": tmp_path / "lens.json"}, ["--lateral", tmp_path / "lens.json"]),
        ({"lateral": lens}, ["--lateral", tmp_path / "lens.json"]),
        ({"lateral": lens.to_dict()}, ["--lateral", tmp_path / "lens.json"]),
        ({"preset": "strong"}, ["--preset", "strong"]),
        ({"preset": "safe", "lateral": "off"}, ["--preset", "safe", "--lateral", "off"]),
        ({"lumaTH": 150, "numThreads": 2}, ["--lumaTH", "150", "--threads", "2"]),
        ({"tuning": {"threshold": {"edgeTH": 40}}, "gamma": "srgb"}, ["--edgeTH", "40", "--gamma", "srgb"]),
        ({"residual": False}, ["--residual", "off"]),
        ({"residual": False, "lateral": lens}, ["--residual", "off", "--lateral", tmp_path / "lens.json"]),
        ({"residual": True}, ["--residual", "on"]),
    ]
    seen, results = set(), {}
    for kw, flags in cases:
        want, record = tool_run(tool, tmp_path, path, "nv21", *flags)
        mine = frame.copy()
        stats = cac.correct(mine, layout="nv21", **kw)
        np.testing.assert_array_equal(mine, want, err_msg=str(kw))
        assert_same_stats(stats, record)
        off = kw.get("lateral", "auto") in ("off", None)
        assert (stats.model is None) == off and (stats.estimate is None) == (kw.get("lateral", "auto") != "auto")
        seen.add(mine.tobytes())
        results[repr(kw)] = mine
    assert len(seen) >= 5, "the cases should not all come to the same frame"
    # The residual stage does something on this chart: leaving it out is another frame.
    assert not np.array_equal(results[repr({"residual": False})], results[repr({"residual": True})])


def test_a_frame_that_the_gate_leaves_alone(tool, tmp_path):
    # A frame too small for an estimate: the realignment leaves it, the plain tuning runs,
    # and the record says so.
    rng = np.random.default_rng(7)
    frame = rng.integers(0, 256, (72, 64), np.uint8)
    path = tmp_path / "noise.nv21"
    frame.tofile(path)
    tool.run("correct", path, tmp_path / "o.nv21", "--size", "64x48")
    stats = cac.correct(frame, layout="nv21")
    np.testing.assert_array_equal(frame, np.fromfile(tmp_path / "o.nv21", np.uint8).reshape(72, 64))
    assert stats.model is None and stats.estimate is not None and not stats.estimate.accepted
    assert stats.threshold == cac.tuning()["threshold"]["edgeTH"]


def test_padded_and_separate_planes_give_the_same_result(sample):
    frame, _ = sample(W, H)
    ref = frame.copy()
    want = cac.correct(ref, layout="nv21")
    buf = np.full((H * 3 // 2, W + 24), 9, np.uint8)
    buf[:, :W] = frame
    y, uv = buf[:H, :W], buf[H:, :W].reshape(H // 2, W // 2, 2)
    got = cac.correct(y, uv, layout="nv21")
    np.testing.assert_array_equal(buf[:, :W], ref)
    assert (buf[:, W:] == 9).all()
    assert (got.edges, got.threshold, got.corrected, got.model) == (want.edges, want.threshold, want.corrected,
                                                                      want.model)
    r = repr(got)
    assert r.startswith(f"CorrectionStats(edges={got.edges}, threshold={got.threshold}, corrected={got.corrected}, "
                        f"realigned={got.realigned}, ")


def test_a_refusal_of_either_stage_leaves_the_frame(sample):
    frame, _ = sample(W, H)
    before = frame.copy()
    with pytest.raises(cac.LibraryError, match="Gamma error"):
        cac.correct(frame, layout="nv21", gammaG=[0xFF00] * 64)
    np.testing.assert_array_equal(frame, before)


# Lens models that correct(lateral=) and lateral_apply(model=) refuse, before any work.
LENS = {"version": 1, "centerX": 0, "centerY": 0, "red": {"k1": 0.001}, "blue": {"k1": -0.001}}
BAD_MODELS = [
    # (model, message)
    ({"version": 1, "red": {"k1": 0}}, "a lens model needs version, red and blue"),
    ({**LENS, "version": 2}, "version: only version 1 is known"),
    ({**LENS, "red": {"k1": "x"}}, "red.k1: expected a number"),
    ({**LENS, "red": {"k1": 0.001, "k5": 1}}, "red.k5: unknown model value"),
    ({**LENS, "red": {"k1": 0.5}}, "red.k1 0.5 is outside -0.02 to 0.02"),
    ({**LENS, "blue": {"k1": 0, "k3": -0.03}}, "blue.k3 -0.03 is outside -0.02 to 0.02"),
    ({**LENS, "centerY": 0.3}, "centerY 0.3 is outside -0.25 to 0.25"),
    ({**LENS, "red": {"k1": float("nan")}}, "red.k1: expected a finite number"),
    ({**LENS, "red": {"k1": object()}}, "red.k1: unsupported value of type object"),
]


@pytest.mark.parametrize("model, message", BAD_MODELS)
def test_bad_lens_models_raise_lens_model_error(sample, model, message):
    frame, _ = sample(W, H)
    before = frame.copy()
    for call, where in [(lambda: cac.correct(frame, layout="nv21", lateral=model), "lateral"),
                        (lambda: cac.lateral_apply(frame, layout="nv21", model=model), "model")]:
        with pytest.raises(cac.LensModelError) as e:
            call()
        assert f"{where}: {message}" in str(e.value)
        assert isinstance(e.value, ValueError) and not isinstance(e.value, cac.TuningError)
    np.testing.assert_array_equal(frame, before)


def test_bad_lens_model_files_name_the_file(sample, tmp_path):
    frame, _ = sample(W, H)
    (tmp_path / "big.json").write_text(json.dumps({**LENS, "red": {"k1": 0.5}}))
    (tmp_path / "broken.json").write_text('{"version": 1,')
    cases = [
        (tmp_path / "missing.json", "cannot open the lens model"),
        (tmp_path / "big.json", f"{tmp_path / 'big.json'}: red.k1: 0.5 is out of range -0.02 to 0.02"),
        (tmp_path / "broken.json", str(tmp_path / "broken.json")),
        ("", "lateral: expected 'auto', 'off', a lens model or the path of a lens model file, got ''"),
        ("atuo", "lateral: atuo: not 'auto', 'off' or a lens model file (did you mean auto?)"),
        ("Off", "lateral: Off: not 'auto', 'off' or a lens model file (did you mean off?)"),
    ]
    for lens, message in cases:
        with pytest.raises(cac.LensModelError) as e:
            cac.correct(frame, layout="nv21", lateral=lens)
        assert message in str(e.value)


def test_a_clip_frame_by_frame_equals_the_tool_on_the_clip(tool, sample, tmp_path):
    # The tool smooths the estimate over a clip's frames; the same from Python is an
    # accumulator with the tool's decay, its result gated for photographs, per frame,
    # the frames after the first measuring one share of the budget each.
    frames = [sample(W, H, "nv21", s)[0] for s in (1.5, 1.2, 1.8)]
    clip = tmp_path / "clip.nv21"
    clip.write_bytes(b"".join(f.tobytes() for f in frames))
    tool.run("correct", clip, tmp_path / "out.nv21", "--size", f"{W}x{H}")
    want = np.fromfile(tmp_path / "out.nv21", np.uint8).reshape(len(frames), H * 3 // 2, W)

    acc = cac.LateralAccumulator(cac.CLIP_DECAY)
    alone, smoothed = [], []
    for i, f in enumerate(frames):
        alone.append(cac.correct(f.copy(), layout="nv21").model)  # each frame by itself
        acc.add_frame(f, layout="nv21", **({"spread": 1, "frameIndex": i} if i else {}))
        stats = cac.correct(f, layout="nv21", lateral=acc.result(**cac.PHOTO_GATE))
        np.testing.assert_array_equal(f, want[i], err_msg=f"frame {i}")
        smoothed.append(stats.model)
    assert smoothed[0] == alone[0] and smoothed[1:] != alone[1:], "the clip's smoothing should show"
