// Frame files: raw NV12/NV21 frames and clips, YUV4MPEG2, JPEG and PNG, read from a
// path, standard input ("-") or memory, and written to a path or standard output through
// a file that a failure never leaves half-written. One header for all of it: the kinds
// (formats.h), the readers (readers.h), the safe output file (output_file.h) and the
// writers (writers.h).
#pragma once

#include "formats.h"
#include "output_file.h"
#include "readers.h"
#include "writers.h"
