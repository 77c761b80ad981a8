#pragma once
// The module's number-formatting settings, shared by the suite's code that
// turns numbers into text.

namespace hx {

struct TFormatSettings {
  char DecimalSeparator = '.';
};

extern TFormatSettings FormatSettings;

}  // namespace hx
