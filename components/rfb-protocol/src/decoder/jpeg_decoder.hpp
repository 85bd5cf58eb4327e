// The JPEG decompressor a workspace keeps from one Tight rectangle to the next.
#pragma once

#include "jpeg_decode.h"

namespace rfb_protocol::decoder::detail {

class JpegDecoder {
 public:
  JpegDecoder() : decoder_(rfb_jpeg_decoder_new()) {}
  ~JpegDecoder() { rfb_jpeg_decoder_free(decoder_); }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Null when memory was short.
  rfb_jpeg_decoder* get() const { return decoder_; }

 private:
  rfb_jpeg_decoder* decoder_;
};

}  // namespace rfb_protocol::decoder::detail
