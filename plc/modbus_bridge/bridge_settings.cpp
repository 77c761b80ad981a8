#include "bridge_settings.h"

#include <algorithm>

#include "integer_rule.h"
#include "register_image.h"

namespace ostrel::modbus {

namespace {

constexpr std::int32_t kMaxTimeoutMs = 60000;
constexpr std::int32_t kMaxReconnectMs = 3600000;

std::int32_t NumberOr(const std::string& text, std::int32_t least, std::int32_t most, std::int32_t fallback) {
  std::int32_t value = 0;
  if (!hx::TryConvertInteger(text, value) || value < least || value > most) return fallback;
  return value;
}

}  // namespace

BridgeSettings SettingsFromText(const SettingsText& text) {
  BridgeSettings settings;
  if (!text.Host.empty()) settings.Host = text.Host;
  settings.Port = static_cast<std::uint16_t>(NumberOr(text.Port, 1, 65535, settings.Port));
  settings.UnitId = static_cast<std::uint8_t>(NumberOr(text.UnitId, 0, 255, settings.UnitId));

  const std::int32_t imageRegisters = static_cast<std::int32_t>(kImageRegisters);
  const std::int32_t first = NumberOr(text.FirstRegister, 0, imageRegisters - 1, settings.Range.First);
  const std::int32_t count = NumberOr(text.RegisterCount, 1, imageRegisters, settings.Range.Count);
  settings.Range.First = static_cast<std::uint16_t>(first);
  settings.Range.Count = static_cast<std::uint16_t>(std::min(count, imageRegisters - first));

  settings.TimeoutMs = static_cast<std::uint32_t>(NumberOr(text.TimeoutMs, 1, kMaxTimeoutMs, settings.TimeoutMs));
  settings.ReconnectMs =
      static_cast<std::uint32_t>(NumberOr(text.ReconnectMs, 0, kMaxReconnectMs, settings.ReconnectMs));
  settings.ReconnectMaxMs =
      static_cast<std::uint32_t>(NumberOr(text.ReconnectMaxMs, 0, kMaxReconnectMs, settings.ReconnectMaxMs));
  settings.ReconnectMaxMs = std::max(settings.ReconnectMaxMs, settings.ReconnectMs);
  return settings;
}

}  // namespace ostrel::modbus
