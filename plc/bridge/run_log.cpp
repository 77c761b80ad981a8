#include "run_log.h"

namespace ostrel::bridge {

void LogBridgeStart(LogSink& log, const BridgeSettings& settings, const std::string& folder, const std::string& hint) {
  if (settings.IniPath.empty())
    log.Write("no " + std::string(kSettingsFileName) + " in " + folder + ": the defaults are in effect" +
              (hint.empty() ? "" : " (" + hint + ")"));
  else
    log.Write("settings from " + settings.IniPath);
  log.Write("bridge: Mode=" + std::string(ModeName(settings.Mode)) +
            " IdleStopMs=" + std::to_string(settings.IdleStopMs) + ", " + std::to_string(settings.Plcs.size()) +
            " PLC" + (settings.Plcs.size() == 1 ? "" : "s"));
  for (const std::string& line : settings.Notes.Lines()) log.Write(line);
  for (const PlcSettings& plc : settings.Plcs) {
    if (plc.Areas.empty()) log.Write(plc.Name() + ": no area to read");
  }
}

void LogPlcStart(LogSink& log, const PlcSettings& plc, PollMode mode) {
  log.Write(plc.Name() + ": run start: " + plc.Describe(mode));
}

}  // namespace ostrel::bridge
