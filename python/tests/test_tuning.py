"""The module's tuning against the tool's: the same values from the same input, the same
refusals with the same messages."""
import json

import pytest

import cac

FALLING = ",".join(["65280"] * 64)
STEEP = [(4 << 8) | (4 * j) for j in range(64)]

# (tool flags, module keywords)
SAME = [
    ([], {}),
    (["--lumaTH", "200", "--edgeTH", "0"], {"lumaTH": 200, "edgeTH": 0}),
    (["--rgRatioMin", "3", "--rgRatioMax", "2147483647"], {"rgRatioMin": 3, "rgRatioMax": 2**31 - 1}),
    (["--bDiffLow", "20", "--bDiffHigh", "100", "--rDiffLow", "0", "--rDiffHigh", "1"],
     {"bDiffLow": 20, "bDiffHigh": 100, "rDiffLow": 0, "rDiffHigh": 1}),
    (["--rGain", "0", "--bGain", "8421504", "--threads", "8"], {"rGain": 0, "bGain": 8421504, "numThreads": 8}),
    (["--dynamicEdgeTH", "1"], {"dynamicEdgeTH": True}),
    (["--dynamicEdgeTH", "0"], {"dynamicEdgeTH": 0}),
    (["--gamma", "srgb"], {"gamma": "srgb"}),
    (["--gamma", "SRGB", "--gammaG", "bt709"], {"gamma": "SRGB", "gammaG": "bt709"}),
    (["--gammaR", "rec709", "--gammaB", "linear"], {"gammaR": "rec709", "gammaB": "linear"}),
    (["--gamma", "power:2.2"], {"gamma": "power:2.2"}),
    (["--gammaR", "power:1"], {"gammaR": "power:1.0"}),
    (["--gammaB", ",".join(map(str, STEEP))], {"gammaB": STEEP}),
    (["--gammaG", FALLING], {"gammaG": [65280] * 64}),
]


@pytest.mark.parametrize("flags, kw", SAME)
def test_keywords_give_what_the_tools_flags_give(tool, flags, kw):
    want = tool.tuning(*flags)
    assert cac.tuning(**kw) == want
    # The printed tuning read back, as the tool reads a file.
    assert cac.tuning(want) == want


def test_a_tuning_file_reads_the_same(tool, tmp_path):
    t = {"threshold": {"edgeTH": 12, "lumaTH": 222, "bgRatioMax": 500, "rDiffHigh": 999},
         "rGain": 140, "dynamicEdgeTH": True, "numThreads": 2,
         "gamma": {"R": "srgb", "G": [0x0404] * 64, "B": "power:1.8"}}
    (tmp_path / "t.json").write_text(json.dumps(t))
    assert cac.tuning(t) == tool.tuning("--tuning", tmp_path / "t.json")
    (tmp_path / "all.json").write_text(json.dumps({"gamma": "bt709"}))
    assert cac.tuning({"gamma": "bt709"}) == tool.tuning("--tuning", tmp_path / "all.json")


# (tool flags, module keywords): refused by both, with the same message but for the name
# of the value ("--lumaTH" there, "lumaTH" here).
REFUSED = [
    (["--lumaTH", "300"], {"lumaTH": 300}),
    (["--rDiffLow", "-1"], {"rDiffLow": -1}),
    (["--bGain", "8421505"], {"bGain": 8421505}),
    (["--gamma", "srgbx"], {"gamma": "srgbx"}),
    (["--gammaG", "power:0.5"], {"gammaG": "power:0.5"}),
    (["--gammaB", "1,2,3"], {"gammaB": [1, 2, 3]}),
    (["--rgRatioMin", "200"], {"rgRatioMin": 200}),
    (["--bgRatioMin", "10", "--bgRatioMax", "9"], {"bgRatioMin": 10, "bgRatioMax": 9}),
]


@pytest.mark.parametrize("flags, kw", REFUSED)
def test_both_refuse_with_the_same_message(tool, flags, kw):
    r = tool.run("tuning", *flags, check=False)
    assert r.returncode == 2
    want = r.stderr.strip().removeprefix("cactool: ").replace("--", "", 1)
    with pytest.raises(cac.TuningError) as e:
        cac.tuning(**kw)
    assert str(e.value) == want


def test_a_bad_file_is_refused_as_the_dict_is(tool, tmp_path):
    for t in [{"threshold": {"lumaTH": "x"}}, {"rGain": 1.5}, {"gamma": {"G": "cubic"}}, {"numThreads": 0}]:
        path = tmp_path / "t.json"
        path.write_text(json.dumps(t))
        r = tool.run("tuning", "--tuning", path, check=False)
        assert r.returncode == 2
        with pytest.raises(cac.TuningError) as e:
            cac.tuning(t)
        assert str(e.value) == r.stderr.strip().removeprefix("cactool: ").replace(str(path), "tuning")
