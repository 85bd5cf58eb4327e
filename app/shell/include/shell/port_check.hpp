// The host editor's save check of the port: the completeness test lets through any number from 1
// to 65535, so "22.5" enables Save; saving then refuses it with a sentence instead of storing a
// port no host listens on.
#pragma once

#include <string>
#include <string_view>

#include "ui/number_parse.hpp"
#include "ui/translation.hpp"

namespace velmarquin::shell {

// Empty when the port text is a whole number from 1 to 65535 in the locale's notation.
std::string save_port_problem(std::string_view port, const ui::NumberLocale& locale, const ui::Translations& translations);

}  // namespace velmarquin::shell
