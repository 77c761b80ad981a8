#pragma once
// HXValues: the suite's shared value lists, created at load and freed at
// unload. At load it also pins the decimal separator to '.', so that numbers
// the suite writes read back the same whatever the user's locale.
#include <string>
#include <vector>

#include "hx_list.h"

namespace hx {

using TStringList = std::vector<std::string>;

// nullptr outside the time between InitializeHXValues and FinalizeHXValues.
extern TStringList* ValueNames;
extern TExtendedList* Values;

// Sets the separator, then creates ValueNames and then Values, both empty.
void InitializeHXValues();
// Frees ValueNames and then Values with any items it still holds. Safe to
// call when start-up stopped before or inside InitializeHXValues.
void FinalizeHXValues() noexcept;

}  // namespace hx
