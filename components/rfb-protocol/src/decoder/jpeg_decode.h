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

/* 0 on success. */
int rfb_jpeg_read_header(const uint8_t* data, size_t size, rfb_jpeg_info* info);

/* Output sample layouts. */
enum { RFB_JPEG_GREY = 0, RFB_JPEG_RGB = 1, RFB_JPEG_BGRA = 2 };

/* 1 when the library can write blue, green, red, alpha 255 itself (RFB_JPEG_BGRA). */
int rfb_jpeg_has_bgra(void);

/* Decodes to 8-bit grey (one byte per pixel), RGB (three) or BGRA (four), in row order, into
 * out. 0 on success; *written holds the bytes produced. */
int rfb_jpeg_decode(const uint8_t* data, size_t size, int layout, uint8_t* out, size_t out_size, size_t* written);

#ifdef __cplusplus
}
#endif

#endif
