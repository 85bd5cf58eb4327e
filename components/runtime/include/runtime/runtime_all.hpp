// Everything of the async layer in one include.
#pragma once

#include "runtime/blocking_pool.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/wait.hpp"
#include "runtime/watch.hpp"
