// Host sound of RDP sessions played on this computer's PCM output.
#pragma once

#include <memory>

#include "rdp_engine/session/config.hpp"

namespace velmarquin::app {

// Holds nothing: every open starts its own output, which closes when the engine drops it.
std::shared_ptr<rdp_engine::session::SoundOutputFactory> sound_output_factory();

}  // namespace velmarquin::app
