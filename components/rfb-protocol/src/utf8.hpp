// Kept for the decoder's sources, which include the UTF-8 helpers by this path.
#pragma once

#include "rfb_protocol/utf8.hpp"
