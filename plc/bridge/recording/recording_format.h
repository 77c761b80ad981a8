#pragma once
// The recording file: what the bridge handed the host in every entry-36 call
// of one run, as the change from the image recorded before it, with a full
// image of the filled ranges now and then, so that damage costs the
// recording only up to the next full image.
//
//   header:  magic (16 bytes, kRecordingMagic), version (u16), size of the rest
//            of the header (u32), image size (u32), the time recording began
//            (varint length, then "YYYY-MM-DD hh:mm:ss UTC"), the filled ranges
//            (varint count, then varint offset and length of each), the ini
//            text (varint length, then its bytes as the file had them), and a
//            CRC-32 of the whole header.
//   records: body size (u32), body, CRC-32 of size and body (u32). The body's
//            first byte is its kind:
//     Image    call number and microseconds, each as the difference from the
//              image or key record before (the first from 0; a time step of 0
//              is allowed, a call step of 0 is not), then runs up to the
//              body's end: gap from the end of the run before (the first from
//              0), length, the run's bytes. The call's difference is at least
//              1; the time's may be 0 (two calls within one microsecond, or a
//              clock that did not move).
//     Dropped  images left out because the writer fell behind: their count,
//              the first and the last call's number (absolute, not
//              differences). It stands where the gap is: before the image
//              record after it, or before the end record when the run's last
//              images were dropped. The bridge's log says so when the writer
//              takes the mark: in the middle of a run, at most one line a
//              second summing the gaps taken since the last line.
//     End      the recording was closed: why, the run's last call and its time
//              (both absolute).
//     Key      (version 2) the last image record's call and time (absolute),
//              then every byte of the filled ranges in order, nothing else:
//              the whole image at that point. Written at least every
//              kKeyEveryBytes of records or kKeyEveryMicros of recorded time.
//              Later image records are differences from it, so a reader that
//              lost its way resumes at the next key record whose frame and
//              CRC are sound.
//     Pause    (version 2) the host paused (no step for IdleStopMs) after the
//              call it names, and the same run went on later: that call's
//              number and time (both absolute). The next record's time shows
//              how long the pause lasted; call numbers go on counting.
//   A kind with its top bit set (kSkippableKind) may be skipped by a reader
//   that does not know it; any other unknown kind is damage.
// Numbers inside a body are unsigned LEB128 varints; the fixed fields are
// little-endian. Every image record lies within the filled ranges.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::bridge {

constexpr char kRecordingMagic[] = "OstrelRecording\x1a";  // the ^Z ends a "type" on Windows
constexpr std::size_t kRecordingMagicBytes = 16;
// The version written; every version from kOldestRecordingVersion is read.
// Version 1 has no key and no pause record: its reader stops at the first
// damaged record.
constexpr std::uint16_t kRecordingVersion = 2;
constexpr std::uint16_t kOldestRecordingVersion = 1;
// Body size and CRC around every record.
constexpr std::size_t kRecordFrameBytes = 8;
// The largest body a reader takes: a whole image in one run, with room to spare.
constexpr std::size_t kMaxRecordBody = 2 * 65536 + 64;
// The largest header a reader takes (the ini text is most of it).
constexpr std::size_t kMaxHeaderBytes = 4u << 20;
// A varint of a 64-bit number takes at most this many bytes.
constexpr std::size_t kMaxVarintBytes = 10;

enum class RecordKind : std::uint8_t { Image = 1, Dropped = 2, End = 3, Key = 4, Pause = 5 };
// A record kind with this bit set may be skipped by a reader that does not know it.
constexpr std::uint8_t kSkippableKind = 0x80;

// A key record at least this often: after this many bytes of records, or
// this much recorded time, since the last one (whichever comes first), but
// never before kKeyShareDivisor times the key's own size was written since,
// so that keys take at most about 1/kKeyShareDivisor of the file.
constexpr std::uint64_t kKeyEveryBytes = 4u << 20;
constexpr std::uint64_t kKeyEveryMicros = 60u * 1000 * 1000;
constexpr std::uint64_t kKeyShareDivisor = 16;

enum class EndReason : std::uint8_t {
  RunEnded = 1,   // the run ended (or a new one began)
  SizeLimit = 2,  // RecordMaxMiB was reached; the run went on unrecorded
  WriteFailed = 3,
  DiskFull = 4,   // the disk was full; the run went on unrecorded
};

// Which image of a recording a replayed entry-36 call gets: the one of the
// same call of the recorded run, or the one current at the same time since
// the run's first entry 36.
enum class ReplayClock : std::uint8_t { Calls, Time };

// Images calls First..Last left out of a recording, Images of them.
struct DropGap {
  std::uint64_t Images = 0;
  std::uint64_t First = 0;
  std::uint64_t Last = 0;
};

// Image bytes Offset..Offset+Bytes-1.
struct ByteRange {
  std::uint32_t Offset = 0;
  std::uint32_t Bytes = 0;
  bool operator==(const ByteRange& other) const { return Offset == other.Offset && Bytes == other.Bytes; }
};

struct RecordingHeader {
  std::uint16_t Version = kRecordingVersion;
  std::uint32_t ImageSize = 0;
  std::string Began;  // "YYYY-MM-DD hh:mm:ss UTC"
  std::vector<ByteRange> Ranges;
  std::string IniText;
};

// The ranges sorted, overlapping and touching ones joined, each cut to the
// image (imageSize bytes); empty ones left out.
std::vector<ByteRange> NormalizeRanges(std::vector<ByteRange> ranges, std::uint32_t imageSize);

std::vector<std::uint8_t> EncodeHeader(const RecordingHeader& header);

// Little-endian fixed fields and varints, appended to out.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value);
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value);
void PutVarint(std::vector<std::uint8_t>& out, std::uint64_t value);
std::uint32_t GetU32(const std::uint8_t* at) noexcept;

// Reads a varint from at..end; false when it runs past end or past 64 bits.
bool GetVarint(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value) noexcept;

const char* DescribeEndReason(EndReason reason) noexcept;

}  // namespace ostrel::bridge
