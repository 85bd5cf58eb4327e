// A dispatch for tests and fuzz targets that decodes what it took only when the decoder drains
// it: every work ahead first, latest first, then the latest rectangle that follows nothing
// undrawn, again and again. The schedule furthest from the stream's order that `ordered`
// allows, so that a missing ordering rule or a missing drain shows as a different picture.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "framebuffer/framebuffer.hpp"
#include "rfb_protocol/decoder/dispatch.hpp"
#include "rfb_protocol/decoder/framebuffer_sink.hpp"

namespace rfb_protocol::testing {

class LatestFirstDispatch final : public decoder::RectangleDispatch {
 public:
  LatestFirstDispatch(framebuffer::Framebuffer& framebuffer, const decoder::DecodeWorkspace& reader)
      : sink_(framebuffer), workspace_(decoder::DecodeWorkspace::sharing_streams(reader)) {}

  std::expected<void, ProtocolError> submit(decoder::EncodedRectangle rectangle) override {
    if (failure_) return std::unexpected(*failure_);
    taken_.push_back(std::move(rectangle));
    ++submitted;
    return {};
  }

  std::expected<void, ProtocolError> drain() override {
    std::vector<std::unique_ptr<decoder::RectangleJob>> jobs;
    for (const auto& rectangle : taken_) jobs.push_back(std::make_unique<decoder::RectangleJob>(rectangle));
    for (std::size_t i = jobs.size(); i-- > 0;) {
      if (jobs[i]->has_work_ahead()) {
        jobs[i]->work_ahead();
        ++worked_ahead;
      }
    }
    std::vector<bool> done(taken_.size(), false);
    // After a failure only what came before it is drawn, as in place; a later failure found
    // meanwhile is earlier in the stream.
    std::size_t end = taken_.size();
    for (;;) {
      std::size_t pick = end;
      for (std::size_t i = end; i-- > 0 && pick == end;) {
        if (done[i]) continue;
        bool blocked = false;
        for (std::size_t j = 0; j < i && !blocked; ++j) blocked = !done[j] && decoder::ordered(taken_[j], taken_[i]);
        if (!blocked) pick = i;
      }
      if (pick == end) break;
      done[pick] = true;
      for (;;) {
        auto step = jobs[pick]->step(sink_, workspace_);
        if (!step) {
          failure_ = step.error();
          end = pick;
          break;
        }
        if (*step) break;
      }
    }
    jobs.clear();
    taken_.clear();
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  int submitted = 0;
  int worked_ahead = 0;

 private:
  decoder::FramebufferSink sink_;
  decoder::DecodeWorkspace workspace_;
  std::vector<decoder::EncodedRectangle> taken_;
  std::optional<ProtocolError> failure_;
};

}  // namespace rfb_protocol::testing
