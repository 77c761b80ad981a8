/*
 * Checks the extended list: its statistics, copying, ownership of items and the calling of its
 * methods by name. Most tests fill lists with counted items and compare the number alive after
 * each operation. The fixture sets the count to zero before a test and expects zero after it, when
 * the lists local to the test body are gone. The published methods are looked up in a table and
 * called through member pointers, and must give the same results as direct calls.
 */
#include "hx_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <variant>
#include <vector>

using hx::TExtended;
using hx::TExtendedList;
using hx::TPublishedMethod;

namespace {

// A TExtended that counts how many of its kind are alive, so that a test sees
// exactly which operations free items.
class CountedExtended : public TExtended {
 public:
  explicit CountedExtended(long double value) : TExtended(value) { ++alive; }
  // Items are deleted through a base pointer. The base's virtual destructor is what brings such a
  // delete here to be counted.
  ~CountedExtended() override { --alive; }
  static int alive;
};
int CountedExtended::alive = 0;

class ValueLists : public ::testing::Test {
 protected:
  // Starting from zero keeps a leak in one test from failing the ones after it.
  void SetUp() override { CountedExtended::alive = 0; }
  void TearDown() override { EXPECT_EQ(CountedExtended::alive, 0) << "an item leaked or was freed twice"; }

  // The list becomes the owner of the new items: its FreeAll or its destructor deletes them.
  static void Fill(TExtendedList& list, std::initializer_list<long double> values) {
    for (long double value : values) list.Add(new CountedExtended(value));
  }
  static std::vector<long double> ValuesOf(const TExtendedList& list) {
    std::vector<long double> values;
    for (int i = 0; i < list.Count(); ++i) values.push_back(list.Item(i));
    return values;
  }
};

// NaN is unequal even to itself, so the test has to look for this mark with isnan and not with ==.
constexpr long double kUnchecked = NAN;

struct StatisticsCase {
  const char* title;
  std::vector<long double> values;
  long double minimum, maximum;
  long double average, deviation;  // kUnchecked where the exact rounding is beside the point
};

// The deviation divides by the count less one. For 1 to 4 the mean is 2.5 and the squares add up
// to 5, giving the root of 5/3; for 5, -1, 5, -1 the mean is 2 and the squares add up to 36,
// giving the root of 12. A single value gives 0, and an empty list returns the start values of the
// search, 1e30 and -1e30.
const StatisticsCase kStatistics[] = {
    {"one to four", {1, 2, 3, 4}, 1, 4, 2.5L, std::sqrt(5.0L / 3.0L)},
    {"one value", {7}, 7, 7, 7, 0},
    {"empty", {}, 1e30L, -1e30L, 0, 0},
    // The start values win over anything beyond them.
    {"above the start value", {2e30L, 3e30L}, 1e30L, 3e30L, kUnchecked, kUnchecked},
    {"below the start value", {-2e30L, -3e30L}, -3e30L, -1e30L, kUnchecked, kUnchecked},
    {"order of the pick", {5, -1, 5, -1}, -1, 5, 2, std::sqrt(12.0L)},
};

TEST_F(ValueLists, Statistics) {
  for (const StatisticsCase& c : kStatistics) {
    TExtendedList list;
    for (long double value : c.values) list.Add(new CountedExtended(value));
    EXPECT_EQ(list.MinimumValue(), c.minimum) << c.title;
    EXPECT_EQ(list.MaximumValue(), c.maximum) << c.title;
    if (!std::isnan(c.average)) {
      EXPECT_EQ(list.Average(), c.average) << c.title;
    }
    if (!std::isnan(c.deviation)) {
      EXPECT_EQ(list.Stdeviation(), c.deviation) << c.title;
    }
  }
}

TEST_F(ValueLists, StartValuesAreTheNearestExtendedNumbers) {
  TExtendedList empty;
  EXPECT_EQ(empty.MinimumValue(), 1e30L);
  // Holds only where long double is wider than double, which the L suffix on the expected numbers
  // relies on as well.
  EXPECT_NE(empty.MinimumValue(), static_cast<long double>(1e30)) << "1e30 as a double differs in 80 bits";
}

TEST_F(ValueLists, ArithmeticKeepsExtendedPrecision) {
  // 1 + 2^-60 is not a double; a mean held in double would lose it.
  const long double tiny = std::ldexp(1.0L, -60);
  TExtendedList list;
  Fill(list, {1.0L + tiny, 1.0L + tiny});
  // The sum is 2 + 2^-59, and halving it gives back 1 + 2^-60 exactly, so the comparison needs no
  // tolerance.
  EXPECT_EQ(list.Average(), 1.0L + tiny);
  EXPECT_EQ(list.Stdeviation(), 0.0L);
}

TEST_F(ValueLists, AssignReplacesTheItemsWithCopiesInOrder) {
  TExtendedList source;
  Fill(source, {3, 1, 2});
  TExtendedList target;
  Fill(target, {9, 9, 9, 9, 9});
  ASSERT_EQ(CountedExtended::alive, 8);

  target.Assign(source);

  EXPECT_EQ(ValuesOf(target), (std::vector<long double>{3, 1, 2}));
  EXPECT_EQ(CountedExtended::alive, 3) << "the five old items are freed; the copies are plain TExtended";
  EXPECT_EQ(ValuesOf(source), (std::vector<long double>{3, 1, 2}));
  for (int i = 0; i < 3; ++i) EXPECT_NE(target.Objects(i), source.Objects(i)) << "the source keeps its own objects";
}

TEST_F(ValueLists, AssignFromAnEmptyListFreesEverything) {
  TExtendedList target;
  Fill(target, {1, 2});
  target.Assign(TExtendedList());
  EXPECT_EQ(target.Count(), 0);
  EXPECT_EQ(CountedExtended::alive, 0);
}

TEST_F(ValueLists, AssignToItselfKeepsItsItems) {
  TExtendedList list;
  Fill(list, {4, 5});
  // Freeing the old items before copying would destroy the source too. Copies would be plain
  // TExtended and go uncounted, so a count of 2 shows that the original objects are still there.
  list.Assign(list);
  EXPECT_EQ(ValuesOf(list), (std::vector<long double>{4, 5}));
  EXPECT_EQ(CountedExtended::alive, 2);
}

TEST_F(ValueLists, OnlyFreeAllAndTheDestructorFreeItems) {
  auto* kept = new CountedExtended(1);
  auto* removed = new CountedExtended(2);
  auto* cleared = new CountedExtended(3);
  {
    // The inner block ends the list's life before the last count is taken.
    TExtendedList list;
    list.Add(kept);
    list.Add(removed);
    list.Delete(0);
    // Delete(0) moved this item to index 0, and Remove returns the index at which it found the
    // item, or -1 when it is not in the list.
    EXPECT_EQ(list.Remove(removed), 0);
    EXPECT_EQ(list.Remove(removed), -1);
    list.Add(cleared);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(CountedExtended::alive, 3) << "the pointer list's own delete, remove and clear free nothing";

    // Both items are out of the list but still alive. Adding them again hands them to FreeAll,
    // which leaves only the cleared one.
    list.Add(kept);
    list.Add(removed);
    list.FreeAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(CountedExtended::alive, 1);

    list.Add(cleared);
  }
  EXPECT_EQ(CountedExtended::alive, 0) << "the destructor frees what the list still holds";
}

TEST_F(ValueLists, FreeAllFreesFromTheLastToTheFirst) {
  // A local class cannot use automatic variables of its function, so the order is static and has
  // to be emptied at the start of each run.
  static std::vector<int> order;
  order.clear();
  struct Noting : hx::TObject {
    explicit Noting(int id) : id(id) {}
    ~Noting() override { order.push_back(id); }
    int id;
  };
  hx::TObjectList list;
  for (int id = 1; id <= 3; ++id) list.Add(new Noting(id));
  list.FreeAll();
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST_F(ValueLists, AnIndexOutsideTheListThrows) {
  TExtendedList list;
  Fill(list, {1});
  EXPECT_THROW(list.Item(1), std::out_of_range);
  EXPECT_THROW(list.Delete(-1), std::out_of_range);
  // The refused Delete must leave the list as it was.
  EXPECT_EQ(list.Count(), 1);
}

// The published methods, found by name alone and called through the table.
class PublishedMethods : public ValueLists {
 protected:
  // ASSERT macros work only in functions returning void, so failures are added by hand and 0 is
  // returned. An unknown name reports both failures and calls nothing.
  static long double CallStatistic(const char* name, const TExtendedList& list) {
    const TPublishedMethod* method = TExtendedList::MethodAddress(name);
    if (method == nullptr) ADD_FAILURE() << name << " not found";
    const auto* statistic = method ? std::get_if<TPublishedMethod::TStatistic>(&method->Code) : nullptr;
    if (statistic == nullptr) {
      ADD_FAILURE() << name << " is not a statistic";
      return 0;
    }
    // get_if gives a pointer to the member pointer: the second star dereferences it, and .* then
    // calls the method on the list.
    return (list.**statistic)();
  }
};

TEST_F(PublishedMethods, TableListsTheFiveInOrder) {
  std::vector<std::string> names;
  for (const TPublishedMethod& method : TExtendedList::MethodTable()) names.emplace_back(method.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"MinimumValue", "MaximumValue", "Average", "Stdeviation", "Assign"}));
}

