#include "opcua_protocol.h"

#include <cstdio>
#include <cstring>

#include "integer_rule.h"
#include "status_codes.h"

namespace ostrel::bridge::opcua {

namespace {

// The engine's own defaults for the keys it reads, which the protocol
// reads too: the endpoint URL names the host and port, and each request's
// TimeoutHint is the PLC's TimeoutMs.
constexpr const char* kEngineDefaultHost = "127.0.0.1";
constexpr std::uint32_t kEngineDefaultTimeoutMs = 200;
constexpr std::int32_t kMaxPort = 0xFFFF;

const char* StepName(std::size_t step) noexcept {
  switch (step) {
    case kHelloStep: return "the Hello";
    case kOpenChannelStep: return "OpenSecureChannel";
    case kGetEndpointsStep: return "GetEndpoints";
    case kCreateSessionStep: return "CreateSession";
    case kActivateSessionStep: return "ActivateSession";
    case kServerFactsStep: return "the Read of its NamespaceArray";
    default: break;
  }
  return "the handshake";
}

std::uint32_t NumberKey(SectionKeys& keys, const char* key, std::int32_t least, std::int32_t most,
                        std::uint32_t fallback) {
  std::int32_t value = 0;
  const std::string text = keys.Take(key);
  if (text.empty() || !hx::TryConvertInteger(text, value) || value < least || value > most) return fallback;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t Code(std::uint32_t status) noexcept { return status & kStatusCodeMask; }

MessageSecurityMode ModeOf(SecuritySetting security) noexcept {
  switch (security) {
    case SecuritySetting::Sign: return MessageSecurityMode::Sign;
    case SecuritySetting::SignAndEncrypt: return MessageSecurityMode::SignAndEncrypt;
    case SecuritySetting::None:
    case SecuritySetting::NotOffered: break;
  }
  return MessageSecurityMode::None;
}

}  // namespace

OpcUaProtocol::OpcUaProtocol(crypto::RandomSource& random, PkiStore* pki) noexcept
    : random_(random), pki_(pki), security_(random) {}

void OpcUaProtocol::ReadPlcKeys(SectionKeys& keys) {
  const std::string host = keys.Take("Host");
  host_ = host.empty() ? kEngineDefaultHost : host;
  port_ = static_cast<std::uint16_t>(NumberKey(keys, "Port", 1, kMaxPort, kDefaultOpcUaPort));
  timeoutHintMs_ = NumberKey(keys, "TimeoutMs", 1, INT32_MAX, kEngineDefaultTimeoutMs);
  settings_ = ReadOpcUaSettings(keys);
  url_ = EndpointUrl(host_, port_, settings_.EndpointPath);
}

bool OpcUaProtocol::AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why) {
  if (SecurityNotOffered(settings_)) {
    why = SecurityNotOfferedWhy(settings_);
    return false;
  }
  return plan_.AddArea(keys, placement, why);
}

void OpcUaProtocol::DropLastArea() { plan_.DropLastArea(); }

std::string OpcUaProtocol::Describe() const { return DescribeOpcUaSettings(settings_); }

std::string OpcUaProtocol::DescribeArea(std::size_t area) const { return plan_.DescribeArea(area); }

std::vector<std::string> OpcUaProtocol::DescribeAreaParts(std::size_t area) const {
  return plan_.DescribeNodes(area);
}

std::string OpcUaProtocol::DescribePart(std::size_t request, std::size_t answer, std::size_t area) const {
  return plan_.DescribePart(request, answer, area);
}

// The code is the StatusCode's high 16 bits, as the status record holds it.
std::string OpcUaProtocol::DescribeCode(std::uint16_t code) const {
  const std::uint32_t status = std::uint32_t{code} << 16;
  char hex[sizeof "0x00000000"];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
  const char* name = StatusCodeName(status);
  return std::string(name != nullptr ? name : "a StatusCode without a name") + " (" + hex + ")";
}

// A secure handshake that did not come to its end (refused, broken, cut
// short) leaves the endpoint unknown: the next connection discovers it
// anew, should the server have changed its certificate or endpoints.
void OpcUaProtocol::Reset() {
  if (secureConnection_ && !handshakeDone_) known_ = KnownEndpoint();
  secureConnection_ = SecuritySigns(settings_) && known_.Known;
  handshakeDone_ = false;
  restarts_ = false;
  stepSaid_ = false;
  channel_.Reset();
  session_.Reset();
  if (secureConnection_) {
    channel_.Use(security_);
    session_.UseSecurity(&security_);
  } else {
    channel_.Use(NoSecurity());
    session_.UseSecurity(nullptr);
  }
  diagnosis_.Forget();
  stepRequestId_ = 0;
  sessionCreated_ = false;
  activateBody_.clear();
  handles_.clear();
  tokenLifetimeMs_ = 0;
  tokenSince_ = 0;
  tokenCounting_ = false;
  renewalSentAt_ = 0;
  renewalRequestId_ = 0;
  joined_ = nullptr;
}

std::size_t OpcUaProtocol::Deliver(std::uint8_t* frame) {
  if (out_.empty()) return 0;
  if (out_.size() > FrameCapacity()) {
    diagnosis_.Say("a request of %u bytes, more than the %u the bridge sends at once",
                   static_cast<unsigned>(out_.size()), static_cast<unsigned>(FrameCapacity()));
    return 0;
  }
  std::memcpy(frame, out_.data(), out_.size());
  return out_.size();
}

bool OpcUaProtocol::SendSessionMessage(MessageType type, std::uint32_t requestId,
                                       const std::vector<std::uint8_t>& body) {
  if (!body.empty()) return SendMessage(type, requestId, body);
  diagnosis_.Say("%s", session_.Why().c_str());
  out_.clear();
  return false;
}

bool OpcUaProtocol::SendMessage(MessageType type, std::uint32_t requestId, const std::vector<std::uint8_t>& body) {
  out_.clear();
  if (channel_.EncodeMessage(type, requestId, body, out_)) return true;
  diagnosis_.Say("%s", channel_.Fault());
  out_.clear();
  return false;
}

// A section whose security keys name nothing the bridge speaks, or that
// asks for security without the PKI store or our certificate, is never
// connected with less: not a byte goes out.
bool OpcUaProtocol::SecurityAllows(std::size_t step) {
  if (SecurityNotOffered(settings_)) {
    diagnosis_.Say("%s: nothing is sent", SecurityNotOfferedWhy(settings_).c_str());
    return false;
  }
  if (!SecuritySigns(settings_)) return true;
  if (pki_ == nullptr) {
    diagnosis_.Say("Security=%s needs the bridge's PKI folder, which this process has not set up: nothing is sent",
                   SecurityName(settings_.Security));
    return false;
  }
  if (step != kHelloStep || ownRead_) return true;
  std::string why;
  if (!pki_->Own(own_, why)) {
    diagnosis_.Say("the bridge's certificate can be neither read nor made (%s): nothing is sent", why.c_str());
    return false;
  }
  ownRead_ = true;
  return true;
}

// The secure connection's channel under the endpoint the discovery chose,
// with our certificate and the server's as it gave it then.
bool OpcUaProtocol::BeginSecureChannel() {
  SecurityParties parties;
  parties.Policy = known_.Policy;
  parties.Protection = settings_.Security == SecuritySetting::Sign ? crypto::ChunkProtection::Sign
                                                                   : crypto::ChunkProtection::SignAndEncrypt;
  parties.OwnCertificate = own_.Der;
  parties.OwnKey = own_.Key;
  parties.OwnApplicationUri = own_.ApplicationUri;
  parties.ServerCertificate = BytesOf(known_.Endpoint.ServerCertificate);
  parties.ServerKey = known_.ServerKey;
  if (security_.Begin(parties)) return true;
  diagnosis_.Say("the secure channel under %s cannot be made: %s: nothing is sent", known_.Policy->Name,
                 security_.Fault());
  return false;
}

std::size_t OpcUaProtocol::EncodeHandshake(std::size_t step, std::uint8_t* frame) {
  try {
    if (!SecurityAllows(step)) return 0;
    if (secureConnection_ && step == kHelloStep && !BeginSecureChannel()) return 0;
    // Until the reply is taken, a failure of the step is the step's.
    diagnosis_.Say("the server does not answer %s", StepName(step));
    stepRequestId_ = channel_.NextRequestId();
    switch (step) {
      case kHelloStep: out_ = channel_.EncodeHello(url_); break;
      case kOpenChannelStep:
        SendSessionMessage(MessageType::Open, stepRequestId_,
                           session_.EncodeOpenChannel(SecurityTokenRequest::Issue, timeoutHintMs_));
        break;
      case kGetEndpointsStep:
        SendMessage(MessageType::Message, stepRequestId_, session_.EncodeGetEndpoints(url_, timeoutHintMs_));
        break;
      case kCreateSessionStep:
        SendSessionMessage(MessageType::Message, stepRequestId_,
                           session_.EncodeCreateSession(url_, "OstrelIn bridge " + url_, kClientMaxMessageBytes,
                                                        timeoutHintMs_));
        break;
      case kActivateSessionStep: SendMessage(MessageType::Message, stepRequestId_, activateBody_); break;
      case kServerFactsStep:
        SendMessage(MessageType::Message, stepRequestId_, session_.EncodeReadServerFacts(timeoutHintMs_));
        break;
      default: return 0;
    }
    return Deliver(frame);
  } catch (...) {
    diagnosis_.Say("out of memory for %s", StepName(step));
    return 0;
  }
}

bool OpcUaProtocol::IsJoined(const std::uint8_t* frame, std::size_t size, MessageType kind) const noexcept {
  return frame != nullptr && frame == joined_ && size == channel_.MessageBody().size() &&
         channel_.MessageKind() == kind;
}

bool OpcUaProtocol::TakeHandshakeReply(std::size_t step, const std::uint8_t* frame, std::size_t size) {
  refusedByServer_ = false;
  restarts_ = false;
  stepSaid_ = false;
  if (SecurityNotOffered(settings_) || (SecuritySigns(settings_) && pki_ == nullptr)) return false;
  try {
    if (step == kHelloStep) {
      if (channel_.TakeAcknowledge(frame, size)) return true;
      diagnosis_.Say("%s", channel_.Fault());
      return false;
    }
    const MessageType kind = step == kOpenChannelStep ? MessageType::Open : MessageType::Message;
    if (!IsJoined(frame, size, kind) || channel_.MessageRequestId() != stepRequestId_) {
      diagnosis_.Say("the server's answer to %s is not the answer to it", StepName(step));
      return false;
    }
    if (TakeStep(step, frame, size)) return true;
    if (restarts_ || stepSaid_) return false;
    refusedByServer_ = IsBad(session_.ServiceResult());
    if (secureConnection_ && IsCertificateRefusal(session_.ServiceResult())) {
      SayCertificateRefusal(session_.ServiceResult());
      return false;
    }
    SaySessionFailure();
    return false;
  } catch (...) {
    diagnosis_.Say("out of memory for %s", StepName(step));
    return false;
  }
}

bool OpcUaProtocol::TakeStep(std::size_t step, const std::uint8_t* body, std::size_t size) {
  switch (step) {
    case kOpenChannelStep: {
      OpenSecureChannelResponse response;
      if (!session_.TakeOpenChannel(body, size, response)) return false;
      channel_.TakeToken(response.ChannelId, response.TokenId);
      tokenLifetimeMs_ = response.RevisedLifetimeMs;
      tokenCounting_ = false;
      return true;
    }
    case kGetEndpointsStep: return TakeEndpoints(body, size);
    case kCreateSessionStep:
      if (!session_.TakeCreateSession(body, size)) return false;
      sessionCreated_ = true;
      // The ActivateSession is made now, so that a token the endpoint does
      // not take, or a password that cannot be encrypted, ends the handshake here.
      return session_.EncodeActivateSession(ClientIdentity{settings_.User, settings_.Password}, random_, timeoutHintMs_,
                                            activateBody_);
    case kActivateSessionStep:
      if (!session_.TakeActivateSession(body, size)) return false;
      userRefusalSaid_ = false;
      return true;
    case kServerFactsStep: return TakeServerFacts(body, size);
    default: break;
  }
  return false;
}

bool OpcUaProtocol::TakeServerFacts(const std::uint8_t* body, std::size_t size) {
  ServerFacts facts;
  if (!session_.TakeServerFacts(body, size, facts)) return false;
  std::string why;
  if (!plan_.Plan(facts.NamespaceArray, settings_.Namespace, facts.MaxNodesPerRead, channel_.MaxRequestBodyBytes(),
                  why)) {
    diagnosis_.Say("%s", why.c_str());
    return false;
  }
  handles_.assign(plan_.RequestCount(), 0);
  diagnosis_.Forget();
  handshakeDone_ = true;
  trust_.Connected();
  return true;
}

EndpointWanted OpcUaProtocol::Wanted() const noexcept {
  EndpointWanted wanted;
  wanted.Mode = ModeOf(settings_.Security);
  // A secure connection keeps to the policy its discovery chose.
  wanted.Policy = secureConnection_ ? known_.Policy : settings_.Policy;
  return wanted;
}

bool OpcUaProtocol::TakeEndpoints(const std::uint8_t* body, std::size_t size) {
  if (!session_.TakeGetEndpoints(body, size, url_, Wanted())) return false;
  if (!SecuritySigns(settings_)) return true;
  return secureConnection_ ? SameEndpointAsDiscovered() : Discover();
}

// The discovery connection's end: the endpoint's certificate trusted, the
// engine connects anew for the secure channel; not trusted, the words of
// what to move where, and the backoff.
bool OpcUaProtocol::Discover() {
  KnownEndpoint found;
  found.Endpoint = session_.Endpoint();
  found.Policy = session_.EndpointPolicy();
  if (found.Policy == nullptr) return false;
  if (!trust_.Check(*pki_, found.Endpoint, *found.Policy, found.ServerKey)) {
    diagnosis_.Say("%s", trust_.Why().c_str());
    refusedByServer_ = true;
    stepSaid_ = true;
    return false;
  }
  found.Known = true;
  known_ = std::move(found);
  restarts_ = true;
  return false;
}

// Over the secure channel the server lists its endpoints again: a
// certificate other than the one trusted on discovery (a server changed
// since, or something in between) ends the handshake.
bool OpcUaProtocol::SameEndpointAsDiscovered() {
  if (session_.Endpoint().ServerCertificate == known_.Endpoint.ServerCertificate) return true;
  diagnosis_.Say("the server's certificate over the secure channel is not the one it gave before it: the next "
                 "connection discovers its endpoint anew");
  stepSaid_ = true;
  return false;
}

void OpcUaProtocol::SayCertificateRefusal(std::uint32_t status) {
  trust_.SayRefusal(own_, status);
  diagnosis_.Say("%s", trust_.Why().c_str());
  refusedByServer_ = true;
}

// A wrong user or password in full the first time; its repeats (the
// backoff's next tries) in a few words.
void OpcUaProtocol::SaySessionFailure() noexcept {
  const std::string& why = session_.Why();
  if (why.empty()) return;  // the words are said already (the plan's)
  if (IsUserRefusal(session_.ServiceResult())) {
    if (userRefusalSaid_) {
      diagnosis_.Say("user %s refused again (%s)", settings_.User.c_str(),
                     DescribeStatusCode(session_.ServiceResult()).c_str());
      return;
    }
    userRefusalSaid_ = true;
  }
  diagnosis_.Say("%s", why.c_str());
}

std::size_t OpcUaProtocol::EncodeUpkeep(Ticks now, RequestId id, std::uint8_t* frame) {
  if (!channel_.Open() || tokenLifetimeMs_ == 0) return 0;
  if (!tokenCounting_) {
    tokenSince_ = now;
    tokenCounting_ = true;
  }
  if ((now - tokenSince_) * kRenewAtDenominator < Ticks{tokenLifetimeMs_} * kRenewAtNumerator) return 0;
  try {
    if (!SendSessionMessage(MessageType::Open, id,
                            session_.EncodeOpenChannel(SecurityTokenRequest::Renew, timeoutHintMs_)))
      return 0;
    renewalSentAt_ = now;
    renewalRequestId_ = id;
    diagnosis_.Say("the server does not answer the renewal of the secure channel's token");
    return Deliver(frame);
  } catch (...) {
    diagnosis_.Say("out of memory for the renewal of the secure channel's token");
    return 0;
  }
}

bool OpcUaProtocol::TakeUpkeepReply(const std::uint8_t* frame, std::size_t size) noexcept {
  try {
    if (!IsJoined(frame, size, MessageType::Open) || channel_.MessageRequestId() != renewalRequestId_) {
      diagnosis_.Say("the server's answer to the renewal of the secure channel's token is not the answer to it");
      return false;
    }
    OpenSecureChannelResponse response;
    if (!session_.TakeOpenChannel(frame, size, response)) {
      diagnosis_.Say("renewing the secure channel's token: %s", session_.Why().c_str());
      return false;
    }
    if (response.ChannelId != channel_.ChannelId()) {
      diagnosis_.Say("the server renews the token of another secure channel");
      return false;
    }
    channel_.TakeToken(response.ChannelId, response.TokenId);
    tokenLifetimeMs_ = response.RevisedLifetimeMs;
    tokenSince_ = renewalSentAt_;
    diagnosis_.Forget();
    return true;
  } catch (...) {
    diagnosis_.Say("out of memory for the renewal of the secure channel's token");
    return false;
  }
}

// Both messages go out at once and nothing waits for their answers: the
// server frees the session as it takes the CloseSession, and the CLO tells
// it that the socket's end is the channel's. A session created but not yet
// activated (a stop during the handshake) is closed too. The CLO takes the
// id after the CloseSession's, which the engine never gives on this
// connection again.
std::size_t OpcUaProtocol::EncodeFarewell(RequestId id, std::uint8_t* frame) {
  if (!channel_.Open()) return 0;
  try {
    out_.clear();
    if (sessionCreated_ &&
        !channel_.EncodeMessage(MessageType::Message, id, EncodeCloseSessionRequest(session_.NextHeader(timeoutHintMs_)),
                                out_))
      return 0;
    if (!channel_.EncodeMessage(MessageType::Close, id + 1, EncodeCloseSecureChannelRequest(session_.NextHeader(0)),
                                out_))
      return 0;
    sessionCreated_ = false;
    return Deliver(frame);
  } catch (...) {
    return 0;
  }
}

std::size_t OpcUaProtocol::EncodeRequest(std::size_t request, RequestId id, std::uint8_t* frame) {
  if (request >= plan_.RequestCount() || request >= handles_.size()) return 0;
  try {
    const RequestHeader header = session_.NextHeader(timeoutHintMs_);
    handles_[request] = header.RequestHandle;
    if (!SendMessage(MessageType::Message, id, plan_.EncodeRequest(request, header))) return 0;
    return Deliver(frame);
  } catch (...) {
    diagnosis_.Say("out of memory for a Read request");
    return 0;
  }
}

std::size_t OpcUaProtocol::FrameBytes(const std::uint8_t* header) const noexcept {
  const std::size_t bytes = channel_.FrameBytes(header);
  if (bytes == 0)
    diagnosis_.Say("a frame header that is not OPC UA's, or announces more than the %u bytes the bridge takes",
                   static_cast<unsigned>(kClientBufferBytes));
  return bytes;
}

FrameJoin OpcUaProtocol::JoinFrame(const std::uint8_t*& frame, std::size_t& size) noexcept {
  try {
    joined_ = nullptr;
    switch (channel_.Take(frame, size)) {
      case ChannelEvent::Part: return FrameJoin::Part;
      case ChannelEvent::Acknowledge: return FrameJoin::Whole;
      case ChannelEvent::Message:
        if (channel_.MessageBody().empty()) break;
        frame = channel_.MessageBody().data();
        size = channel_.MessageBody().size();
        joined_ = frame;
        return FrameJoin::Whole;
      case ChannelEvent::Error:
        if (secureConnection_ && IsCertificateRefusal(channel_.ServerError().Code)) {
          SayCertificateRefusal(channel_.ServerError().Code);
          return FrameJoin::Ends;
        }
        diagnosis_.Say("the server ends the connection: %s", DescribeTcpError(channel_.ServerError()).c_str());
        return FrameJoin::Ends;
      case ChannelEvent::Aborted:
        diagnosis_.Say("the server gives up its answer to request %u: %s",
                       static_cast<unsigned>(channel_.MessageRequestId()), DescribeTcpError(channel_.ServerError()).c_str());
        return FrameJoin::Malformed;
      case ChannelEvent::Broken: diagnosis_.Say("%s", channel_.Fault()); return FrameJoin::Malformed;
    }
    diagnosis_.Say("a message without a body");
  } catch (...) {
    diagnosis_.Say("out of memory for a message of the server's");
  }
  return FrameJoin::Malformed;
}

bool OpcUaProtocol::ReplyId(const std::uint8_t* frame, std::size_t size, RequestId& id) const noexcept {
  if (!IsJoined(frame, size, channel_.MessageKind())) return false;
  id = channel_.MessageRequestId();
  return true;
}

ReplyResult OpcUaProtocol::TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                                     std::uint8_t* image) noexcept {
  ReplyResult result;
  if (request >= plan_.RequestCount() || request >= handles_.size() || !IsJoined(frame, size, MessageType::Message))
    return result;
  try {
    ResponseFault fault = ResponseFault::None;
    std::uint32_t serviceResult = 0;
    if (plan_.TakeResponse(request, handles_[request], frame, size, image, result, fault, serviceResult)) return result;
    React(fault, serviceResult);
  } catch (...) {
    diagnosis_.Say("out of memory for a Read response");
  }
  result = ReplyResult();
  return result;
}

