// AAC-ELD units made with FDK's encoder, shared by the sink's tests and its benchmark.
#pragma once

#include <fdk-aac/aacenc_lib.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace media_test {

// AAC-ELD units as a host sends them: FDK's encoder, 48 kHz stereo, 480-sample frames, no SBR;
// `sample(n)` gives both channels' n-th sample. `config`, when given, receives the encoder's
// audio specific config.
template <class Sample>
std::vector<std::vector<std::uint8_t>> encode_pcm(int frames, Sample sample, std::vector<std::uint8_t>* config = nullptr) {
  HANDLE_AACENCODER encoder = nullptr;
  aacEncOpen(&encoder, 0, 2);
  aacEncoder_SetParam(encoder, AACENC_AOT, AOT_ER_AAC_ELD);
  aacEncoder_SetParam(encoder, AACENC_SBR_MODE, 0);
  aacEncoder_SetParam(encoder, AACENC_SAMPLERATE, 48000);
  aacEncoder_SetParam(encoder, AACENC_CHANNELMODE, MODE_2);
  aacEncoder_SetParam(encoder, AACENC_CHANNELORDER, 1);
  aacEncoder_SetParam(encoder, AACENC_BITRATE, 96000);
  aacEncoder_SetParam(encoder, AACENC_TRANSMUX, TT_MP4_RAW);
  aacEncoder_SetParam(encoder, AACENC_GRANULE_LENGTH, 480);
  aacEncEncode(encoder, nullptr, nullptr, nullptr, nullptr);
  if (AACENC_InfoStruct info{}; config && aacEncInfo(encoder, &info) == AACENC_OK)
    config->assign(info.confBuf, info.confBuf + info.confSize);
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<INT_PCM> pcm(960);
  std::vector<std::uint8_t> out(2048);
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 480; ++i) pcm[2 * i] = pcm[2 * i + 1] = static_cast<INT_PCM>(sample(f * 480 + i));
    void* in_ptr = pcm.data();
    INT in_id = IN_AUDIO_DATA, in_size = static_cast<INT>(pcm.size() * sizeof(INT_PCM)), in_el = sizeof(INT_PCM);
    void* out_ptr = out.data();
    INT out_id = OUT_BITSTREAM_DATA, out_size = static_cast<INT>(out.size()), out_el = 1;
    AACENC_BufDesc in_desc{1, &in_ptr, &in_id, &in_size, &in_el};
    AACENC_BufDesc out_desc{1, &out_ptr, &out_id, &out_size, &out_el};
    AACENC_InArgs in_args{static_cast<INT>(pcm.size()), 0};
    AACENC_OutArgs out_args{};
    aacEncEncode(encoder, &in_desc, &out_desc, &in_args, &out_args);
    if (out_args.numOutBytes > 0) units.emplace_back(out.begin(), out.begin() + out_args.numOutBytes);
  }
  aacEncClose(&encoder);
  return units;
}

// A 1 kHz sine at about -12 dBFS.
inline std::vector<std::vector<std::uint8_t>> encode_sine(int frames, std::vector<std::uint8_t>* config = nullptr) {
  return encode_pcm(frames, [](int n) { return 8000 * std::sin(2 * M_PI * 1000 * n / 48000.0); }, config);
}

}  // namespace media_test