TEST_F(PublishedMethods, EachStatisticIsCalledByName) {
  TExtendedList list;
  Fill(list, {1, 2, 3, 4});
  EXPECT_EQ(CallStatistic("MinimumValue", list), 1);
  EXPECT_EQ(CallStatistic("MaximumValue", list), 4);
  EXPECT_EQ(CallStatistic("Average", list), 2.5L);
  EXPECT_EQ(CallStatistic("Stdeviation", list), std::sqrt(5.0L / 3.0L));
}

TEST_F(PublishedMethods, AssignIsCalledByName) {
  TExtendedList source;
  Fill(source, {6, 7});
  TExtendedList target;
  Fill(target, {1});
  const TPublishedMethod* method = TExtendedList::MethodAddress("Assign");
  ASSERT_NE(method, nullptr);
  const auto* assign = std::get_if<TPublishedMethod::TAssign>(&method->Code);
  ASSERT_NE(assign, nullptr);
  (target.**assign)(source);
  EXPECT_EQ(ValuesOf(target), (std::vector<long double>{6, 7}));
}

// Case is ignored, but the whole name has to match: a missing last letter or a trailing blank
// finds nothing. Count is a method of the list, yet not a published one.
TEST_F(PublishedMethods, NamesCompareAsPascalIdentifiers) {
  EXPECT_EQ(TExtendedList::MethodAddress("average"), TExtendedList::MethodAddress("Average"));
  EXPECT_EQ(TExtendedList::MethodAddress("STDEVIATION"), &TExtendedList::MethodTable()[3]);
  for (const char* unknown : {"Median", "", "Averag", "Average ", "Count"})
    EXPECT_EQ(TExtendedList::MethodAddress(unknown), nullptr) << '"' << unknown << '"';
}

}  // namespace
