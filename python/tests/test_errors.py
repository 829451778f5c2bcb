"""Arrays and tuning values the module refuses, with the exception and what it names."""
import numpy as np
import pytest

import cac
from conftest import chart


def planes():
    return chart(64, 48)


def read_only(a):
    a.flags.writeable = False
    return a


Y, UV = planes()

ARRAY_CASES = [
    # (y, uv, keywords, exception, message)
    (Y.tobytes(), UV, {}, TypeError, "y: expected a numpy array of uint8, got bytes"),
    (Y, UV.tolist(), {}, TypeError, "uv: expected a numpy array of uint8, got list"),
    (Y.astype(np.uint16), UV, {}, TypeError, "y: expected dtype uint8, got uint16"),
    (Y, UV.astype(np.float32), {}, TypeError, "uv: expected dtype uint8, got float32"),
    (Y.astype(np.int8), UV, {}, TypeError, "y: expected dtype uint8, got int8"),
    (Y.ravel(), UV, {}, ValueError, "y: expected 2 dimensions (h, w), got shape (3072,)"),
    (Y, UV.reshape(24, 16, 4), {}, ValueError, "uv: a 3-dimensional chroma array has pairs in its last axis"),
    (Y, UV[:20], {}, ValueError, "uv: a frame of 48 rows has 24 chroma rows, got shape (20, 64)"),
    (Y, np.concatenate([Y, Y])[:48], {}, ValueError, "uv: a frame of 48 rows has 24 chroma rows, got shape (48, 64)"),
    (Y, UV[:, :62], {}, ValueError, "uv: chroma rows of a frame 64 wide hold 64 bytes (w/2 interleaved pairs), got shape (24, 62)"),
    (Y[:, ::2], UV[:, :32], {}, ValueError, "y: the bytes of a row must be adjacent in memory (strides (S, 1)), got strides (64, 2)"),
    (np.asfortranarray(Y), UV, {}, ValueError, "y: the bytes of a row must be adjacent in memory"),
    (Y, UV.reshape(24, 32, 2)[:, ::2], {}, ValueError, "uv: the bytes of a row must be adjacent in memory (strides (S, 2, 1))"),
    (Y[::-1], UV, {}, ValueError, "y: rows must follow each other in memory without overlap, got strides (-64, 1)"),
    (np.lib.stride_tricks.as_strided(Y, (48, 64), (32, 1)), UV, {}, ValueError, "y: rows must follow each other"),
    (read_only(Y.copy()), UV, {}, ValueError, "y: the array is read-only"),
    (Y, read_only(UV.copy()), {}, ValueError, "uv: the array is read-only"),
    (Y[:0], UV[:0], {}, ValueError, "y: the frame is empty"),
    (Y, UV, {"width": 65}, ValueError, "width: 65 is outside 1 to the row length 64"),
    (Y, UV, {"width": 0}, ValueError, "width: 0 is outside 1 to the row length 64"),
    (Y, UV, {"width": 3.0}, TypeError, "width: expected an integer, got float"),
    (Y, UV, {"layout": "yuv420p"}, ValueError, "layout: expected 'nv12' (Cb Cr) or 'nv21' (Cr Cb), got 'yuv420p'"),
]


@pytest.mark.parametrize("y, uv, kw, exc, message", ARRAY_CASES)
def test_bad_arrays(y, uv, kw, exc, message):
    kw = {"layout": "nv21", **kw}
    with pytest.raises(exc) as e:
        cac.correct(y, uv, **kw)
    assert message in str(e.value)


def test_bad_one_buffer_frames():
    buf = np.concatenate(planes())
    for frame, message in [
        (buf[:71], "frame: an NV12/NV21 buffer has h*3/2 rows for an even height h, got shape (71, 64)"),
        (buf.reshape(2, 36, 64), "frame: expected 2 dimensions (h*3/2, w), got shape (2, 36, 64)"),
        (read_only(buf.copy()), "frame: the array is read-only"),
    ]:
        with pytest.raises(ValueError) as e:
            cac.correct(frame, layout="nv12")
        assert message in str(e.value)
    with pytest.raises(TypeError, match="frame: expected dtype uint8, got int32"):
        cac.correct(buf.astype(np.int32), layout="nv12")


