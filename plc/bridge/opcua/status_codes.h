#pragma once
// OPC UA StatusCodes by name, for log lines and the reactions a client needs:
// the top two bits say Good, Uncertain or Bad; the next fourteen name the
// code; the low sixteen carry flags (info bits, overflow) that do not change
// which code it is.
#include <cstdint>
#include <string>

namespace ostrel::bridge::opcua {

constexpr std::uint32_t kGood = 0x00000000;
constexpr std::uint32_t kBadUnexpectedError = 0x80010000;
constexpr std::uint32_t kBadInternalError = 0x80020000;
constexpr std::uint32_t kBadOutOfMemory = 0x80030000;
constexpr std::uint32_t kBadResourceUnavailable = 0x80040000;
constexpr std::uint32_t kBadCommunicationError = 0x80050000;
constexpr std::uint32_t kBadEncodingError = 0x80060000;
constexpr std::uint32_t kBadDecodingError = 0x80070000;
constexpr std::uint32_t kBadEncodingLimitsExceeded = 0x80080000;
constexpr std::uint32_t kBadUnknownResponse = 0x80090000;
constexpr std::uint32_t kBadTimeout = 0x800A0000;
constexpr std::uint32_t kBadServiceUnsupported = 0x800B0000;
constexpr std::uint32_t kBadShutdown = 0x800C0000;
constexpr std::uint32_t kBadServerNotConnected = 0x800D0000;
constexpr std::uint32_t kBadServerHalted = 0x800E0000;
constexpr std::uint32_t kBadNothingToDo = 0x800F0000;
constexpr std::uint32_t kBadTooManyOperations = 0x80100000;
constexpr std::uint32_t kBadCertificateInvalid = 0x80120000;
constexpr std::uint32_t kBadSecurityChecksFailed = 0x80130000;
constexpr std::uint32_t kBadCertificateTimeInvalid = 0x80140000;
constexpr std::uint32_t kBadCertificateIssuerTimeInvalid = 0x80150000;
constexpr std::uint32_t kBadCertificateHostNameInvalid = 0x80160000;
constexpr std::uint32_t kBadCertificateUriInvalid = 0x80170000;
constexpr std::uint32_t kBadCertificateUseNotAllowed = 0x80180000;
constexpr std::uint32_t kBadCertificateIssuerUseNotAllowed = 0x80190000;
constexpr std::uint32_t kBadCertificateUntrusted = 0x801A0000;
constexpr std::uint32_t kBadCertificateRevocationUnknown = 0x801B0000;
constexpr std::uint32_t kBadCertificateIssuerRevocationUnknown = 0x801C0000;
constexpr std::uint32_t kBadCertificateRevoked = 0x801D0000;
constexpr std::uint32_t kBadCertificateIssuerRevoked = 0x801E0000;
constexpr std::uint32_t kBadUserAccessDenied = 0x801F0000;
constexpr std::uint32_t kBadIdentityTokenInvalid = 0x80200000;
constexpr std::uint32_t kBadIdentityTokenRejected = 0x80210000;
constexpr std::uint32_t kBadSecureChannelIdInvalid = 0x80220000;
constexpr std::uint32_t kBadInvalidTimestamp = 0x80230000;
constexpr std::uint32_t kBadNonceInvalid = 0x80240000;
constexpr std::uint32_t kBadSessionIdInvalid = 0x80250000;
constexpr std::uint32_t kBadSessionClosed = 0x80260000;
constexpr std::uint32_t kBadSessionNotActivated = 0x80270000;
constexpr std::uint32_t kBadRequestHeaderInvalid = 0x802A0000;
constexpr std::uint32_t kBadTimestampsToReturnInvalid = 0x802B0000;
constexpr std::uint32_t kBadRequestCancelledByClient = 0x802C0000;
constexpr std::uint32_t kBadNoCommunication = 0x80310000;
constexpr std::uint32_t kBadWaitingForInitialData = 0x80320000;
constexpr std::uint32_t kBadNodeIdInvalid = 0x80330000;
constexpr std::uint32_t kBadNodeIdUnknown = 0x80340000;
constexpr std::uint32_t kBadAttributeIdInvalid = 0x80350000;
constexpr std::uint32_t kBadIndexRangeInvalid = 0x80360000;
constexpr std::uint32_t kBadIndexRangeNoData = 0x80370000;
constexpr std::uint32_t kBadDataEncodingInvalid = 0x80380000;
constexpr std::uint32_t kBadDataEncodingUnsupported = 0x80390000;
constexpr std::uint32_t kBadNotReadable = 0x803A0000;
constexpr std::uint32_t kBadNotWritable = 0x803B0000;
constexpr std::uint32_t kBadOutOfRange = 0x803C0000;
constexpr std::uint32_t kBadNotSupported = 0x803D0000;
constexpr std::uint32_t kBadNotFound = 0x803E0000;
constexpr std::uint32_t kBadObjectDeleted = 0x803F0000;
constexpr std::uint32_t kBadNotImplemented = 0x80400000;
constexpr std::uint32_t kBadServerUriInvalid = 0x804F0000;
constexpr std::uint32_t kBadSecurityModeRejected = 0x80540000;
constexpr std::uint32_t kBadSecurityPolicyRejected = 0x80550000;
constexpr std::uint32_t kBadTooManySessions = 0x80560000;
constexpr std::uint32_t kBadUserSignatureInvalid = 0x80570000;
constexpr std::uint32_t kBadApplicationSignatureInvalid = 0x80580000;
constexpr std::uint32_t kBadNoValidCertificates = 0x80590000;
constexpr std::uint32_t kBadMaxAgeInvalid = 0x80700000;
constexpr std::uint32_t kBadTypeMismatch = 0x80740000;
constexpr std::uint32_t kBadTcpServerTooBusy = 0x807D0000;
constexpr std::uint32_t kBadTcpMessageTypeInvalid = 0x807E0000;
constexpr std::uint32_t kBadTcpSecureChannelUnknown = 0x807F0000;
constexpr std::uint32_t kBadTcpMessageTooLarge = 0x80800000;
constexpr std::uint32_t kBadTcpNotEnoughResources = 0x80810000;
constexpr std::uint32_t kBadTcpInternalError = 0x80820000;
constexpr std::uint32_t kBadTcpEndpointUrlInvalid = 0x80830000;
constexpr std::uint32_t kBadRequestInterrupted = 0x80840000;
constexpr std::uint32_t kBadRequestTimeout = 0x80850000;
constexpr std::uint32_t kBadSecureChannelClosed = 0x80860000;
constexpr std::uint32_t kBadSecureChannelTokenUnknown = 0x80870000;
constexpr std::uint32_t kBadSequenceNumberInvalid = 0x80880000;
constexpr std::uint32_t kBadConfigurationError = 0x80890000;
constexpr std::uint32_t kBadNotConnected = 0x808A0000;
constexpr std::uint32_t kBadDeviceFailure = 0x808B0000;
constexpr std::uint32_t kBadSensorFailure = 0x808C0000;
constexpr std::uint32_t kBadOutOfService = 0x808D0000;
constexpr std::uint32_t kBadDataUnavailable = 0x809E0000;
constexpr std::uint32_t kBadInvalidArgument = 0x80AB0000;
constexpr std::uint32_t kBadConnectionRejected = 0x80AC0000;
constexpr std::uint32_t kBadDisconnect = 0x80AD0000;
constexpr std::uint32_t kBadConnectionClosed = 0x80AE0000;
constexpr std::uint32_t kBadInvalidState = 0x80AF0000;
constexpr std::uint32_t kBadEndOfStream = 0x80B00000;
constexpr std::uint32_t kBadMaxConnectionsReached = 0x80B70000;
constexpr std::uint32_t kBadRequestTooLarge = 0x80B80000;
constexpr std::uint32_t kBadResponseTooLarge = 0x80B90000;
constexpr std::uint32_t kBadProtocolVersionUnsupported = 0x80BE0000;
constexpr std::uint32_t kBadIdentityChangeNotSupported = 0x80C60000;
constexpr std::uint32_t kBadRequestNotAllowed = 0x80E40000;
constexpr std::uint32_t kBadSecurityModeInsufficient = 0x80E60000;
constexpr std::uint32_t kBadServerTooBusy = 0x80EE0000;
constexpr std::uint32_t kBadCertificateChainIncomplete = 0x810D0000;
constexpr std::uint32_t kBadLicenseExpired = 0x810E0000;
constexpr std::uint32_t kBadLicenseLimitsExceeded = 0x810F0000;
constexpr std::uint32_t kBadLicenseNotAvailable = 0x81100000;
constexpr std::uint32_t kBadCertificatePolicyCheckFailed = 0x81140000;

// The flags in the low sixteen bits do not change which code it is.
constexpr std::uint32_t kStatusCodeMask = 0xFFFF0000;
constexpr std::uint32_t kSeverityMask = 0xC0000000;
constexpr std::uint32_t kSeverityUncertain = 0x40000000;
constexpr std::uint32_t kSeverityBad = 0x80000000;

inline bool IsBad(std::uint32_t status) noexcept { return (status & kSeverityBad) != 0; }
inline bool IsGood(std::uint32_t status) noexcept { return (status & kSeverityMask) == 0; }
inline bool IsUncertain(std::uint32_t status) noexcept { return (status & kSeverityMask) == kSeverityUncertain; }
// The high sixteen bits, as the status record's last-exception word holds them.
inline std::uint16_t StatusCodeWord(std::uint32_t status) noexcept { return static_cast<std::uint16_t>(status >> 16); }

// The code's name ("BadNodeIdUnknown"), or nullptr for a code not in the table.
const char* StatusCodeName(std::uint32_t status) noexcept;
// For a log line: the name, or the severity with the code in hexadecimal
// ("Bad 0x80AA0000") for a code the table does not hold.
std::string DescribeStatusCode(std::uint32_t status);

}  // namespace ostrel::bridge::opcua