// What a Read's failure says, and what the bridge does about it: each
// drops the stream, so the next connection opens a new channel and
// session; a server that takes fewer nodes a Read gets fewer from then on.
void OpcUaProtocol::React(ResponseFault fault, std::uint32_t serviceResult) noexcept {
  if (fault != ResponseFault::ServiceFault && fault != ResponseFault::BadResult) {
    diagnosis_.Say("the server's answer to a Read is %s", DescribeResponseFault(fault));
    return;
  }
  const std::string code = DescribeStatusCode(serviceResult);
  const std::uint32_t status = Code(serviceResult);
  if (status == kBadSessionIdInvalid || status == kBadSessionClosed || status == kBadSessionNotActivated) {
    diagnosis_.Say("the server no longer knows the session (%s): a new session on a new connection", code.c_str());
  } else if (status == kBadSecureChannelIdInvalid || status == kBadSecureChannelTokenUnknown ||
             status == kBadSecureChannelClosed) {
    diagnosis_.Say("the server no longer knows the secure channel (%s): a new channel on a new connection",
                   code.c_str());
  } else if (status == kBadTooManyOperations) {
    plan_.HalveNodesPerRead();
    diagnosis_.Say("the server takes fewer nodes in one Read (%s): from the next connection on, half as many a "
                   "request",
                   code.c_str());
  } else if (status == kBadTimeout || status == kBadRequestTimeout) {
    diagnosis_.Say("the server ran out of time for a Read (%s): connecting anew", code.c_str());
  } else if (IsUserRefusal(serviceResult)) {
    diagnosis_.Say("the server refuses user %s the Read (%s)", settings_.User.c_str(), code.c_str());
  } else {
    diagnosis_.Say("the server answers a Read with %s: connecting anew", code.c_str());
  }
}

namespace {

// No random source given: every fill fails.
class NoSystemRandom final : public crypto::RandomSource {
 public:
  bool Fill(std::uint8_t* bytes, std::size_t size) noexcept override {
    (void)bytes;
    (void)size;
    return false;
  }
};

crypto::RandomSource* gSystemRandom = nullptr;

}  // namespace

void UseSystemRandom(crypto::RandomSource* random) noexcept { gSystemRandom = random; }

std::unique_ptr<PlcProtocol> MakeOpcUaProtocol() {
  static NoSystemRandom none;
  return std::make_unique<OpcUaProtocol>(gSystemRandom != nullptr ? *gSystemRandom : none, CurrentPkiStore());
}

}  // namespace ostrel::bridge::opcua
