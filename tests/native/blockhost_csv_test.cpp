// The run's table: quoted names, exact integers, LF line ends.
#include "csv_table.h"

#include <gtest/gtest.h>

#include "output_vector.h"

namespace {

using blockhost::CsvHeaderLine;
using blockhost::CsvQuote;
using blockhost::CsvRowLine;

TEST(CsvQuote, QuotesAlwaysAndDoublesInnerQuotes) {
  EXPECT_EQ(CsvQuote(""), "\"\"");
  EXPECT_EQ(CsvQuote("Address W2 // speed, rpm"), "\"Address W2 // speed, rpm\"");
  EXPECT_EQ(CsvQuote("Address 7 // \"valve\""), "\"Address 7 // \"\"valve\"\"\"");
  EXPECT_EQ(CsvQuote("Address \xFC"), "\"Address \xFC\"");
}

TEST(CsvTable, HeaderThenRowsOfExactValues) {
  EXPECT_EQ(CsvHeaderLine({}), "step\n");
  EXPECT_EQ(CsvHeaderLine({"Address 0", "Address W2"}), "step,\"Address 0\",\"Address W2\"\n");

  unsigned char outputs[3 * ostrel::output_vector::kExtendedSize];
  ostrel::StoreOutput(outputs, 0, 255);
  ostrel::StoreOutput(outputs, 1, -32768);
  ostrel::StoreOutput(outputs, 2, 0);
  EXPECT_EQ(CsvRowLine(7, outputs, 3), "7,255,-32768,0\n");
  EXPECT_EQ(CsvRowLine(1, outputs, 0), "1\n");
}

}  // namespace
