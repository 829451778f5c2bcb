"""Chromatic-aberration correction of NV12/NV21 camera frames held in numpy arrays, in place.

correct() runs what `cactool correct` runs by default: the lateral realignment estimated from
the frame (gated for photographs), then the edge correction with its tuning. The realignment
alone: lateral_estimate(), LateralAccumulator, lateral_apply().

Frames: the Y plane of shape (h, w) and the interleaved chroma plane of shape (h/2, w) or
(h/2, w/2, 2), or one buffer of shape (h*3/2, w); uint8, the bytes of each row adjacent, rows
as far apart as a view of padded rows puts them; width= takes rows longer than the image.
"""
from os import PathLike
from typing import Any, Dict, List, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.uint8]
_Layout = Literal["nv12", "nv21", "NV12", "NV21"]
_Model = Union[Dict[str, Any], "LateralEstimate"]
_Number = Union[int, float]

__version__: str
"""The package's version, the project's (its CMakeLists.txt)."""

PHOTO_GATE: Dict[str, float]
"""The estimate options of correct()'s lateral="auto" gate for photographs (k1Margin,
maxStdErr, strictStdErr, minSignificance): a frame's own aberration within the margin is left
alone, and a channel whose standard error is above strictStdErr is taken only with a k1 of
minSignificance standard errors or more."""

CLIP_DECAY: float
"""The decay with which `cactool correct` smooths the estimate over a clip's frames."""

class Error(Exception):
    """Base of the exceptions that the package raises for a value it refuses."""

class FrameError(Error, ValueError):
    """An array that does not hold a frame as the arguments describe it: its shape, strides,
    layout or width do not fit, it is read-only where the frame is written, or the planes
    overlap."""

class UsageError(Error, ValueError):
    """A value that does not fit, as the host layer under the package and the tool judges
    it: the base of TuningError and LensModelError."""

class TuningError(UsageError):
    """A tuning value, preset, option, thread count or colour matrix out of its range; the
    message names it as the tool does ("tuning: threshold.lumaTH: 300 is out of range 0 to
    255")."""

class LensModelError(UsageError):
    """A lens model that cannot be read (a file that cannot be opened or parsed, a key that
    is not one of the model's) or that the library would refuse (a term out of range)."""

class FileError(Error, OSError):
    """A file that cannot be opened, read or written, or that does not hold what its format
    says."""

class LibraryError(Error, RuntimeError):
    """The library refused a call; the frame is then unchanged."""

    lines: List[str]
    """The library's log lines of the call."""

class LateralEstimate:
    """A lens model estimated from frames, with the evidence that it was judged on."""

    @property
    def accepted(self) -> bool:
        """Whether the gate accepted the fit (for either channel)."""
    @property
    def model(self) -> Dict[str, Any]:
        """The model to apply, in the form of a lens model file: the fit where accepted, else
        the identity."""
    @property
    def fit(self) -> Dict[str, Any]:
        """The fit before the gate."""
    @property
    def frames(self) -> int:
        """Frames that the estimate stands for."""
    @property
    def points(self) -> int:
        """Edge points measured."""
    @property
    def redInliers(self) -> int:
        """Points that red's fit kept."""
    @property
    def blueInliers(self) -> int:
        """Points that blue's fit kept."""
    @property
    def redStdErr(self) -> float:
        """Standard error of red's k1."""
    @property
    def blueStdErr(self) -> float:
        """Standard error of blue's k1."""
    @property
    def redSectorSpread(self) -> float:
        """Largest difference of a quadrant's red k1 from the fit."""
    @property
    def blueSectorSpread(self) -> float:
        """Largest difference of a quadrant's blue k1 from the fit."""
    @property
    def sectors(self) -> int:
        """Quadrants with enough points to compare."""
    @property
    def acceptedChannels(self) -> int:
        """Channels accepted: 1 red, 2 blue, 3 both."""
    @property
    def redNonRadial(self) -> float:
        """Rotation and shear of red's shift field, in units of k1."""
    @property
    def blueNonRadial(self) -> float:
        """Rotation and shear of blue's shift field, in units of k1."""
    @property
    def redNonRadialF(self) -> float:
        """Significance of red's non-radial part: an F statistic, about 1 for noise."""
    @property
    def blueNonRadialF(self) -> float:
        """Significance of blue's non-radial part."""
    def to_dict(self) -> Dict[str, Any]:
        """The estimate in the form of a lens model file (the model, with its confidence
        beside it), as `cactool calibrate` writes one."""

class LateralAccumulator:
    """Combines estimates over frames: all equally for a calibration (decay 0), or smoothed
    over a clip (the past's weight is multiplied by 1 - decay at every frame)."""

    def __init__(self, decay: float = 0.0) -> None:
        """An empty accumulator; decay from 0 to 1 (LibraryError otherwise)."""
    @property
    def frames(self) -> int:
        """Frames added so far."""
    def add(self, estimate: LateralEstimate) -> None:
        """Adds the estimate of one frame."""
    def add_frame(
        self,
        y: _Array,
        uv: Optional[_Array] = None,
        *,
        layout: _Layout,
        width: Optional[int] = None,
        **options: _Number,
    ) -> LateralEstimate:
        """Estimates one frame as lateral_estimate() does, adds it, and returns its estimate."""
    def result(self, **options: _Number) -> LateralEstimate:
        """The combined model, gated as an estimate is (the same option keywords)."""

