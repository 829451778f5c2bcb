"""Chromatic-aberration correction of NV12/NV21 camera frames held in numpy arrays, in place.

cac.correct(frame, layout="nv21") runs what `cactool correct` runs by default: the lateral
realignment estimated from the frame (gated for photographs), then the edge correction with
its tuning, and returns a CorrectionStats. The realignment alone: lateral_estimate,
LateralAccumulator, lateral_apply. Every value the package refuses raises a cac.Error
(TuningError and LensModelError, both UsageErrors, and FrameError: also ValueErrors;
FileError: an OSError; LibraryError: a RuntimeError); an argument of the wrong type raises
TypeError.
"""
from ._cac import (
    CLIP_DECAY,
    PHOTO_GATE,
    CorrectionStats,
    Error,
    FileError,
    FrameError,
    LateralAccumulator,
    LateralEstimate,
    LensModelError,
    LibraryError,
    TuningError,
    UsageError,
    __version__,
    correct,
    lateral_apply,
    lateral_estimate,
    tuning,
)

for _name in ("CorrectionStats", "LateralAccumulator", "LateralEstimate"):
    globals()[_name].__module__ = __name__  # shown as cac.X, where users find them
del _name

__all__ = [
    "CLIP_DECAY",
    "PHOTO_GATE",
    "CorrectionStats",
    "Error",
    "FileError",
    "FrameError",
    "LateralAccumulator",
    "LateralEstimate",
    "LensModelError",
    "LibraryError",
    "TuningError",
    "UsageError",
    "correct",
    "lateral_apply",
    "lateral_estimate",
    "tuning",
]
