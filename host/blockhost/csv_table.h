#pragma once
// The run's CSV table: a header of "step" and the quoted output names, then
// one row per step. Lines end in LF alone, on every platform, so that a
// table compares byte for byte wherever it was written.
#include <string>
#include <string_view>
#include <vector>

namespace blockhost {

// Always quoted; an inner quote is doubled. Names are 8-bit ANSI and pass unchanged.
std::string CsvQuote(std::string_view text);

std::string CsvHeaderLine(const std::vector<std::string>& outputNames);

// outputs: count packed 10-byte extended values, as the host's OutputVector holds them.
std::string CsvRowLine(long long step, const unsigned char* outputs, int count);

}  // namespace blockhost
