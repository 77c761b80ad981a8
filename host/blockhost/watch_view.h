#pragma once
// What `blockhost watch` shows of the bridge: per PLC the words of its
// status record in the image (state, cycle time, data age, cycles per
// second, failures, the last code and failure in words), per area its range,
// its image bytes and whether its last read succeeded (the record's
// failed-areas bits). The PLCs and areas come from OSL_S7AG.ini as the
// bridge itself reads it (its own settings reader), the words from the image
// entry 36 hands out. Portable: the console is the Win32 side's.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace blockhost {

struct WatchArea {
  std::string section;  // "[Area1]", or "default area" for the old keys' range
  std::string range;    // the protocol's words for it: "Holding 0..15"
  std::uint32_t first = 0;
  std::uint32_t bytes = 0;  // its image bytes: first .. first + bytes - 1
};

struct WatchPlc {
  std::string name;        // "PLC1 127.0.0.1:1502", as the log names it
  std::string shortName;   // "PLC1"
  long statusOffset = -1;  // negative: no status record
  std::vector<WatchArea> areas;  // in the protocol's order: bit k of the failed-areas word is areas[k]
};

struct WatchLayout {
  std::string iniPath;
  std::string mode;  // "Cyclic", "Step", "Replay"
  std::string record;  // Record= as given; empty: not recording
  std::uint32_t longestTimeoutMs = 0;
  std::vector<WatchPlc> plcs;
};

// The bridge's PLCs and areas in the ini's text, as the bridge reads them.
WatchLayout WatchLayoutOf(const std::string& iniText, const std::string& iniPath);

// The status record's words (big-endian, as W lines read them).
constexpr std::size_t kStatusWords = 8;
struct StatusWords {
  std::uint16_t word[kStatusWords] = {};
};

struct PlcColumn;

class WatchView {
 public:
  explicit WatchView(WatchLayout layout);

  const WatchLayout& Layout() const { return layout_; }
  // An image entry 36 handed out, taken at ms on a monotonic clock.
  void Sample(const std::uint8_t* image, double ms);
  // Every PLC with a status record has data (its state is no longer "no data yet").
  bool AllHaveData() const;
  // The view: the PLCs' table, the areas' table, and notes, one line each.
  std::vector<std::string> Lines() const;

 private:
  struct Shown {
    bool sampled = false;
    StatusWords status;
    // (ms, cycles word) over the last second, for the cycles per second.
    std::deque<std::pair<double, std::uint16_t>> history;
  };

  double CyclesPerSecond(const Shown& shown) const;
  std::vector<std::string> PlcTable(const PlcColumn* columns, std::size_t count, bool fullNames) const;
  std::vector<std::string> PlcLines() const;
  std::vector<std::string> AreaLines() const;
  std::vector<std::string> Notes() const;

  WatchLayout layout_;
  std::vector<Shown> shown_;
};

// The text of a status record's state word and last-failure word.
std::string StateText(std::uint16_t state);
std::string LastFailureText(std::uint16_t failure);
// A code as a W line shows the word (signed) and in hex: "-32508 (0x8104)".
std::string CodeText(std::uint16_t code);

}  // namespace blockhost
