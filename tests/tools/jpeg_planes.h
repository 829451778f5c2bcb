// JPEG files as a decoder sees them, for comparisons block by block: each component's
// samples (before any upsampling) and quantised coefficients, the quantisation tables,
// the coding mode and the markers; and an encoder with every choice the tests need.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace cactool_test {

struct JpegComponent {
    int h = 0, v = 0;          // sampling factors
    uint32_t width = 0, height = 0;  // samples inside the picture
    uint32_t bw = 0, bh = 0;   // blocks holding them
    std::vector<uint8_t> samples;  // width x height
    std::vector<JCOEF> coef;   // bw x bh blocks of 64, natural order
    std::vector<uint16_t> quant;   // 64, natural order

    const JCOEF *block(uint32_t bx, uint32_t by) const { return &coef[(size_t(by) * bw + bx) * 64]; }
    uint8_t at(uint32_t x, uint32_t y) const { return samples[size_t(y) * width + x]; }
};

struct JpegPlanes {
    std::string error;  // empty when the file decoded
    uint32_t width = 0, height = 0;
    bool progressive = false, arithmetic = false;
    unsigned restart = 0;
    std::vector<JpegComponent> comp;
    std::vector<std::vector<uint8_t>> markers;  // APPn and COM segments, whole, in their order
};

namespace detail {
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jmp;
};
inline void jpeg_err_exit(j_common_ptr c) {
    char msg[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, msg);
    std::fprintf(stderr, "jpeg: %s\n", msg);
    std::longjmp(reinterpret_cast<JpegErr *>(c->err)->jmp, 1);
}
}  // namespace detail