def test_planes_that_share_memory():
    buf = np.concatenate(planes())
    for y, uv in [(buf[:48], buf[40:64]), (buf[:48], buf[47:71]), (buf[:48], buf[:24])]:
        with pytest.raises(ValueError, match="y and uv overlap in memory"):
            cac.correct(y, uv, layout="nv12")
    cac.correct(buf[:48], buf[48:], layout="nv12")  # adjacent is fine


def test_a_refused_frame_is_untouched():
    y, uv = planes()
    y0, uv0 = y.copy(), uv.copy()
    for kw in [{"lumaTH": 300}, {"width": 100}, {"layout": "i420"}]:
        with pytest.raises((ValueError, TypeError)):
            cac.correct(y, uv, **{"layout": "nv21", **kw})
    np.testing.assert_array_equal(y, y0)
    np.testing.assert_array_equal(uv, uv0)


TUNING_CASES = [
    # (dict, keywords, message)
    (None, {"lumaTH": 300}, "lumaTH: 300 is out of range 0 to 255"),
    (None, {"edgeTH": -1}, "edgeTH: -1 is out of range 0 to 255"),
    (None, {"numThreads": 9}, "numThreads: 9 is out of range 1 to 8"),
    (None, {"rDiffLow": 2**31}, "rDiffLow: 2147483648 is out of range 0 to 2147483647"),
    (None, {"rGain": 2**70}, "rGain: 1180591620717411303424 is out of range"),
    (None, {"lumaTH": "high"}, 'lumaTH: expected an integer 0 to 255, got string "high"'),
    (None, {"lumaTH": 190.0}, "lumaTH: expected an integer 0 to 255, got a fractional number 190.0"),
    (None, {"lumaTH": True}, "lumaTH: expected an integer 0 to 255, got boolean true"),
    (None, {"dynamicEdgeTH": 2}, "dynamicEdgeTH: expected true, false, 0 or 1, got number 2"),
    (None, {"lumaTh": 3}, "lumaTh: unknown tuning value (did you mean lumaTH?)"),
    (None, {"threshold": {}}, "threshold: unknown tuning value"),
    (None, {"gamma": "srgbx"}, "gamma: unknown gamma curve 'srgbx'"),
    (None, {"gammaR": "power:9"}, "gammaR: gamma curve 'power:9': the exponent of power:G must be 1.0 to 4.0"),
    (None, {"gammaB": [1, 2, 3]}, "gammaB: a packed gamma curve has 64 values, got 3"),
    (None, {"gammaB": [70000] * 64}, "gammaB[0]: 70000 is out of range 0 to 65535"),
    (None, {"gamma": object()}, "gamma: unsupported value of type object"),
    (None, {"rgRatioMin": 200}, "tuning: rgRatioMin 200 is above rgRatioMax 112"),
    ({"threshold": {"lumaTH": 256}}, {}, "tuning: threshold.lumaTH: 256 is out of range 0 to 255"),
    ({"threshold": {"lumaTh": 1}}, {}, "tuning: threshold.lumaTh: unknown tuning value"),
    ({"lumaTH": 1}, {}, 'tuning: lumaTH: unknown tuning value here (it belongs in "threshold")'),
    ({"threshold": 5}, {}, "tuning: threshold: expected an object"),
    ({"gamma": {"Q": "srgb"}}, {}, "tuning: gamma.Q: unknown curve (R, G or B)"),
    ({"gamma": {"R": [0] * 63}}, {}, "tuning: gamma.R: a packed gamma curve has 64 values, got 63"),
    ({"threshold": {"bgRatioMin": 40000, "bgRatioMax": 100}}, {}, "tuning: bgRatioMin 40000 is above bgRatioMax 100"),
    ({1: 2}, {}, "tuning: keys must be strings, got int"),
]


