#include "application.h"

namespace ostrel {

TApplication Application;

}  // namespace ostrel
