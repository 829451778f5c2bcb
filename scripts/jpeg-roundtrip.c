/* The baseline of scripts/bench-jpeg.sh: what a plain TurboJPEG round trip of a JPEG
 * costs, and the making of its test picture.
 *   jpeg-roundtrip IN.jpg OUT.jpg QUALITY      decodes IN to its own YUV planes and
 *                                             encodes them again in its sampling
 *   jpeg-roundtrip make IN.jpg OUT.jpg W H Q   IN's planes scaled (bilinear) to W x H,
 *                                             encoded 4:2:0 at quality Q
 *   jpeg-roundtrip nv21 IN.jpg OUT.nv21        a 4:2:0 JPEG's planes as one NV21 frame */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>

/* The caller frees the returned buffer. A file that cannot be opened or read in full ends the
   program, so callers have no error value to test. */
static unsigned char *slurp(const char *path, unsigned long *size) {
    FILE *f = fopen(path, "rb");
    if (!f) { perror(path); exit(1); }
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *b = malloc((size_t)n);
    if (!b || fread(b, 1, (size_t)n, f) != (size_t)n) { fprintf(stderr, "%s: cannot read\n", path); exit(1); }
    fclose(f);
    *size = (unsigned long)n;
    return b;
}

static void spit(const char *path, const unsigned char *b, unsigned long n) {
    FILE *f = fopen(path, "wb");
    /* Buffered bytes may fail to reach the file only at the close, so fclose is checked as part of
       the write. */
    if (!f || fwrite(b, 1, n, f) != n || fclose(f)) { perror(path); exit(1); }
}

/* The message is read from the handle, so this must run before tjDestroy. */
static void fail(tjhandle h, const char *what) {
    fprintf(stderr, "%s: %s\n", what, tjGetErrorStr2(h));
    exit(1);
}

/* The planes of a JPEG in its own sampling, at TurboJPEG's plane sizes. */
static unsigned char *decode(const unsigned char *jpg, unsigned long size, int *w, int *h, int *samp,
                             unsigned char *planes[3], int strides[3]) {
    tjhandle d = tjInitDecompress();
    int cs;
    if (tjDecompressHeader3(d, jpg, size, w, h, samp, &cs)) fail(d, "header");
    /* Sizes are added up first so that one allocation holds all three planes; at[] keeps each
       start until the buffer exists. A 5x3 picture in 4:2:0 has a 6x4 luma plane and two 3x2
       chroma planes: starts 0, 24 and 30, total 36. */
    size_t total = 0, at[3];
    for (int i = 0; i < 3; ++i) {
        strides[i] = tjPlaneWidth(i, *w, *samp);
        at[i] = total;
        total += tjPlaneSizeYUV(i, *w, 0, *h, *samp);
    }
    unsigned char *buf = malloc(total);
    for (int i = 0; i < 3; ++i) planes[i] = buf + at[i];
    if (tjDecompressToYUVPlanes(d, jpg, size, planes, *w, strides, *h, 0)) fail(d, "decode");
    tjDestroy(d);
    /* planes[] point into this block, so it must outlive their use and is the one pointer to free. */
    return buf;
}

static void encode(const char *path, unsigned char *planes[3], int strides[3], int w, int h, int samp, int q) {
    tjhandle c = tjInitCompress();
    /* A NULL buffer lets TurboJPEG allocate the output itself, hence tjFree and not free below. */
    unsigned char *out = NULL;
    unsigned long n = 0;
    if (tjCompressFromYUVPlanes(c, (const unsigned char **)planes, w, strides, h, samp, &out, &n, q, 0))
        fail(c, "encode");
    spit(path, out, n);
    tjFree(out);
    tjDestroy(c);
}

