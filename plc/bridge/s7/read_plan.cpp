#include "read_plan.h"

#include <algorithm>

namespace ostrel::bridge::s7 {

namespace {

// A run of an area's bytes, before it is given a request.
struct Piece {
  std::uint16_t AreaIndex = 0;
  ReadItem Item;
  std::uint32_t ImageOffset = 0;
};

Piece PieceOf(const S7Area& area, std::size_t areaIndex, std::size_t done, std::size_t bytes) noexcept {
  Piece piece;
  piece.AreaIndex = static_cast<std::uint16_t>(areaIndex);
  piece.Item.Area = area.Area;
  piece.Item.Block = area.Block;
  piece.Item.Start = area.Start + static_cast<std::uint32_t>(done);
  piece.Item.Count = static_cast<std::uint16_t>(bytes);
  piece.ImageOffset = area.ImageOffset + static_cast<std::uint32_t>(done);
  return piece;
}

// The reply's length once piece joins read: the item before it gains its fill byte.
std::size_t ReplyBytesWith(const PlannedRead& read, const Piece& piece) noexcept {
  const std::size_t fill = read.Count > 0 ? FillBytes(read.Items[read.Count - 1].Count) : 0;
  return read.ReplyPduBytes + fill + ReplyItemBytes(piece.Item.Count);
}

bool Fits(const PlannedRead& read, const Piece& piece, const PduLimits& limits, std::size_t pduBytes) noexcept {
  return read.Count < limits.ItemsPerRead && ReplyBytesWith(read, piece) <= pduBytes;
}

void Join(PlannedRead& read, const Piece& piece) noexcept {
  read.ReplyPduBytes = ReplyBytesWith(read, piece);
  read.Items[read.Count] = piece.Item;
  read.AreaIndex[read.Count] = piece.AreaIndex;
  read.ImageOffset[read.Count] = piece.ImageOffset;
  ++read.Count;
}

void Alone(std::vector<PlannedRead>& reads, const Piece& piece) {
  reads.emplace_back();
  Join(reads.back(), piece);
}

}  // namespace

PduLimits LimitsOf(std::size_t pduBytes) noexcept {
  PduLimits limits;
  const std::size_t requestRoom = pduBytes > ReadRequestPduBytes(0) ? pduBytes - ReadRequestPduBytes(0) : 0;
  limits.ItemsPerRead = std::min(kMaxItemsPerRead, requestRoom / kReadItemBytes);
  const std::size_t replyRoom = kReadReplyFixedBytes + ReplyItemBytes(0);
  limits.BytesPerItem = pduBytes > replyRoom ? pduBytes - replyRoom : 0;
  return limits;
}

std::vector<PlannedRead> PlanReads(const std::vector<S7Area>& areas, std::size_t pduBytes) {
  const PduLimits limits = LimitsOf(pduBytes);
  std::vector<PlannedRead> reads;
  if (limits.ItemsPerRead == 0 || limits.BytesPerItem == 0) return reads;
  // Whole replies first, each a request of its own; the rests after them,
  // each into the first request with room for it.
  std::vector<Piece> rests;
  for (std::size_t index = 0; index < areas.size(); ++index) {
    const S7Area& area = areas[index];
    std::size_t done = 0;
    for (; area.Count - done >= limits.BytesPerItem; done += limits.BytesPerItem)
      Alone(reads, PieceOf(area, index, done, limits.BytesPerItem));
    if (done < area.Count) rests.push_back(PieceOf(area, index, done, area.Count - done));
  }
  const std::size_t firstShared = reads.size();
  for (const Piece& rest : rests) {
    auto room = std::find_if(reads.begin() + static_cast<std::ptrdiff_t>(firstShared), reads.end(),
                             [&](const PlannedRead& read) { return Fits(read, rest, limits, pduBytes); });
    if (room == reads.end()) {
      Alone(reads, rest);
    } else {
      Join(*room, rest);
    }
  }
  return reads;
}

}  // namespace ostrel::bridge::s7
