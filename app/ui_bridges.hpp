// The receivers of the UI's callbacks.
#pragma once

#include "app_bridge.hpp"
#include "shell_callbacks.hpp"
#include "update_texts.hpp"
