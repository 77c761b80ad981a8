#pragma once
// The resources of this process as the long-run tests watch them: heap
// bytes in use, private memory, working set and handles.
#include <string>

namespace ostrel_test {

struct Usage {
  long long heapBytes;
  long long privateBytes;
  long long workingSet;
  long long handles;
};

// The handles first: counting them takes a buffer of its own, whose pages
// are then already committed when the memory figures are read.
Usage Measure();

// One line on standard output: the phase, its time and every figure's change.
void Report(const char* phase, const Usage& before, const Usage& after, double seconds);

}  // namespace ostrel_test
