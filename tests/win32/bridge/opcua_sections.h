#pragma once
// What the OPC UA Wine tests write and compare alike, whatever the channel's
// security: the [PLCn] and [Arean] sections of an OPC UA PLC, its user's
// keys, the Node lines of a table of cases and the bytes they take.
#include <cstdint>
#include <string>
#include <vector>

namespace bridge_test {

constexpr const char* kUser = "op";          // opcua_server.js --user, as the drivers start it
constexpr const char* kPassword = "secret";  // and --password
constexpr const char* kS7Namespace = "http://www.siemens.com/simatic-s7-opcua";
// A PLC section's TimeoutMs unless a test asks for its own.
constexpr std::uint32_t kUaTimeoutMs = 2000;

// A PLC's Security= and SecurityPolicy= keys; a null Policy writes no
// SecurityPolicy line (what a None section holds).
struct UaSecurity {
  const char* Mode;
  const char* Policy;
};
constexpr UaSecurity kSecurityNone = {"None", nullptr};

// [PLCn] of an OPC UA PLC on 127.0.0.1:port, its record at statusOffset,
// followed by keys.
std::string PlcSection(int number, int port, int statusOffset, const std::string& keys = "",
                       const UaSecurity& security = kSecurityNone, std::uint32_t timeoutMs = kUaTimeoutMs);

// The User and Password keys of opcua_server.js's user.
std::string UserKeys(const char* password = kPassword);

std::string AreaSection(int number, int plc, std::uint32_t imageOffset, const std::vector<std::string>& nodes);

// One Node line and the bytes its value takes in the image, hexadecimal.
struct NodeCase {
  const char* Type;
  const char* Node;
  const char* Hex;
};

std::vector<std::string> NodeLines(const std::vector<NodeCase>& cases);
// The image bytes the cases' values take, end to end.
std::size_t BytesOf(const std::vector<NodeCase>& cases);
// Each case's bytes against seen, the image's bytes from offset on, node by
// node; what, when given, heads each mismatch's message.
void ExpectNodeBytes(const std::vector<std::uint8_t>& seen, std::uint32_t offset, const std::vector<NodeCase>& cases,
                     const std::string& what = "");

std::string Hex(const std::vector<std::uint8_t>& bytes);
std::string Hex(std::uint8_t value);

std::string FileText(const std::string& path);
std::string Lower(std::string text);

}  // namespace bridge_test
