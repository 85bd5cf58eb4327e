/* Baseline JPEG decoding through libjpeg with its error handling kept inside C: libjpeg
 * reports errors by longjmp, which must never cross C++ frames. */
#ifndef RFB_PROTOCOL_DECODER_JPEG_DECODE_H
#define RFB_PROTOCOL_DECODER_JPEG_DECODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rfb_jpeg_info {
  uint32_t width;
  uint32_t height;
  int components;     /* as stored in the file */
  int precision;      /* bits per sample */
  int colour_space;   /* 1 grey, 3 YCbCr or RGB, 0 anything else (CMYK, YCCK, unknown) */
} rfb_jpeg_info;

/* Output sample layouts. */
enum { RFB_JPEG_GREY = 0, RFB_JPEG_RGB = 1, RFB_JPEG_BGRA = 2 };

/* 1 when the library can write blue, green, red, alpha 255 itself (RFB_JPEG_BGRA). */
int rfb_jpeg_has_bgra(void);

/* A decoder kept for image after image; every image is read as if by a decompressor of its own,
 * with nothing of the images before. NULL when memory is short. */
typedef struct rfb_jpeg_decoder rfb_jpeg_decoder;
rfb_jpeg_decoder* rfb_jpeg_decoder_new(void);
void rfb_jpeg_decoder_free(rfb_jpeg_decoder* decoder);

/* Reads the header of the image in data, which must stay as it is until the image is finished
 * or dropped. 0 on success; on failure the decoder is ready for the next image. */
int rfb_jpeg_begin(rfb_jpeg_decoder* decoder, const uint8_t* data, size_t size, rfb_jpeg_info* info);

/* The result of rfb_jpeg_finish for an image with more than max_scans scans. */
enum { RFB_JPEG_TOO_MANY_SCANS = -2 };

/* Decodes the begun image to 8-bit grey (one byte per pixel), RGB (three) or BGRA (four), in
 * row order, into out, rows `stride` bytes apart (the last row needs only its own bytes of the
 * out_size). 0 on success; *written holds the bytes of the rows produced. An image with more than
 * max_scans scans is given up at the scan past the limit, since each scan costs a pass over the
 * whole image: RFB_JPEG_TOO_MANY_SCANS. Any other failure is -1. Either way the decoder is
 * then ready for the next image. */
int rfb_jpeg_finish(rfb_jpeg_decoder* decoder, int layout, int max_scans, uint8_t* out, size_t stride,
                    size_t out_size, size_t* written);

/* Gives up the begun image. */
void rfb_jpeg_drop(rfb_jpeg_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif
