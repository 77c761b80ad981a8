// The bridge's S7 protocol driven over a real socket, natively, by the
// simplest loop that keeps to the engine's rules (handshake, then each
// cycle's requests, at most the granted number in flight, replies matched by
// their PDU reference): it proves the wire format against a server no one
// here wrote before the poll engine exists.
//
//   s7_wire_client --port N [--cycles N] [--capture DIR] [KEY=VALUE...] AREA...
//
// KEY=VALUE are keys of the PLC's section (Rack=0, ConnectionType=OP, ...);
// AREA is KIND:START:COUNT@OFFSET with KIND I, Q, M or DBn. It prints what the
// handshake granted, then after the last cycle one line per area:
// "area N code C bytes HEX" (the image bytes at the area's placement).
// With --capture, every reply is written to DIR as a seed of the fuzz target
// fuzz_s7_reply: the request's items, its PDU reference, the reply frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plc_image.h"
#include "s7_protocol.h"

namespace s7 = ostrel::bridge::s7;
namespace bridge = ostrel::bridge;

namespace {

constexpr int kReceiveTimeoutS = 3;
constexpr unsigned kLoopback = 0x7F000001;

class MapKeys final : public bridge::SectionKeys {
 public:
  explicit MapKeys(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::string Take(const char* key) override {
    auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
  }
  void Reject(const char* key, const std::string& found, const std::string& defaultUsed) override {
    std::fprintf(stderr, "rejected %s=%s, using %s\n", key, found.c_str(), defaultUsed.c_str());
  }

 private:
  std::map<std::string, std::string> values_;
};

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "s7_wire_client: %s\n", why.c_str());
  std::exit(1);
}

// "DB10:0:100@200" as an [AreaN] section's keys.
std::map<std::string, std::string> AreaKeysOf(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::size_t second = text.find(':', colon + 1);
  const std::size_t at = text.find('@');
  if (colon == std::string::npos || second == std::string::npos || at == std::string::npos) Die("bad area " + text);
  std::map<std::string, std::string> keys;
  std::string kind = text.substr(0, colon);
  if (kind.compare(0, 2, "DB") == 0) {
    keys["DB"] = kind.substr(2);
    kind = "DB";
  }
  keys["Area"] = kind;
  keys["Start"] = text.substr(colon + 1, second - colon - 1);
  keys["Count"] = text.substr(second + 1, at - second - 1);
  keys["ImageOffset"] = text.substr(at + 1);
  return keys;
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) Die("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(kLoopback);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Die("cannot connect");
  timeval timeout{kReceiveTimeoutS, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) Die("send failed");
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

void ReceiveAll(int fd, std::uint8_t* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, into, size, 0);
    if (got <= 0) Die("the server closed or did not answer in time");
    into += got;
    size -= static_cast<std::size_t>(got);
  }
}

// One whole frame, as the engine reads it: the header, then the rest, and
// the parts of a PDU in several data TPDUs joined by the protocol.
std::size_t ReceiveFrame(int fd, s7::S7Protocol& protocol, std::uint8_t* frame) {
  for (;;) {
    ReceiveAll(fd, frame, protocol.HeaderBytes());
    std::size_t size = protocol.FrameBytes(frame);
    if (size == 0) {
      const char* why = protocol.TakeDiagnosis();
      Die(std::string("malformed frame header") + (why != nullptr ? std::string(": ") + why : ""));
    }
    ReceiveAll(fd, frame + protocol.HeaderBytes(), size - protocol.HeaderBytes());
    const std::uint8_t* joined = frame;
    const bridge::FrameJoin join = protocol.JoinFrame(joined, size);
    if (join == bridge::FrameJoin::Part) continue;
    if (join != bridge::FrameJoin::Whole) {
      const char* why = protocol.TakeDiagnosis();
      Die(why != nullptr ? why : "a frame no unit takes");
    }
    if (joined != frame) std::memmove(frame, joined, size);
    return size;
  }
}

class Capture {
 public:
  explicit Capture(std::string folder) : folder_(std::move(folder)) {}
  void Reply(const s7::PlannedRead& read, std::uint16_t reference, const std::uint8_t* frame, std::size_t size) {
    Write(read.Items, read.Count, reference, frame, size);
  }
  // A handshake reply, with one item of nothing in front of it.
  void Handshake(const std::uint8_t* frame, std::size_t size) {
    const s7::ReadItem none{};
    Write(&none, 1, s7::kSetupReference, frame, size);
  }

