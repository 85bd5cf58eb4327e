// The receivers of the UI's callbacks.
#pragma once

#include "shell_callbacks.hpp"