@pytest.mark.parametrize("tuning, kw, message", TUNING_CASES)
def test_bad_tuning_values_name_their_key(tuning, kw, message):
    for call in (lambda: cac.tuning(tuning, **kw), lambda: cac.correct(*planes(), layout="nv21", tuning=tuning, **kw)):
        with pytest.raises(cac.TuningError) as e:
            call()
        assert message in str(e.value)
        assert isinstance(e.value, ValueError)


def test_tuning_that_is_not_a_dict():
    with pytest.raises(TypeError, match="tuning: expected a dict in the form of 'cactool tuning', got str"):
        cac.tuning('{"rGain": 100}')


def test_values_nested_too_deeply_are_refused_not_followed():
    deep = []
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(cac.TuningError, match=r"^gammaR(\[0\]){17}: nested too deeply$"):
        cac.tuning(gammaR=deep)


# Arguments that the module used to take for something else: bytes for text, None for a
# flag, a chroma plane of wider rows than the frame's. Each call names the argument.
IDENT = {"version": 1, "red": {"k1": 0}, "blue": {"k1": 0}}
WRONG_ARGUMENTS = [
    # (call, exception, message)
    (lambda y, uv: cac.correct(y, uv, layout=b"nv21"), TypeError, "layout: expected a str, got bytes"),
    (lambda y, uv: cac.correct(y, uv, layout=None), TypeError, "layout: expected a str, got NoneType"),
    (lambda y, uv: cac.correct(y, uv, layout=21), TypeError, "layout: expected a str, got int"),
    (lambda y, uv: cac.lateral_estimate(y, uv, layout=b"nv21"), TypeError, "layout: expected a str, got bytes"),
    (lambda y, uv: cac.LateralAccumulator().add_frame(y, uv, layout=b"nv12"), TypeError,
     "layout: expected a str, got bytes"),
    (lambda y, uv: cac.lateral_apply(y, uv, layout=b"nv21", model=IDENT), TypeError, "layout: expected a str, got bytes"),
    (lambda y, uv: cac.lateral_apply(y, uv, layout="nv21", model=IDENT, lumaDetail=None), TypeError,
     "lumaDetail: expected True or False, got NoneType"),
    (lambda y, uv: cac.lateral_apply(y, uv, layout="nv21", model=IDENT, lumaDetail=1), TypeError,
     "lumaDetail: expected True or False, got int"),
    (lambda y, uv: cac.lateral_apply(y, uv, layout="nv21", model=IDENT, lumaDetail="yes"), TypeError,
     "lumaDetail: expected True or False, got str"),
    (lambda y, uv: cac.lateral_apply(y, uv, layout="nv21", model=IDENT, colorMatrix=b"bt601-full"), TypeError,
     "colorMatrix: expected a str, got bytes"),
    (lambda y, uv: cac.correct(y, np.pad(uv, ((0, 0), (0, 2))), layout="nv21"), cac.FrameError,
     "uv: chroma rows of a frame 64 wide hold 64 bytes (w/2 interleaved pairs), got shape (24, 66); "
     "width= takes rows longer than the image"),
    (lambda y, uv: cac.correct(y, np.pad(uv, ((0, 0), (0, 2))).reshape(24, 33, 2), layout="nv21"), cac.FrameError,
     "uv: chroma rows of a frame 64 wide hold 64 bytes (w/2 interleaved pairs), got shape (24, 33, 2)"),
    (lambda y, uv: cac.lateral_estimate(y, np.pad(uv, ((0, 0), (0, 2))), layout="nv21"), cac.FrameError,
     "uv: chroma rows of a frame 64 wide hold 64 bytes"),
    (lambda y, uv: cac.correct(y[:, :63], uv[:, :62], layout="nv21"), cac.FrameError,
     "uv: chroma rows of a frame 63 wide hold 63 or 64 bytes (w/2 interleaved pairs), got shape (24, 62)"),
    (lambda y, uv: cac.correct(y, uv[:, :60], layout="nv21", width=62),
     cac.FrameError, "uv: chroma rows of a frame 62 wide hold at least 62 bytes (w/2 interleaved pairs), got shape (24, 60)"),
    (lambda y, uv: cac.correct(y, uv, layout="nv21", preset="mild"), cac.TuningError, "preset mild: unknown preset"),
    (lambda y, uv: cac.correct(y, uv, layout="nv21", preset=1), TypeError, "preset: expected a str, got int"),
    (lambda y, uv: cac.correct(y, uv, layout="nv21", lateral=b"auto"), TypeError, "lateral: expected 'auto', 'off', None"),
    (lambda y, uv: cac.correct(y, uv, layout="nv21", lateral=1), TypeError, "lateral: expected 'auto', 'off', None"),
    (lambda y, uv: cac.correct(y, uv, layout="nv21", residual="off"), TypeError, "residual: expected a bool, got str"),
    (lambda y, uv: cac.correct(y, uv, layout="nv21", residual=0), TypeError, "residual: expected a bool, got int"),
]