 private:
  void Write(const s7::ReadItem* items, std::size_t count, std::uint16_t reference, const std::uint8_t* frame,
             std::size_t size) {
    if (folder_.empty()) return;
    // The fuzz target reads the item count as 1 + its first byte.
    std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(count - 1)};
    for (std::size_t i = 0; i < count; ++i) {
      const s7::ReadItem& item = items[i];
      const std::uint8_t fields[] = {static_cast<std::uint8_t>(item.Area), static_cast<std::uint8_t>(item.Block >> 8),
                                     static_cast<std::uint8_t>(item.Block), static_cast<std::uint8_t>(item.Start >> 16),
                                     static_cast<std::uint8_t>(item.Start >> 8), static_cast<std::uint8_t>(item.Start),
                                     static_cast<std::uint8_t>(item.Count >> 8), static_cast<std::uint8_t>(item.Count)};
      seed.insert(seed.end(), fields, fields + sizeof fields);
    }
    seed.push_back(static_cast<std::uint8_t>(reference >> 8));
    seed.push_back(static_cast<std::uint8_t>(reference));
    seed.insert(seed.end(), frame, frame + size);
    const std::string path = folder_ + "/reply-" + std::to_string(++written_);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Die("cannot write " + path);
    std::fwrite(seed.data(), 1, seed.size(), file);
    std::fclose(file);
  }

  std::string folder_;
  int written_ = 0;
};

void Handshake(int fd, s7::S7Protocol& protocol, Capture& capture) {
  std::uint8_t frame[bridge::kDefaultFrameBytes];
  for (std::size_t step = 0; step < protocol.HandshakeSteps(); ++step) {
    SendAll(fd, frame, protocol.EncodeHandshake(step, frame));
    const std::size_t size = ReceiveFrame(fd, protocol, frame);
    capture.Handshake(frame, size);
    if (!protocol.TakeHandshakeReply(step, frame, size)) {
      const char* why = protocol.TakeDiagnosis();
      Die("handshake step " + std::to_string(step) + " refused" + (why != nullptr ? std::string(": ") + why : ""));
    }
  }
}

// One cycle: every request once, at most PeerMaxInFlight() open at a time.
void Cycle(int fd, s7::S7Protocol& protocol, std::uint16_t& nextId, std::uint8_t* image,
           std::vector<std::uint16_t>& codes, Capture& capture) {
  std::map<std::uint16_t, std::size_t> open;
  std::size_t sent = 0;
  std::size_t done = 0;
  std::uint8_t frame[bridge::kDefaultFrameBytes];
  while (done < protocol.RequestCount()) {
    while (sent < protocol.RequestCount() && open.size() < protocol.PeerMaxInFlight()) {
      const std::uint16_t id = nextId++;
      SendAll(fd, frame, protocol.EncodeRequest(sent, id, frame));
      open[id] = sent++;
    }
    const std::size_t size = ReceiveFrame(fd, protocol, frame);
    bridge::RequestId id = 0;
    if (!protocol.ReplyId(frame, size, id) || open.count(id) == 0) Die("a reply that no request waits for");
    const std::size_t request = open[id];
    open.erase(id);
    capture.Reply(protocol.Planned(request), id, frame, size);
    const bridge::ReplyResult result = protocol.TakeReply(request, frame, size, image);
    if (!result.Sound) Die("malformed reply to request " + std::to_string(request));
    for (std::size_t i = 0; i < result.Answers; ++i) {
      std::uint16_t& code = codes[result.Answer[i].Area];
      if (code == 0) code = result.Answer[i].Code;
    }
    ++done;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int cycles = 1;
  std::string captureFolder;
  std::map<std::string, std::string> plcKeys;
  std::vector<std::string> areaTexts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--cycles" && i + 1 < argc) {
      cycles = std::atoi(argv[++i]);
    } else if (arg == "--capture" && i + 1 < argc) {
      captureFolder = argv[++i];
    } else if (arg.find('=') != std::string::npos) {
      plcKeys[arg.substr(0, arg.find('='))] = arg.substr(arg.find('=') + 1);
    } else {
      areaTexts.push_back(arg);
    }
  }
  if (port <= 0 || areaTexts.empty()) Die("usage: s7_wire_client --port N [--cycles N] [--capture DIR] [KEY=VALUE...] AREA...");

  s7::S7Protocol protocol;
  MapKeys keys(plcKeys);
  protocol.ReadPlcKeys(keys);
  std::vector<bridge::AreaPlacement> placements;
  for (const std::string& text : areaTexts) {
    MapKeys areaKeys(AreaKeysOf(text));
    bridge::AreaPlacement placement;
    std::string why;
    if (!protocol.AddArea(areaKeys, placement, why)) Die(text + ": " + why);
    placements.push_back(placement);
  }

  Capture capture(captureFolder);
  const int fd = Connect(port);
  protocol.Reset();
  Handshake(fd, protocol, capture);
  std::printf("granted pdu %u jobs %u requests %zu\n", protocol.Granted().PduBytes, protocol.Granted().ParallelJobs,
              protocol.RequestCount());

  auto image = std::make_unique<std::uint8_t[]>(ostrel::kPlcImageSize);
  std::vector<std::uint16_t> codes;
  std::uint16_t nextId = 1;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    codes.assign(placements.size(), 0);
    Cycle(fd, protocol, nextId, image.get(), codes, capture);
  }
  close(fd);
  for (std::size_t a = 0; a < placements.size(); ++a) {
    std::printf("area %zu code %u bytes ", a, codes[a]);
    for (std::uint32_t k = 0; k < placements[a].ImageBytes; ++k) std::printf("%02x", image[placements[a].ImageOffset + k]);
    std::printf("\n");
  }
  return 0;
}
