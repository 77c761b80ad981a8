/*
 * Creates each shared list only while its pointer is null, so a repeated start keeps existing
 * lists and a repeated stop deletes nothing.
 */
#include "hx_values.h"

#include "format_settings.h"

namespace hx {

TStringList* ValueNames = nullptr;
TExtendedList* Values = nullptr;

void InitializeHXValues() {
  FormatSettings.DecimalSeparator = '.';
  if (ValueNames == nullptr) ValueNames = new TStringList;
  if (Values == nullptr) Values = new TExtendedList;
}

void FinalizeHXValues() noexcept {
  delete ValueNames;
  ValueNames = nullptr;
  delete Values;
  Values = nullptr;
}

}  // namespace hx
