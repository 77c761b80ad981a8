/*
 * Keeps raw pointers in a vector and builds an owning list and a statistics list on top of it.
 * Element access goes through Items, whose bounds check the derived classes rely on. The
 * statistics rescan the list on each call and cache nothing. A static table makes the same methods
 * reachable by name.
 */
#include "hx_list.h"

#include <algorithm>
#include <cmath>

namespace hx {

void* TList::Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
}

void TList::Delete(int index) {
  // Called for its exception only: erase checks nothing, and a negative index becomes a huge
  // size_t that at() rejects.
  static_cast<void>(Items(index));
  items_.erase(items_.begin() + index);
}

int TList::Remove(void* item) {
  // Compares addresses, not contents, and takes out just the first match if a pointer was added
  // twice.
  const auto found = std::find(items_.begin(), items_.end(), item);
  if (found == items_.end()) return -1;
  const auto index = static_cast<int>(found - items_.begin());
  items_.erase(found);
  return index;
}

void TList::Clear() { items_.clear(); }

TObjectList::~TObjectList() { FreeAll(); }

void TObjectList::FreeAll() {
  // An item must be in the list only once, or it would be deleted twice.
  for (int i = Count() - 1; i >= 0; --i) delete Objects(i);
  TList::Clear();
}

long double TExtendedList::MinimumValue() const {
  long double result = 1e30L;
  for (int i = 0; i < Count(); ++i)
    if (Item(i) < result) result = Item(i);
  return result;
}

long double TExtendedList::MaximumValue() const {
  long double result = -1e30L;
  for (int i = 0; i < Count(); ++i)
    if (result < Item(i)) result = Item(i);
  return result;
}

long double TExtendedList::Average() const {
  if (Count() == 0) return 0.0L;
  long double sum = 0.0L;
  for (int i = 0; i < Count(); ++i) sum += Item(i);
  return sum / static_cast<long double>(Count());
}

long double TExtendedList::Stdeviation() const {
  const long double mean = Average();
  if (Count() < 2) return 0.0L;
  long double sumOfSquares = 0.0L;
  for (int i = 0; i < Count(); ++i) {
    const long double deviation = Item(i) - mean;
    sumOfSquares += deviation * deviation;
  }
  // Divides by n - 1: for 1, 2, 3 the mean is 2, the squares sum to 2, and the result is sqrt(2 /
  // 2) = 1.
  return std::sqrt(sumOfSquares / static_cast<long double>(Count() - 1));
}

void TExtendedList::Assign(const TExtendedList& source) {
  // Emptying first would free the very items to be copied.
  if (&source == this) return;
  FreeAll();
  for (int i = 0; i < source.Count(); ++i) Add(new TExtended(source.Item(i)));
}

namespace {

const TExtendedList::TMethodTable kPublishedMethods = {{
    {"MinimumValue", &TExtendedList::MinimumValue},
    {"MaximumValue", &TExtendedList::MaximumValue},
    {"Average", &TExtendedList::Average},
    {"Stdeviation", &TExtendedList::Stdeviation},
    {"Assign", &TExtendedList::Assign},
}};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Sizes are compared first, so std::equal cannot run past the end of b.
bool SameIdentifier(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

}  // namespace

const TExtendedList::TMethodTable& TExtendedList::MethodTable() { return kPublishedMethods; }

// The result points into the static table, so callers must not free it.
const TPublishedMethod* TExtendedList::MethodAddress(std::string_view name) {
  for (const TPublishedMethod& method : kPublishedMethods)
    if (SameIdentifier(method.Name, name)) return &method;
  return nullptr;
}

}  // namespace hx
