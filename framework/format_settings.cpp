#include "format_settings.h"

namespace hx {

TFormatSettings FormatSettings;

}  // namespace hx
