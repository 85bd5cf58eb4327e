// The handler types the UI's receivers forward to.
#pragma once

#include <functional>
#include <string>

namespace velmarquin::app {


using TextHandler = std::function<void(const std::string&)>;
using IntHandler = std::function<void(int)>;
using BoolHandler = std::function<void(bool)>;
using Handler = std::function<void()>;
using TabIntHandler = std::function<void(int, int)>;
using TabBoolHandler = std::function<void(int, bool)>;
using RectHandler = std::function<void(float, float, float, float)>;

}  // namespace velmarquin::app
