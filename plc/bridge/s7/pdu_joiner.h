#pragma once
// An S7 PDU may come in several data TPDUs (ISO 8073 segments a unit; only
// the last TPDU carries the end-of-unit mark). The joiner keeps the parts'
// payloads in order and, with the last part, rebuilds the frame one data
// TPDU would have carried, so that everything behind it reads a PDU as if it
// had come whole. A unit may grow to the PDU length the PLC granted, no
// further; any other TPDU while a unit is open breaks the stream.
#include <cstddef>
#include <cstdint>

#include "plc_protocol.h"

namespace ostrel::bridge::s7 {

class PduJoiner {
 public:
  // A new connection: no unit open.
  void Clear() noexcept {
    open_ = false;
    pduBytes_ = 0;
  }
  bool Open() const noexcept { return open_; }

  // frame: one whole TPKT packet of size bytes. A data TPDU without the
  // end-of-unit mark is kept (Part); the last part of a unit points frame
  // and size at the joined frame (Whole), valid until the next call; a frame
  // that is no part, with no unit open, is handed on as it is (Whole).
  // Malformed: the unit would exceed mostPduBytes, or a unit was left open.
  FrameJoin Take(const std::uint8_t*& frame, std::size_t& size, std::size_t mostPduBytes) noexcept;

 private:
  bool open_ = false;
  std::size_t pduBytes_ = 0;
  std::uint8_t joined_[kDefaultFrameBytes] = {};
};

}  // namespace ostrel::bridge::s7