@pytest.mark.parametrize("call, exc, message", WRONG_ARGUMENTS)
def test_arguments_of_another_kind_are_refused_by_name(call, exc, message):
    y, uv = planes()
    y0, uv0 = y.copy(), uv.copy()
    with pytest.raises(exc) as e:
        call(y, uv)
    assert message in str(e.value)
    np.testing.assert_array_equal(y, y0)
    np.testing.assert_array_equal(uv, uv0)


def test_the_chroma_shapes_that_are_taken():
    # The documented forms: (h/2, w), (h/2, w/2, 2), an odd width's w or w+1 bytes, longer
    # rows as a view or with width=, and h/2 or (h+1)/2 rows for an odd height.
    y, uv = chart(63, 47)
    for c in (uv, uv[:, :63], uv[:23], uv.reshape(24, 32, 2)):
        cac.correct(y.copy(), c.copy(), layout="nv21")
    y, uv = planes()
    wide = np.pad(uv, ((0, 0), (0, 2)))
    cac.correct(y, wide[:, :64], layout="nv21")
    cac.correct(np.pad(y, ((0, 0), (0, 2))), wide, layout="nv21", width=64)
    cac.correct(np.pad(y, ((0, 0), (0, 2))), wide, layout=np.str_("nv21"), width=64)  # a str subclass


def test_exception_hierarchy():
    for cls, bases in [(cac.FrameError, ValueError), (cac.TuningError, ValueError),
                       (cac.LensModelError, ValueError), (cac.LibraryError, RuntimeError)]:
        assert issubclass(cls, cac.Error) and issubclass(cls, bases)
        assert cls.__module__ == "cac" and cls.__doc__
    assert issubclass(cac.Error, Exception) and not issubclass(cac.Error, (ValueError, RuntimeError))
    for a in (cac.FrameError, cac.TuningError, cac.LensModelError, cac.LibraryError):
        for b in (cac.FrameError, cac.TuningError, cac.LensModelError, cac.LibraryError):
            assert issubclass(a, b) == (a is b)
    # The host layer's errors: tuning and lens model errors share the base of the values it
    # refuses; a file it cannot read or write is an OSError.
    for cls, bases in [(cac.UsageError, ValueError), (cac.FileError, OSError)]:
        assert issubclass(cls, cac.Error) and issubclass(cls, bases)
        assert cls.__module__ == "cac" and cls.__doc__
    assert issubclass(cac.TuningError, cac.UsageError) and issubclass(cac.LensModelError, cac.UsageError)
    assert not issubclass(cac.FileError, (ValueError, cac.UsageError))
