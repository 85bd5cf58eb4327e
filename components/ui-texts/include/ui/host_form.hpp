// The completeness test of the host editor's form: it gates the Save button and the text
// fields' Enter key.
#pragma once

#include <string_view>

#include "ui/number_parse.hpp"

namespace ui {

struct HostForm {
  // Name and host non-empty, and the port text a number from 1 to 65535 in the locale's
  // notation. Nothing is trimmed.
  static bool fields_complete(std::string_view editor_name, std::string_view editor_host,
                              std::string_view editor_port, const NumberLocale& locale = {});
};

}  // namespace ui
