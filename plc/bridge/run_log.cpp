#include "run_log.h"

#include <vector>

namespace ostrel::bridge {

namespace {

bool Polls(const BridgeSettings& settings, int number) {
  if (settings.Mode == PollMode::Replay) return false;
  for (const PlcSettings& plc : settings.Plcs) {
    if (plc.Number == number) return true;
  }
  return false;
}

}  // namespace

void LogBridgeStart(LogSink& log, const BridgeSettings& settings, const std::string& folder, const std::string& hint) {
  std::vector<std::string> lines;
  if (settings.IniPath.empty())
    lines.push_back("no " + std::string(kSettingsFileName) + " in " + folder + ": the defaults are in effect" +
                    (hint.empty() ? "" : " (" + hint + ")"));
  else
    lines.push_back("settings from " + settings.IniPath);
  lines.push_back("bridge: Mode=" + std::string(ModeName(settings.Mode)) +
                  " IdleStopMs=" + std::to_string(settings.IdleStopMs) + ", " + std::to_string(settings.Plcs.size()) +
                  " PLC" + (settings.Plcs.size() == 1 ? "" : "s"));
  for (const std::string& line : settings.Notes.Lines()) lines.push_back(line);
  for (const PlcSettings& plc : settings.Plcs) {
    if (plc.Areas.empty()) lines.push_back(plc.Name() + ": no area to read");
  }
  // A new run's lines are news, whatever the last run's said.
  log.FlushFrom({});
  log.WriteSettings(kBridgeSettingsPart, lines);
  // A PLC these settings do not poll is no longer in effect; the others'
  // settings are those their pollers started with.
  for (int number = 1; number <= kMaxPlcs; ++number) {
    if (!Polls(settings, number)) log.WriteSettings(static_cast<std::size_t>(number), {});
  }
}

void LogPlcStart(LogSink& log, const PlcSettings& plc, PollMode mode) {
  log.FlushFrom(plc.Name());
  log.WriteSettings(static_cast<std::size_t>(plc.Number), {plc.Name() + ": run start: " + plc.Describe(mode)});
}

}  // namespace ostrel::bridge
