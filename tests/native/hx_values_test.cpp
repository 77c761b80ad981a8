#include "hx_values.h"

#include <gtest/gtest.h>

#include "format_settings.h"

namespace {

TEST(HXValues, StartUpPinsTheSeparatorAndCreatesEmptyLists) {
  hx::FormatSettings.DecimalSeparator = ',';
  hx::InitializeHXValues();
  EXPECT_EQ(hx::FormatSettings.DecimalSeparator, '.');
  ASSERT_NE(hx::ValueNames, nullptr);
  ASSERT_NE(hx::Values, nullptr);
  EXPECT_TRUE(hx::ValueNames->empty());
  EXPECT_EQ(hx::Values->Count(), 0);

  // The suite's code may leave items in Values: unload frees them (ASan sees a leak otherwise).
  hx::ValueNames->push_back("x");
  hx::Values->Add(new hx::TExtended(1.5L));
  hx::FinalizeHXValues();
  EXPECT_EQ(hx::ValueNames, nullptr);
  EXPECT_EQ(hx::Values, nullptr);
}

TEST(HXValues, UnloadIsSafeWithoutStartUp) {
  hx::FinalizeHXValues();
  hx::FinalizeHXValues();
  EXPECT_EQ(hx::Values, nullptr);
}

}  // namespace
