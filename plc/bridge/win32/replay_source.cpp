#include "replay_source.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "bridge_settings.h"
#include "ini_text.h"
#include "plc_image.h"
#include "recording_reader.h"
#include "recording_source.h"
#include "replay_cursor.h"

namespace ostrel::bridge {

namespace {

constexpr double kMicrosPerSecond = 1e6;

// The file is read forward as the calls come, never more of it held than
// the reader's window.
std::unique_ptr<FileSource> gSource;
std::unique_ptr<ReplayCursor> gCursor;
ReplayClock gClock = ReplayClock::Calls;
std::string gPath;
std::uint64_t gCall = 0;
std::uint64_t gNotesLost = 0;
LONGLONG gFirstCount = 0;
double gMicrosPerCount = 0;
// What entry 36 hands out when there is nothing to replay.
std::uint8_t gEmpty[kPlcImageSize] = {};

std::string Seconds(std::uint64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(micros) / kMicrosPerSecond);
  return text;
}

std::string CallSpan(std::uint64_t first, std::uint64_t last) {
  return first == last ? "call " + std::to_string(first) : "calls " + std::to_string(first) + ".." + std::to_string(last);
}

// The PLCs of the ini the recording was made with, as the log names them.
std::string RecordedPlcs(const RecordingHeader& header) {
  const BridgeSettings settings = ReadBridgeSettings(IniText(header.IniText), "the recording's ini");
  std::string text;
  for (const PlcSettings& plc : settings.Plcs) text += (text.empty() ? "" : ", ") + plc.Name();
  return text.empty() ? "no PLC" : text;
}

std::string Ranges(const std::vector<ByteRange>& ranges) {
  std::string text;
  for (const ByteRange& range : ranges)
    text += (text.empty() ? "" : ", ") + std::to_string(range.Offset) + ".." +
            std::to_string(range.Offset + range.Bytes - 1);
  return text.empty() ? "none" : text;
}

// Read from the header and the file's tail alone, so that entry 21 returns
// at once however long the recording: damage, pauses and gaps are told as
// the replay reaches them.
void LogWhatItHolds(const RecordingHeader& header, bool closed, const RecordingEnd& end, LogSink& log) {
  const std::string span = closed ? std::to_string(end.Call) + " calls over " + Seconds(end.Micros) + ", " : "";
  log.Write("replay: " + gPath + ", " + span + "recorded " + header.Began + " from " + RecordedPlcs(header) +
            " (image bytes " + Ranges(header.Ranges) + "), ReplayClock=" +
            (gClock == ReplayClock::Time ? "Time" : "Calls") + "; no connection is opened");
  if (!closed)
    log.Write("replay: " + gPath + " was never closed (the host or the computer stopped while recording, or its end "
              "is damaged): it replays up to its last sound record, and says which when it gets there");
  else if (end.Reason != EndReason::RunEnded)
    log.Write("replay: " + gPath + " ended before the run did: " + DescribeEndReason(end.Reason));
}

// False, for BeginReplay to return.
bool Refuse(const std::string& why, LogSink& log) {
  // A copy first: why may be the refused cursor's own text, gone with the cursor.
  const std::string reason = why;
  gCursor.reset();
  gSource.reset();
  log.Write("replay: " + (gPath.empty() ? std::string("Mode=Replay") : gPath) + " refused: " + reason +
            "; entry 21 returns 0 and the image stays empty");
  return false;
}

std::string DescribeDamage(const DamagedStretch& damage) {
  const std::string lost = std::string("replay: the recording is damaged (") + damage.Reason + ") at bytes " +
                           std::to_string(damage.FromByte) + ".." + std::to_string(damage.ToByte - 1);
  if (!damage.Resumed)
    return lost + ", to its end: nothing after call " + std::to_string(damage.FromCall) + " (" +
           Seconds(damage.FromMicros) + ") replays; that image stays";
  return lost + ": the image of call " + std::to_string(damage.FromCall) + " (" + Seconds(damage.FromMicros) +
         ") stays until call " + std::to_string(damage.ToCall) + " (" + Seconds(damage.ToMicros) +
         "), where a full image makes it whole again";
}

void LogNote(const ReplayNote& note, LogSink& log) {
  switch (note.What) {
    case ReplayNote::Kind::Dropped:
      log.Write("replay: " + CallSpan(note.Drop.First, note.Drop.Last) + " were not recorded (" +
                std::to_string(note.Drop.Images) + " images dropped while recording)");
      break;
    case ReplayNote::Kind::Damaged:
      log.Write(DescribeDamage(note.Damage));
      break;
    case ReplayNote::Kind::Paused:
      log.Write("replay: the host paused here while recording (after call " + std::to_string(note.At.Call) + ", " +
                Seconds(note.At.Micros) + ")");
      break;
    case ReplayNote::Kind::ReadFailed: {
      const std::string why = gCursor->ReadFailure();
      log.Write("replay: " + gPath + " could not be read further (" +
                (why.empty() ? std::string("it is no longer the recording the run began with") : why) +
                "); its last image stays");
      break;
    }
  }
}

}  // namespace

