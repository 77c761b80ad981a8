#pragma once
// HXList: the suite's owning object list and its list of extended-precision
// numbers with simple statistics.
//
// The pointer list takes items in and out without ever freeing them; only the
// object list's FreeAll and its destructor free what it holds. Code that takes
// an item out with Delete or Remove owns it from then on.
#include <array>
#include <string_view>
#include <variant>
#include <vector>

namespace hx {

// The root of every object an object list can own: deleting through it runs
// the item's own destructor.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// The platform's pointer list.
class TList : public TObject {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Out-of-range indices throw std::out_of_range.
  void* Items(int index) const;
  int Add(void* item);
  void Delete(int index);
  // The index the item had, or -1 when it was not in the list.
  int Remove(void* item);
  void Clear();

 private:
  std::vector<void*> items_;
};

class TObjectList : public TList {
 public:
  ~TObjectList() override;
  int Add(TObject* item) { return TList::Add(item); }
  TObject* Objects(int index) const { return static_cast<TObject*>(Items(index)); }
  // Frees the items from the last to the first, then empties the list.
  void FreeAll();
};

class TExtended : public TObject {
 public:
  explicit TExtended(long double value) : Value(value) {}
  long double Value;
};

class TExtendedList;

// One entry of a class's table of published methods: code that holds only a
// method's name finds it here and calls it with the signature it records.
struct TPublishedMethod {
  using TStatistic = long double (TExtendedList::*)() const;
  using TAssign = void (TExtendedList::*)(const TExtendedList&);
  const char* Name;
  std::variant<TStatistic, TAssign> Code;
};

// Its items are TExtended objects; item i reads as that object's Value.
// All arithmetic, intermediate results included, is in long double, the
// 80-bit x87 format on the targets this suite runs on.
class TExtendedList : public TObjectList {
 public:
  int Add(TExtended* item) { return TObjectList::Add(item); }
  long double Item(int index) const { return static_cast<const TExtended*>(Objects(index))->Value; }

  // 1e30 for an empty list; values of 1e30 or more are never reported.
  long double MinimumValue() const;
  // -1e30 for an empty list; values of -1e30 or less are never reported.
  long double MaximumValue() const;
  // 0 for an empty list.
  long double Average() const;
  // The sample standard deviation; 0 for fewer than two items.
  long double Stdeviation() const;
  // Frees this list's items, then appends a copy of each of source's, in order.
  // The source keeps its own objects.
  void Assign(const TExtendedList& source);

  using TMethodTable = std::array<TPublishedMethod, 5>;
  // MinimumValue, MaximumValue, Average, Stdeviation, Assign, in this order.
  static const TMethodTable& MethodTable();
  // The published method of that name, compared as Pascal compares
  // identifiers (ASCII letters in either case); nullptr when there is none.
  static const TPublishedMethod* MethodAddress(std::string_view name);
};

}  // namespace hx
