#include "jpeg_decode.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

typedef struct {
  struct jpeg_error_mgr base;
  jmp_buf escape;
} error_manager;

static void on_error(j_common_ptr cinfo) {
  error_manager* err = (error_manager*)cinfo->err;
  longjmp(err->escape, 1);
}

/* Warnings and trace messages of a hostile stream are not worth printing. */
static void on_message(j_common_ptr cinfo, int level) {
  (void)cinfo;
  (void)level;
}

static void on_output(j_common_ptr cinfo) { (void)cinfo; }

static void prepare(struct jpeg_decompress_struct* cinfo, error_manager* err) {
  cinfo->err = jpeg_std_error(&err->base);
  err->base.error_exit = on_error;
  err->base.emit_message = on_message;
  err->base.output_message = on_output;
}

static int colour_space_of(const struct jpeg_decompress_struct* cinfo) {
  if (cinfo->num_components == 1 && cinfo->jpeg_color_space == JCS_GRAYSCALE) return 1;
  if (cinfo->num_components == 3 && (cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_RGB))
    return 3;
  return 0;
}

int rfb_jpeg_has_bgra(void) {
#ifdef JCS_EXTENSIONS
  return 1;
#else
  return 0;
#endif
}

static J_COLOR_SPACE output_space(int layout) {
  switch (layout) {
    case RFB_JPEG_GREY: return JCS_GRAYSCALE;
#ifdef JCS_EXTENSIONS
    /* The same colour conversion as JCS_RGB, stored in another order, with alpha 0xFF. */
    case RFB_JPEG_BGRA: return JCS_EXT_BGRA;
#endif
    default: return JCS_RGB;
  }
}

struct rfb_jpeg_decoder {
  struct jpeg_decompress_struct cinfo; /* first: the progress monitor finds the decoder from it */
  error_manager err;
  struct jpeg_progress_mgr progress;
  int max_scans;
  int too_many_scans;
  int used; /* an image was read since the decompressor was made */
};

/* Called between the units of input the library consumes, so also at every new scan. */
static void on_progress(j_common_ptr cinfo) {
  rfb_jpeg_decoder* decoder = (rfb_jpeg_decoder*)cinfo;
  if (decoder->cinfo.input_scan_number > decoder->max_scans) {
    decoder->too_many_scans = 1;
    longjmp(decoder->err.escape, 1);
  }
}

rfb_jpeg_decoder* rfb_jpeg_decoder_new(void) {
  /* volatile: read after a longjmp */
  rfb_jpeg_decoder* volatile decoder = calloc(1, sizeof *decoder);
  if (decoder == NULL) return NULL;
  prepare(&decoder->cinfo, &decoder->err);
  if (setjmp(decoder->err.escape)) {
    jpeg_destroy_decompress(&decoder->cinfo);
    free(decoder);
    return NULL;
  }
  jpeg_create_decompress(&decoder->cinfo);
  return decoder;
}

void rfb_jpeg_decoder_free(rfb_jpeg_decoder* decoder) {
  if (decoder == NULL) return;
  jpeg_destroy_decompress(&decoder->cinfo);
  free(decoder);
}

/* A new decompressor in place of a used one. libjpeg keeps the tables of the images it read and
 * lets an image that defines none use them, so an image's picture would depend on what the same
 * decompressor read before: with several threads decoding, on which thread read it. Making one
 * costs a few small allocations; the large ones are made per image anyway. */
static int renew(rfb_jpeg_decoder* decoder) {
  jpeg_destroy_decompress(&decoder->cinfo);
  decoder->used = 0;
  if (setjmp(decoder->err.escape)) {
    jpeg_destroy_decompress(&decoder->cinfo);
    return -1;
  }
  jpeg_create_decompress(&decoder->cinfo);
  return 0;
}

int rfb_jpeg_begin(rfb_jpeg_decoder* decoder, const uint8_t* data, size_t size, rfb_jpeg_info* info) {
  struct jpeg_decompress_struct* cinfo = &decoder->cinfo;
  /* A decompressor that could not be made again is tried again at the next image. */
  if ((decoder->used || cinfo->mem == NULL) && renew(decoder) != 0) return -1;
  decoder->used = 1;
  if (setjmp(decoder->err.escape)) {
    jpeg_abort_decompress(cinfo);
    return -1;
  }
  jpeg_mem_src(cinfo, data, (unsigned long)size);
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(cinfo);
    return -1;
  }
  info->width = cinfo->image_width;
  info->height = cinfo->image_height;
  info->components = cinfo->num_components;
  info->precision = cinfo->data_precision;
  info->colour_space = colour_space_of(cinfo);
  return 0;
}

void rfb_jpeg_drop(rfb_jpeg_decoder* decoder) { jpeg_abort_decompress(&decoder->cinfo); }

int rfb_jpeg_finish(rfb_jpeg_decoder* decoder, int layout, int max_scans, uint8_t* out, size_t stride,
                    size_t out_size, size_t* written) {
  struct jpeg_decompress_struct* cinfo = &decoder->cinfo;
  /* volatile: read after a longjmp */
  volatile size_t produced = 0;
  *written = 0;
  decoder->max_scans = max_scans;
  decoder->too_many_scans = 0;
  decoder->progress.progress_monitor = on_progress;
  cinfo->progress = &decoder->progress;
  if (setjmp(decoder->err.escape)) {
    jpeg_abort_decompress(cinfo);
    return decoder->too_many_scans ? RFB_JPEG_TOO_MANY_SCANS : -1;
  }
  cinfo->out_color_space = output_space(layout);
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_decompress(cinfo);
  const size_t row_bytes = (size_t)cinfo->output_width * (size_t)cinfo->output_components;
  if (stride < row_bytes) {
    jpeg_abort_decompress(cinfo);
    return -1;
  }
  /* Several rows a call: the library then hands whole row groups to its upsampler. */
  enum { kRowsPerCall = 16 };
  size_t row = 0;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[kRowsPerCall];
    JDIMENSION asked = 0;
    while (asked < (JDIMENSION)kRowsPerCall && cinfo->output_scanline + asked < cinfo->output_height) {
      const size_t at = (row + asked) * stride;
      if (at > out_size || out_size - at < row_bytes) break;
      rows[asked++] = out + at;
    }
    if (asked == 0) {
      jpeg_abort_decompress(cinfo);
      return -1;
    }
    const JDIMENSION read = jpeg_read_scanlines(cinfo, rows, asked);
    if (read == 0) break;
    row += read;
    produced += (size_t)read * row_bytes;
  }
  jpeg_finish_decompress(cinfo);
  *written = produced;
  return 0;
}
