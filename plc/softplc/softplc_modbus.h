#pragma once
// The soft PLC's Modbus/TCP side that follows the protocol: its four tables,
// where a request ends in the stream of a connection, and the right answer
// to a request (reads and writes of every table, exceptions 01, 02 and 03
// where the protocol wants them). Portable, so that one server runs natively
// for the tests and on Windows from the release zip.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace softplc {

struct Tables {
  explicit Tables(std::size_t count) : Holding(count), Input(count), Coils(count), Discrete(count) {}
  std::vector<std::uint16_t> Holding;
  std::vector<std::uint16_t> Input;
  std::vector<std::uint8_t> Coils;     // one bit a byte, 0 or 1
  std::vector<std::uint8_t> Discrete;  // likewise
};

// The MBAP header: transaction id, protocol id, length, unit id.
constexpr std::size_t kMbapSize = 7;
// A request's frame at most: the header and a PDU of 253 bytes.
constexpr std::size_t kMaxFrameSize = 260;
// What RequestLength says of a stream that cannot hold a request.
constexpr std::size_t kBrokenStream = static_cast<std::size_t>(-1);

// The length of the request that bytes (size of them received so far) begin
// with; 0 while it is incomplete; kBrokenStream when its header is none
// (a protocol id other than 0, a length no request has).
std::size_t RequestLength(const std::uint8_t* bytes, std::size_t size);

// The answer to one whole request (its frame from the header on).
std::vector<std::uint8_t> Reply(const std::uint8_t* request, std::size_t size, Tables& tables);

}  // namespace softplc
