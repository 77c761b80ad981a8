#pragma once
// What blockhost --help and --version print.
#include <string_view>

namespace blockhost {

extern const std::string_view kUsageText;
extern const std::string_view kVersionText;

}  // namespace blockhost
