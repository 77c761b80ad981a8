// browse: an OPC UA server's endpoints and nodes, for writing Node lines.
// A blocking client over Winsock: the bridge's own channel (UaChannel, UA
// TCP and security None) and session exchanges (UaSession), one request at
// a time, each answer awaited up to a timeout; the walk and its printout
// are the portable parts (browse_walk, browse_listing, browse_area).
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: windows.h would pull in the old winsock.h.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "browse_area.h"
#include "browse_listing.h"
#include "browse_walk.h"
#include "commands.h"
#include "failure.h"
#include "node_id_text.h"
#include "status_codes.h"
#include "system_random.h"
#include "ua_browse.h"
#include "ua_channel.h"
#include "ua_session.h"
#include "ua_tcp.h"

namespace blockhost {

namespace {

namespace ua = ostrel::bridge::opcua;

// How long one answer may take: a PLC's OPC UA server answers a Browse in
// milliseconds, and a first CreateSession of node-opcua in a few seconds.
constexpr DWORD kAnswerTimeoutMs = 10000;
// Sent in the request headers, so the server is told the same 10 seconds that the socket waits.
constexpr std::uint32_t kTimeoutHintMs = kAnswerTimeoutMs;
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);
constexpr DWORD kMaxPasswordChars = 256;

// Every server-side failure ends here as an exception with the same exit code. Being noreturn, it
// may stand as the last statement of a function that returns a value, as in StartNode.
[[noreturn]] void ServerFailed(const std::string& why) { throw Failure(ExitCode::kServerFailed, why); }

// Ties WSAStartup to WSACleanup, so that a Failure thrown halfway through browsing still releases
// Winsock. It must be constructed before the first socket call and destroyed after the last socket
// is closed.
class Winsock {
 public:
  Winsock() {
    WSADATA data;
    if (WSAStartup(kWinsockVersion, &data) != 0) ServerFailed("Winsock does not start");
  }
  ~Winsock() { WSACleanup(); }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
};

// One TCP connection with a bounded wait for every answer.
class Connection {
 public:
  Connection(const std::string& host, std::uint16_t port) {
    addrinfo hints = {};
    // IPv4 only, and of the addresses found only the first is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
      ServerFailed("the host " + host + " is not known");
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The outcome is held in a variable so that the address list is freed on success and failure
    // alike, before anything is thrown.
    const int connected = socket_ == INVALID_SOCKET ? SOCKET_ERROR
                                                    : connect(socket_, found->ai_addr, static_cast<int>(found->ai_addrlen));
    freeaddrinfo(found);
    if (connected == SOCKET_ERROR)
      ServerFailed("no connection to " + host + ":" + std::to_string(port) + " (" +
                   DescribeWin32Error(WSAGetLastError()) + ")");
    // Winsock takes these timeouts as a DWORD in milliseconds. Each one bounds a single recv or
    // send, not the sum of the calls that a long message may need.
    const DWORD timeout = kAnswerTimeoutMs;
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  }
  ~Connection() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Send(const std::vector<std::uint8_t>& bytes, std::string& why) {
    // TCP may accept only part of the buffer, so the rest is offered again from where the last
    // send stopped.
    for (std::size_t sent = 0; sent < bytes.size();) {
      const int n = send(socket_, reinterpret_cast<const char*>(bytes.data() + sent),
                         static_cast<int>(bytes.size() - sent), 0);
      if (n <= 0) return Failed("sending", why);
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Fills exactly size bytes, however TCP splits them: for 8 wanted bytes arriving as 5 and 3, the
  // second recv asks for 3 at offset 5. A size of zero succeeds without touching the socket.
  bool Receive(std::uint8_t* into, std::size_t size, std::string& why) {
    for (std::size_t got = 0; got < size;) {
      const int n = recv(socket_, reinterpret_cast<char*>(into + got), static_cast<int>(size - got), 0);
      if (n == 0) {
        why = "the server closed the connection";
        return false;
      }
      if (n < 0) return Failed("receiving", why);
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  static bool Failed(const char* doing, std::string& why) {
    // Read first, before building the text can disturb the thread's last error.
    const int error = WSAGetLastError();
    why = error == WSAETIMEDOUT ? "the server did not answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " s"
                                : std::string(doing) + " failed (" + DescribeWin32Error(error) + ")";
    return false;
  }

  SOCKET socket_ = INVALID_SOCKET;
};

// Anonymous logons encrypt nothing: no random bytes are ever asked for.
class NoRandom : public ostrel::bridge::crypto::RandomSource {
 public:
  bool Fill(std::uint8_t*, std::size_t) noexcept override { return false; }
};

// Drives the channel and session objects over the connection. The order is fixed: Hello,
// OpenChannel, GetEndpoints, OpenSession, then Call as often as the walk needs, and Close at the
// end. The opening steps throw when they fail, while Call reports failure through its result, so
// that the walk can stop and leave what it has gathered to be printed.
class Client : public ServiceCaller {
 public:
  Client(const std::string& url, const EndpointUrl& endpoint) : url_(url), connection_(endpoint.Host, endpoint.Port) {}

  // Hello precedes the secure channel, so it has no request id and bypasses Send and Await. The
  // one frame that comes back is either an Error, reported in the server's own words, or must
  // parse as the Acknowledge.
  void Hello() {
    std::string why;
    std::vector<std::uint8_t> frame;
    if (!connection_.Send(channel_.EncodeHello(url_), why) || !ReceiveFrame(frame, why))
      ServerFailed("Hello: " + why);
    if (channel_.Take(frame.data(), frame.size()) == ua::ChannelEvent::Error)
      ServerFailed("the server refuses the connection: " + ua::DescribeTcpError(channel_.ServerError()));
    if (!channel_.TakeAcknowledge(frame.data(), frame.size())) ServerFailed(std::string("Hello: ") + channel_.Fault());
  }

  void OpenChannel() {
    std::vector<std::uint8_t> body;
    Exchange(ua::MessageType::Open, session_.EncodeOpenChannel(ua::SecurityTokenRequest::Issue, kTimeoutHintMs), body,
             "OpenSecureChannel");
    ua::OpenSecureChannelResponse response;
    if (!session_.TakeOpenChannel(body.data(), body.size(), response)) ServerFailed(session_.Why());
    // Messages on the channel carry these two ids, so nothing but the Open request can be sent
    // before this.
    channel_.TakeToken(response.ChannelId, response.TokenId);
  }

  // All the server's endpoints, for the listing; true when one has security None.
  bool GetEndpoints(std::vector<ua::EndpointDescription>& endpoints) {
    std::vector<std::uint8_t> body;
    Exchange(ua::MessageType::Message, session_.EncodeGetEndpoints(url_, kTimeoutHintMs), body, "GetEndpoints");
    ua::GetEndpointsResponse response;
    // The body is decoded twice: here for the complete list to print, and below by the session for
    // its own verdict. If this decoding fails, endpoints is left as the caller passed it.
    if (ua::DecodeGetEndpointsResponse(body.data(), body.size(), session_.LastHandle(), response) ==
        ua::ResponseFault::None)
      endpoints = response.Endpoints;
    return session_.TakeGetEndpoints(body.data(), body.size(), url_);
  }

  void OpenSession(const ua::ClientIdentity& identity) {
    std::vector<std::uint8_t> body;
    Exchange(ua::MessageType::Message,
             session_.EncodeCreateSession(url_, "blockhost browse", ua::kClientMaxMessageBytes, kTimeoutHintMs), body,
             "CreateSession");
    if (!session_.TakeCreateSession(body.data(), body.size())) ServerFailed(session_.Why());
    std::vector<std::uint8_t> activate;
    NoRandom none;
    ostrel::bridge::SystemRandom system;
    // With a user name the session gets the system's random source, as a password may have to be
    // encrypted. Without one it gets NoRandom, whose Fill refuses, so an unexpected need for
    // random bytes would surface as a failure.
    ostrel::bridge::crypto::RandomSource* random = &system;
    if (identity.User.empty()) random = &none;
    if (!session_.EncodeActivateSession(identity, *random, kTimeoutHintMs, activate)) ServerFailed(session_.Why());
    Exchange(ua::MessageType::Message, activate, body, "ActivateSession");
    if (!session_.TakeActivateSession(body.data(), body.size())) ServerFailed(session_.Why());
    // Set only once activation has succeeded; Close sends a CloseSession request only then.
    sessionOpen_ = true;
  }

  // The session and the channel closed, so that a PLC with few sessions
  // (an S7-1500 keeps a handful) has its place back at once. Nothing
  // depends on the answers.
  void Close() {
    std::string why;
    if (sessionOpen_) {
      if (Send(ua::MessageType::Message, ua::EncodeCloseSessionRequest(session_.NextHeader(kTimeoutHintMs)), why)) {
        std::vector<std::uint8_t> body;
        // Waiting lets the server finish closing the session before the channel goes away; the
        // result is ignored.
        Await(lastRequestId_, body, why);
      }
      sessionOpen_ = false;
    }
    // OPC UA defines no answer to CloseSecureChannel, hence no Await and a timeout hint of 0.
    if (channel_.Open()) Send(ua::MessageType::Close, ua::EncodeCloseSecureChannelRequest(session_.NextHeader(0)), why);
  }

  ua::RequestHeader NewHeader() override { return session_.NextHeader(kTimeoutHintMs); }

  bool Call(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& response, std::string& why) override {
    return Send(ua::MessageType::Message, request, why) && Await(lastRequestId_, response, why);
  }

 private:
  void Exchange(ua::MessageType type, const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& response,
                const char* service) {
    std::string why;
    if (!Send(type, request, why) || !Await(lastRequestId_, response, why)) ServerFailed(std::string(service) + ": " + why);
  }

  bool Send(ua::MessageType type, const std::vector<std::uint8_t>& body, std::string& why) {
    // A fresh id for each request, kept so that the Await that follows can tell its answer from
    // others.
    lastRequestId_ = channel_.NextRequestId();
    std::vector<std::uint8_t> frames;
    if (!channel_.EncodeMessage(type, lastRequestId_, body, frames)) {
      why = channel_.Fault();
      return false;
    }
    return connection_.Send(frames, why);
  }

  // The whole message answering requestId, its chunks joined.
  bool Await(std::uint32_t requestId, std::vector<std::uint8_t>& body, std::string& why) {
    std::vector<std::uint8_t> frame;
    // A continue inside the switch goes on with this loop and reads the next frame. Parts collect
    // in the channel until it reports Message; a complete or aborted message with another request
    // id is dropped and the wait goes on. All other events end the wait with a reason in why.
    for (;;) {
      if (!ReceiveFrame(frame, why)) return false;
      switch (channel_.Take(frame.data(), frame.size())) {
        case ua::ChannelEvent::Part: continue;
        case ua::ChannelEvent::Message:
          if (channel_.MessageRequestId() != requestId) continue;  // a late answer to an earlier request
          body = channel_.MessageBody();
          return true;
        case ua::ChannelEvent::Error: why = ua::DescribeTcpError(channel_.ServerError()); return false;
        case ua::ChannelEvent::Aborted:
          if (channel_.MessageRequestId() != requestId) continue;
          why = "the server gave up its answer: " + ua::DescribeTcpError(channel_.ServerError());
          return false;
        case ua::ChannelEvent::Acknowledge: why = "an Acknowledge out of turn"; return false;
        case ua::ChannelEvent::Broken: why = channel_.Fault(); return false;
      }
    }
  }

  bool ReceiveFrame(std::vector<std::uint8_t>& frame, std::string& why) {
    // The fixed-size header comes first because it holds the length of the whole frame, header
    // included.
    frame.resize(ua::kMessageHeaderBytes);
    if (!connection_.Receive(frame.data(), frame.size(), why)) return false;
    const std::size_t size = channel_.FrameBytes(frame.data());
    // Also guards the subtraction below: a size smaller than the header would wrap round to a huge
    // unsigned count.
    if (size < ua::kMessageHeaderBytes) {
      why = "a message header the client does not take";
      return false;
    }
    // Growing the vector keeps the header bytes already read, so the frame ends up contiguous, as
    // the channel's Take expects it.
    frame.resize(size);
    return connection_.Receive(frame.data() + ua::kMessageHeaderBytes, size - ua::kMessageHeaderBytes, why);
  }

  std::string url_;
  Connection connection_;
  ua::UaChannel channel_;
  ua::UaSession session_;
  std::uint32_t lastRequestId_ = 0;
  bool sessionOpen_ = false;
};

void Print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stdout, "%s\n", line.c_str());
}

// The password of --user: from the environment for scripts, else typed at
// the console without echo. Never from the command line, which every
// process on the machine can read.
std::string Password(const std::string& user) {
  char fromEnvironment[kMaxPasswordChars + 1];
  const DWORD length = GetEnvironmentVariableA(kPasswordVariable, fromEnvironment, sizeof fromEnvironment);
  // The call returns 0 for an unset or empty variable, and the size it would need when the value
  // does not fit. Up to 256 characters are therefore accepted; anything else falls through to the
  // console.
  if (length > 0 && length < sizeof fromEnvironment) return std::string(fromEnvironment, length);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // Fails when standard input is redirected, where echo could not be switched off. The mode it
  // reads is also the one restored after typing.
  if (!GetConsoleMode(input, &mode))
    throw Failure(ExitCode::kBadArguments, "--user " + user + " needs its password: at a console, or in " +
                                               std::string(kPasswordVariable));
  // The prompt goes to standard error, so that redirected output holds only the listing.
  std::fprintf(stderr, "Password for %s: ", user.c_str());
  std::fflush(stderr);
  // Line input makes the read return at Enter; the line end it delivers is stripped from the
  // password below.
  SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  char typed[kMaxPasswordChars + 2];
  DWORD read = 0;
  const BOOL ok = ReadConsoleA(input, typed, kMaxPasswordChars, &read, nullptr);
  SetConsoleMode(input, mode);
  std::fprintf(stderr, "\n");
  std::string password = ok ? std::string(typed, read) : std::string();
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  SecureZeroMemory(typed, sizeof typed);
  return password;
}

// Turns --node into a node id, the Objects folder when it is absent. A namespace given by URI is
// looked up in the server's table, its position being the index: with the URI in second place,
// Id.Namespace becomes 1. In the other cases namespaces is not consulted and may be empty.
ua::NodeId StartNode(const Arguments& arguments, const std::vector<std::string>& namespaces) {
  if (arguments.browseNode.empty()) return ua::NodeId::Number(0, ua::kObjectsFolderId);
  ua::NodeIdText parsed;
  std::string why;
  if (!ua::ParseNodeIdText(arguments.browseNode, parsed, why))
    throw Failure(ExitCode::kBadArguments, "--node " + arguments.browseNode + ": " + why);
  if (parsed.Source != ua::NamespaceSource::Uri) return parsed.Id;
  for (std::size_t i = 0; i < namespaces.size(); ++i)
    if (namespaces[i] == parsed.NamespaceUri) {
      parsed.Id.Namespace = static_cast<std::uint16_t>(i);
      return parsed.Id;
    }
  ServerFailed("--node " + arguments.browseNode + ": the server has no namespace " + parsed.NamespaceUri);
}

}  // namespace

ExitCode BrowseCommand(const Arguments& arguments) {
  EndpointUrl endpoint;
  std::string why;
  // The URL and the node text are checked before the password is asked for and before any
  // connection, so that a typing error costs neither.
  if (!ParseEndpointUrl(arguments.browseUrl, endpoint, why)) throw Failure(ExitCode::kBadArguments, why);
  ua::NodeIdText checked;
  if (!arguments.browseNode.empty() && !ua::ParseNodeIdText(arguments.browseNode, checked, why))
    throw Failure(ExitCode::kBadArguments, "--node " + arguments.browseNode + ": " + why);
  ua::ClientIdentity identity{arguments.browseUser, std::string()};
  if (!identity.User.empty()) identity.Password = Password(identity.User);

  // Declared before the client, so it is destroyed after it: the socket closes while Winsock is
  // still running.
  const Winsock winsock;
  Client client(arguments.browseUrl, endpoint);
  client.Hello();
  client.OpenChannel();
  std::vector<ua::EndpointDescription> endpoints;
  const bool hasNone = client.GetEndpoints(endpoints);
  Print(EndpointLines(endpoints));
  // Flushed now, so that the endpoints are seen even when the next step fails; they show which
  // security the server does offer.
  std::fflush(stdout);
  if (!hasNone)
    ServerFailed("the server offers no endpoint with security None, the only one browse speaks: allow None on the "
                 "server while you browse (the bridge itself connects with Sign or SignAndEncrypt)");
  client.OpenSession(identity);
  // The password is not needed once the session is active. With an empty one the length is 0 and
  // nothing is written.
  SecureZeroMemory(&identity.Password[0], identity.Password.size());

  BrowseOptions options;
  BrowseTree tree;
  if (arguments.browseDepth > 0) options.Depth = arguments.browseDepth;
  // The start node may name its namespace by URI: the walk's first Read gives the table.
  const bool byUri = checked.Source == ua::NamespaceSource::Uri;
  if (byUri) {
    // Depth 0 keeps this first walk minimal, as only tree.Namespaces is wanted from it. The depth
    // asked for is then put back for the real walk.
    options.Depth = 0;
    if (!WalkTree(client, options, tree, why)) ServerFailed(why);
    options.Depth = arguments.browseDepth > 0 ? arguments.browseDepth : kDefaultBrowseDepth;
  }
  options.Start = StartNode(arguments, tree.Namespaces);
  // A failed walk is not reported at once: what was gathered is printed and the session closed
  // first, and only then does the saved reason in why become the Failure.
  const bool walked = WalkTree(client, options, tree, why);
  Print(TreeLines(tree));
  // An area section is written only from a complete walk; without a PLC number it is for PLC 1.
  if (walked && arguments.browseArea > 0) {
    AreaSection section;
    section.Area = arguments.browseArea;
    section.Plc = arguments.browsePlc > 0 ? arguments.browsePlc : 1;
    section.Endpoint = endpoint;
    section.User = identity.User;
    std::fprintf(stdout, "\n");
    Print(AreaLines(tree, section));
  }
  std::fflush(stdout);
  client.Close();
  if (!walked) ServerFailed(why);
  return ExitCode::kSuccess;
}

}  // namespace blockhost
