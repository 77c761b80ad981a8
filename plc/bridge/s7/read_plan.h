#pragma once
// A cycle's read requests for a PLC's areas, planned for the PDU length the
// PLC granted. An area longer than one reply can carry is split into items
// that each fill a reply; what is left of each area, and every short area,
// goes into as few multi-item requests as both the request's and the
// reply's length allow, fill bytes included.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "s7_read.h"

namespace ostrel::bridge::s7 {

// One [AreaN] of an S7 PLC: byte Start+i lands at image byte ImageOffset+i.
struct S7Area {
  MemoryArea Area = MemoryArea::Outputs;
  std::uint16_t Block = 0;  // the data block's number for MemoryArea::DataBlock
  std::uint32_t Start = 0;
  std::uint16_t Count = 0;  // at least 1
  std::uint32_t ImageOffset = 0;

  bool operator==(const S7Area& other) const noexcept {
    return Area == other.Area && Block == other.Block && Start == other.Start && Count == other.Count &&
           ImageOffset == other.ImageOffset;
  }
};

// One request: its items as they go on the wire, and for each the area it
// reads (index among the PLC's areas) and the image byte its first byte
// lands at.
struct PlannedRead {
  std::size_t Count = 0;
  ReadItem Items[kMaxItemsPerRead];
  std::uint16_t AreaIndex[kMaxItemsPerRead] = {};
  std::uint32_t ImageOffset[kMaxItemsPerRead] = {};
  // The reply's PDU length when every item succeeds.
  std::size_t ReplyPduBytes = kReadReplyFixedBytes;
};

// What one PDU length allows: items per request, and bytes of an item that
// has a reply to itself.
struct PduLimits {
  std::size_t ItemsPerRead = 0;
  std::size_t BytesPerItem = 0;
};
PduLimits LimitsOf(std::size_t pduBytes) noexcept;

// The requests that read every area once; pduBytes at least kLeastPduBytes.
std::vector<PlannedRead> PlanReads(const std::vector<S7Area>& areas, std::size_t pduBytes);

}  // namespace ostrel::bridge::s7