class CorrectionStats:
    """What correct() did to a frame."""

    @property
    def edges(self) -> int:
        """Edge positions of the frame (2x2 blocks) that the edge correction found."""
    @property
    def threshold(self) -> int:
        """The edge threshold that the edge correction used."""
    @property
    def corrected(self) -> int:
        """Positions (2x2 blocks) whose chroma pair or luma block the edge correction changed
        (at most edges), as `cactool correct --stats-json` counts "corrected"."""
    @property
    def realigned(self) -> Optional[int]:
        """Positions that the realignment changed before the edge correction ("realigned" of
        --stats-json); None when the realignment was off."""
    @property
    def model(self) -> Optional[Dict[str, Any]]:
        """The lens model that realigned the frame, in the form of a lens model file; None when
        the realignment was off or its model moved nothing (in auto: the gate refused it)."""
    @property
    def estimate(self) -> Optional[LateralEstimate]:
        """With lateral="auto": the estimate that chose the model (its .accepted says whether
        the gate let it through); None otherwise."""
    @property
    def ms(self) -> float:
        """Milliseconds that both stages took."""
    def to_dict(self) -> Dict[str, Any]:
        """The record as a dict of its fields (the estimate as its own to_dict())."""

def correct(
    y: _Array,
    uv: Optional[_Array] = None,
    *,
    layout: _Layout,
    lateral: Union[Literal["auto", "off"], None, _Model, str, PathLike] = "auto",
    residual: bool = True,
    tuning: Optional[Dict[str, Any]] = None,
    preset: Optional[str] = None,
    width: Optional[int] = None,
    range: Literal["full", "limited"] = "full",
    matrix: Literal["bt601", "bt709", "bt2020"] = "bt601",
    **values: Any,
) -> CorrectionStats:
    """Corrects one frame in place, as `cactool correct` does, and says what it did.

    lateral="auto" (the default) realigns red and blue with a model estimated from the frame,
    gated for photographs; "off" or None leaves them; a dict in the form of a lens model file,
    a LateralEstimate or the path of a lens model file realigns with that model. After a model
    that moved the frame, the residual stage rebuilds red and blue at strong edges where
    fringes remain; residual=False leaves it out, as the tool's --residual off. The edge
    correction follows, with the clean-up tuning after a model that moved the frame and the
    plain one otherwise. tuning= (a dict in the form of `cactool tuning`), preset= ("safe",
    "default", "strong", as `--preset`) and tuning values as keywords (lumaTH=200,
    gamma="srgb", numThreads=8) go over both stages' tunings, keywords last. range= and
    matrix= say the frame's levels and Y'CbCr matrix, as the tool's --range and --matrix: the
    realignment and the residual stage work in that R'G'B'; the edge correction keeps its own
    fixed full-range BT.601 conversion.

    Raises TypeError for an argument of the wrong type; FrameError, TuningError or
    LensModelError for a value that does not fit; LibraryError when the library refuses the
    frame. The frame is unchanged when anything is raised.
    """

def tuning(tuning: Optional[Dict[str, Any]] = None, *, preset: Optional[str] = None, **values: Any) -> Dict[str, Any]:
    """The effective tuning of the edge correction of a frame that is not realigned, from the
    defaults (or the preset), the dict and the keywords as correct() takes them, in the form
    that `cactool tuning` prints."""

def lateral_estimate(
    y: _Array,
    uv: Optional[_Array] = None,
    *,
    layout: _Layout,
    width: Optional[int] = None,
    **options: _Number,
) -> LateralEstimate:
    """Estimates the lens's lateral aberration from one frame (read only: read-only arrays are
    fine). Options as keywords: maxPoints, minInliers, fitCubic, fitCenter, maxStdErr,
    maxSectorSpread, k1Margin, spread and frameIndex (one share of the budget, for a clip's
    frames after the first) (the library's defaults otherwise), and strictStdErr with
    minSignificance (the photographs' gate: off unless minSignificance is given)."""

def lateral_apply(
    y: _Array,
    uv: Optional[_Array] = None,
    *,
    layout: _Layout,
    model: _Model,
    width: Optional[int] = None,
    numThreads: int = 4,
    colorMatrix: Literal[
        "bt601-full", "bt601-limited", "bt709-full", "bt709-limited", "bt2020-full", "bt2020-limited"
    ] = "bt601-full",
    lumaDetail: bool = False,
) -> List[str]:
    """Realigns red and blue of the frame in place with a lens model (a dict in the form of a
    lens model file, or a LateralEstimate). colorMatrix names the frame's Y'CbCr; lumaDetail=True
    resamples the luma part of red and blue at full resolution (sharper edges, about twice the
    cost), as the tool does. Returns the library's log lines."""
