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

/* Decodes to 8-bit grey (one byte per pixel) or RGB (three), in row order, into out.
 * 0 on success; *written holds the bytes produced. */
int rfb_jpeg_decode(const uint8_t* data, size_t size, int grey, uint8_t* out, size_t out_size, size_t* written);

#ifdef __cplusplus
}
#endif

#endif