bool Replaying() noexcept { return gCursor != nullptr; }

bool BeginReplay(const std::string& path, ReplayClock clock, LogSink& log) noexcept {
  gCursor.reset();
  gSource.reset();
  gPath = path;
  gClock = clock;
  gCall = 0;
  gNotesLost = 0;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  gMicrosPerCount = kMicrosPerSecond / static_cast<double>(frequency.QuadPart);
  try {
    if (path.empty()) return Refuse("no ReplayFile is set", log);
    gSource = std::make_unique<FileSource>();
    if (!gSource->Open(path)) return Refuse(gSource->Failure(), log);
    RecordingEnd end;
    const bool closed = ReadClosingRecord(*gSource, end);
    if (!gSource->Rewind()) return Refuse(gSource->Failure(), log);
    gCursor = std::make_unique<ReplayCursor>(*gSource);
    if (!gCursor->Refusal().empty()) return Refuse(gCursor->Refusal(), log);
    if (!gCursor->HoldsAnImage()) return Refuse("it holds no sound image", log);
    LogWhatItHolds(gCursor->Header(), closed, end, log);
    return true;
  } catch (const std::exception& failure) {
    Refuse(std::string("it could not be read (") + failure.what() + ")", log);
  } catch (...) {
    Refuse("it could not be read", log);
  }
  return false;
}

const std::uint8_t* ReplayImage(LogSink& log) noexcept {
  if (gCursor == nullptr) return gEmpty;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (gCall == 0) gFirstCount = now.QuadPart;
  ++gCall;
  const auto micros = static_cast<std::uint64_t>(static_cast<double>(now.QuadPart - gFirstCount) * gMicrosPerCount);
  const std::uint8_t* image = gCursor->At(gClock, gCall, micros);
  // Rare, and said once each: the log's line is worth its cost here.
  try {
    while (const ReplayNote* note = gCursor->TakeNote()) LogNote(*note, log);
    if (gCursor->NotesLost() != gNotesLost) {
      log.Write("replay: " + std::to_string(gCursor->NotesLost() - gNotesLost) +
                " more gaps, pauses or damaged stretches were passed in one call (not listed)");
      gNotesLost = gCursor->NotesLost();
    }
    if (gCursor->TakeEnded())
      log.Write("replay: the recording has ended (call " + std::to_string(gCursor->LastCall()) + ", " +
                Seconds(gCursor->LastMicros()) + (gCursor->Closed() ? "" : ", never closed") +
                "); its last image stays");
  } catch (const std::exception& failure) {
    // The log itself could not take the line (no memory): the debugger's
    // output is all that is left, and the replay's image is sound.
    OutputDebugStringA("OSL_S7AG replay: a log line was lost: ");
    OutputDebugStringA(failure.what());
  } catch (...) {
    OutputDebugStringA("OSL_S7AG replay: a log line was lost");
  }
  return image;
}

}  // namespace ostrel::bridge
