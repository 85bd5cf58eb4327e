// The host's side of the two-namespace media test: binds ADDRESS:PORT for audio and PORT + 1
// for video, waits for the client's priming on both, then plays STREAM (H.264, one band) and
// 200 AAC-ELD units under the test keys, sending on only while the client has shown all but
// the last two units, and waits for an acknowledgement of every unit. Prints what it saw; exits
// 1 on a layout violation or a unit never acknowledged.
//
//   media_host ADDRESS PORT STREAM
#include "aac_eld_units.hpp"
#include "media_sender.hpp"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: media_host ADDRESS PORT STREAM\n";
    return 2;
  }
  media_sender::MediaSender sender({.host_address = argv[1],
                                    .host_port = static_cast<std::uint16_t>(std::stoi(argv[2])),
                                    .client_address = "0.0.0.0",
                                    .client_video_ssrc = media_sender::test_client_video_ssrc,
                                    .client_audio_ssrc = media_sender::test_client_audio_ssrc,
                                    .keys = media_sender::test_keys()});
  std::cout << "listening on " << argv[1] << ":" << sender.audio_port() << " and " << sender.video_port() << std::endl;
  if (!sender.wait_for_client(60)) {
    std::cout << "failure: no priming from the client" << std::endl;
    return 1;
  }
  std::cout << "primed" << std::endl;
  media_sender::Video video;
  video.codec = media_sender::Codec::H264;
  video.bands = {media_sender::read_stream(argv[3], media_sender::Codec::H264)};
  sender.set_pace([&](std::uint64_t, std::uint64_t) {
    (void)sender.collect([&](const auto& f) { return f.ltr_acks.size() + 2 >= sender.sent().size(); }, 20);
  });
  sender.play(video, media_test::encode_sine(200), {});
  const bool acked = sender.collect([&](const auto& f) { return f.ltr_acks.size() >= sender.sent().size(); }, 60);
  const auto& feedback = sender.feedback();
  std::cout << "sent " << sender.sent().size() << " units, " << feedback.ltr_acks.size() << " acknowledged, "
            << feedback.receiver_reports << " receiver reports, " << feedback.jumps << " jumps" << std::endl;
  for (const auto& text : feedback.violations) std::cout << "violation: " << text << std::endl;
  return acked && feedback.violations.empty() ? 0 : 1;
}