// Decodes `file` twice: to its coefficients, and to its component samples with the
// exact integer inverse transform and no block smoothing.
inline JpegPlanes read_jpeg_planes(const std::vector<uint8_t> &file) {
    JpegPlanes p;
    detail::JpegErr err;
    jpeg_decompress_struct d;
    // Everything with a destructor is made before the setjmp that an error returns to.
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<JSAMPROW>> ptrs;
    std::vector<JSAMPARRAY> arr;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = detail::jpeg_err_exit;
    jpeg_create_decompress(&d);
    if (setjmp(err.jmp)) {
        jpeg_destroy_decompress(&d);
        p.error = "cannot decode";
        return p;
    }
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    p.width = d.image_width;
    p.height = d.image_height;
    p.progressive = d.progressive_mode;
    p.arithmetic = d.arith_code;
    p.restart = d.restart_interval;
    for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
        std::vector<uint8_t> seg = {0xFF, m->marker, uint8_t((m->data_length + 2) >> 8), uint8_t(m->data_length + 2)};
        seg.insert(seg.end(), m->data, m->data + m->data_length);
        p.markers.push_back(seg);
    }
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&d);
    p.comp.resize(size_t(d.num_components));
    for (int i = 0; i < d.num_components; ++i) {
        const jpeg_component_info &k = d.comp_info[i];
        JpegComponent &c = p.comp[size_t(i)];
        c.h = k.h_samp_factor, c.v = k.v_samp_factor;
        c.width = k.downsampled_width, c.height = k.downsampled_height;
        c.bw = k.width_in_blocks, c.bh = k.height_in_blocks;
        c.quant.assign(k.quant_table->quantval, k.quant_table->quantval + 64);
        c.coef.resize(size_t(c.bw) * c.bh * 64);
        for (JDIMENSION by = 0; by < c.bh; ++by) {
            JBLOCKROW row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[i], by, 1, FALSE)[0];
            std::memcpy(&c.coef[size_t(by) * c.bw * 64], row, size_t(c.bw) * sizeof(JBLOCK));
        }
    }
    jpeg_abort_decompress(&d);

    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.raw_data_out = TRUE;
    d.dct_method = JDCT_ISLOW;
    d.do_block_smoothing = FALSE;
    d.out_color_space = d.jpeg_color_space;
    jpeg_start_decompress(&d);
    const int group = d.max_v_samp_factor * DCTSIZE;
    rows.resize(size_t(d.num_components));
    ptrs.resize(size_t(d.num_components));
    arr.resize(size_t(d.num_components));
    for (int i = 0; i < d.num_components; ++i) {
        const jpeg_component_info &k = d.comp_info[i];
        const size_t stride = size_t(k.width_in_blocks) * DCTSIZE, n = size_t(k.v_samp_factor) * DCTSIZE;
        rows[size_t(i)].resize(stride * n);
        for (size_t r = 0; r < n; ++r) ptrs[size_t(i)].push_back(&rows[size_t(i)][r * stride]);
        arr[size_t(i)] = ptrs[size_t(i)].data();
        p.comp[size_t(i)].samples.reserve(size_t(p.comp[size_t(i)].width) * p.comp[size_t(i)].height);
    }
    while (d.output_scanline < d.output_height) {
        jpeg_read_raw_data(&d, arr.data(), JDIMENSION(group));
        for (int i = 0; i < d.num_components; ++i) {
            JpegComponent &c = p.comp[size_t(i)];
            for (int r = 0; r < d.comp_info[i].v_samp_factor * DCTSIZE; ++r)
                if (c.samples.size() < size_t(c.width) * c.height)
                    c.samples.insert(c.samples.end(), arr[size_t(i)][r], arr[size_t(i)][r] + c.width);
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return p;
}

struct JpegParams {
    int h = 2, v = 2;  // luma's sampling factors; chroma's are 1
    int quality = 90;
    bool progressive = false, arithmetic = false;
    unsigned restart = 0;  // in MCUs
    bool adobe = false;    // an Adobe marker instead of JFIF
    bool cmyk = false;     // `pixels` are C M Y K, written as such
    std::vector<std::vector<uint8_t>> markers;  // whole segments, after the encoder's own
};

// A JPEG of `pixels` (w x h, R G B) made by libjpeg.
inline std::vector<uint8_t> make_jpeg(const std::vector<uint8_t> &pixels, uint32_t w, uint32_t h, const JpegParams &jp) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = jp.cmyk ? 4 : 3;
    c.in_color_space = jp.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, jp.quality, TRUE);
    c.comp_info[0].h_samp_factor = jp.h;
    c.comp_info[0].v_samp_factor = jp.v;
    c.arith_code = jp.arithmetic;
    c.restart_interval = jp.restart;
    if (jp.progressive) jpeg_simple_progression(&c);
    if (jp.adobe) {
        c.write_JFIF_header = FALSE;
        c.write_Adobe_marker = TRUE;
    }
    jpeg_start_compress(&c, TRUE);
    for (const auto &m : jp.markers) jpeg_write_marker(&c, m[1], &m[4], unsigned(m.size() - 4));
    while (c.next_scanline < h) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(c.next_scanline) * w * size_t(c.input_components)]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

// `file` written again by libjpeg from its coefficients, `edit(component, bx, by, block)`
// applied to each block first; its restart interval kept, its Huffman tables the standard
// ones or, with `optimize`, made for the data (holding codes for no other symbols).
template <class Edit>
std::vector<uint8_t> transcode_jpeg(const std::vector<uint8_t> &file, Edit edit, bool optimize = false) {
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
    jpeg_error_mgr derr, cerr;
    d.err = jpeg_std_error(&derr);
    c.err = jpeg_std_error(&cerr);
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&d);
    for (int i = 0; i < d.num_components; ++i)
        for (JDIMENSION by = 0; by < d.comp_info[i].height_in_blocks; ++by) {
            JBLOCKROW row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[i], by, 1, TRUE)[0];
            for (JDIMENSION bx = 0; bx < d.comp_info[i].width_in_blocks; ++bx) edit(i, bx, by, row[bx]);
        }
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    jpeg_copy_critical_parameters(&d, &c);
    c.arith_code = d.arith_code;
    c.optimize_coding = optimize;
    c.restart_interval = d.restart_interval;
    jpeg_write_coefficients(&c, arrays);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

}  // namespace cactool_test
