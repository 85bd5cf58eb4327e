#include "ui/host_form.hpp"

namespace ui {

bool HostForm::fields_complete(std::string_view editor_name, std::string_view editor_host,
                               std::string_view editor_port, const NumberLocale& locale) {
  if (editor_name.empty() || editor_host.empty()) return false;
  const std::optional<double> port = parse_ui_number(editor_port, locale);
  return port && *port >= 1 && *port <= 65535;
}

}  // namespace ui