static void scale(const unsigned char *s, int sw, int sh, int ss, unsigned char *d, int dw, int dh) {
    for (int y = 0; y < dh; ++y) {
        /* Pixel centres are lined up, hence the two halves. Shrinking 4 rows to 2 gives fy = 0.5
           and 2.5, the means of rows 0-1 and 2-3. Growing 2 to 4 starts at -0.25 and ends at 1.25:
           y0 and ay are held at 0 and y1 at the last row, so no row outside the plane is read. */
        double fy = (y + 0.5) * sh / dh - 0.5;
        int y0 = fy < 0 ? 0 : (int)fy, y1 = y0 + 1 < sh ? y0 + 1 : sh - 1;
        double ay = fy - y0 < 0 ? 0 : fy - y0;
        for (int x = 0; x < dw; ++x) {
            double fx = (x + 0.5) * sw / dw - 0.5;
            int x0 = fx < 0 ? 0 : (int)fx, x1 = x0 + 1 < sw ? x0 + 1 : sw - 1;
            double ax = fx - x0 < 0 ? 0 : fx - x0;
            double t = s[y0 * ss + x0] * (1 - ax) + s[y0 * ss + x1] * ax;
            double b = s[y1 * ss + x0] * (1 - ax) + s[y1 * ss + x1] * ax;
            d[(size_t)y * dw + x] = (unsigned char)(t * (1 - ay) + b * ay + 0.5);
        }
    }
}

int main(int argc, char **argv) {
    int w, h, samp, strides[3];
    unsigned char *planes[3];
    unsigned long size;
    if (argc == 7 && strcmp(argv[1], "make") == 0) {
        unsigned char *jpg = slurp(argv[2], &size);
        unsigned char *buf = decode(jpg, size, &w, &h, &samp, planes, strides);
        int dw = atoi(argv[4]), dh = atoi(argv[5]), ds[3];
        unsigned char *dp[3];
        for (int i = 0; i < 3; ++i) {
            ds[i] = tjPlaneWidth(i, dw, TJSAMP_420);
            int dph = tjPlaneHeight(i, dh, TJSAMP_420);
            dp[i] = malloc((size_t)ds[i] * dph);
            /* Source sizes follow the input's sampling and target sizes 4:2:0, so chroma is
               resampled here too. Rows are written packed, so ds[i] is both width and stride. */
            scale(planes[i], tjPlaneWidth(i, w, samp), tjPlaneHeight(i, h, samp), strides[i], dp[i], ds[i], dph);
        }
        encode(argv[3], dp, ds, dw, dh, TJSAMP_420, atoi(argv[6]));
        return 0;
    }
    /* This form has as many arguments as the plain round trip, so it must be tested first. */
    if (argc == 4 && strcmp(argv[1], "nv21") == 0) {
        unsigned char *jpg = slurp(argv[2], &size);
        decode(jpg, size, &w, &h, &samp, planes, strides);
        /* The sampling is known only after decoding. The copy below takes one chroma pair per 2x2
           luma block, which fits 4:2:0 alone. */
        if (samp != TJSAMP_420) { fprintf(stderr, "%s: not 4:2:0\n", argv[2]); return 1; }
        int cw = (w + 1) / 2, ch = (h + 1) / 2;
        unsigned char *nv = malloc((size_t)w * h + (size_t)2 * cw * ch), *c = nv + (size_t)w * h;
        /* Rows are copied singly because the plane may be padded: at width 5 its stride is 6,
           while the NV21 rows hold 5 bytes. */
        for (int y = 0; y < h; ++y) memcpy(nv + (size_t)y * w, planes[0] + (size_t)y * strides[0], (size_t)w);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                c[(size_t)y * 2 * cw + 2 * x] = planes[2][(size_t)y * strides[2] + x];      /* V first */
                c[(size_t)y * 2 * cw + 2 * x + 1] = planes[1][(size_t)y * strides[1] + x];
            }
        spit(argv[3], nv, (unsigned long)w * h + (unsigned long)2 * cw * ch);
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: jpeg-roundtrip IN.jpg OUT.jpg QUALITY | make IN.jpg OUT.jpg W H QUALITY\n");
        return 2;
    }
    unsigned char *jpg = slurp(argv[1], &size);
    unsigned char *buf = decode(jpg, size, &w, &h, &samp, planes, strides);
    /* Size, strides and sampling go through as decoded, so nothing is resampled in between. */
    encode(argv[2], planes, strides, w, h, samp, atoi(argv[3]));
    free(buf);
    free(jpg);
    return 0;
}
