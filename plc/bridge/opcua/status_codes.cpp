#include "status_codes.h"

#include <cstdio>

namespace ostrel::bridge::opcua {

namespace {

struct NamedCode {
  std::uint32_t Code;
  const char* Name;
};

const NamedCode kNamedCodes[] = {
    {kGood, "Good"},
    {kBadUnexpectedError, "BadUnexpectedError"},
    {kBadInternalError, "BadInternalError"},
    {kBadOutOfMemory, "BadOutOfMemory"},
    {kBadResourceUnavailable, "BadResourceUnavailable"},
    {kBadCommunicationError, "BadCommunicationError"},
    {kBadEncodingError, "BadEncodingError"},
    {kBadDecodingError, "BadDecodingError"},
    {kBadEncodingLimitsExceeded, "BadEncodingLimitsExceeded"},
    {kBadUnknownResponse, "BadUnknownResponse"},
    {kBadTimeout, "BadTimeout"},
    {kBadServiceUnsupported, "BadServiceUnsupported"},
    {kBadShutdown, "BadShutdown"},
    {kBadServerNotConnected, "BadServerNotConnected"},
    {kBadServerHalted, "BadServerHalted"},
    {kBadNothingToDo, "BadNothingToDo"},
    {kBadTooManyOperations, "BadTooManyOperations"},
    {kBadCertificateInvalid, "BadCertificateInvalid"},
    {kBadSecurityChecksFailed, "BadSecurityChecksFailed"},
    {kBadCertificateTimeInvalid, "BadCertificateTimeInvalid"},
    {kBadCertificateIssuerTimeInvalid, "BadCertificateIssuerTimeInvalid"},
    {kBadCertificateHostNameInvalid, "BadCertificateHostNameInvalid"},
    {kBadCertificateUriInvalid, "BadCertificateUriInvalid"},
    {kBadCertificateUseNotAllowed, "BadCertificateUseNotAllowed"},
    {kBadCertificateIssuerUseNotAllowed, "BadCertificateIssuerUseNotAllowed"},
    {kBadCertificateUntrusted, "BadCertificateUntrusted"},
    {kBadCertificateRevocationUnknown, "BadCertificateRevocationUnknown"},
    {kBadCertificateIssuerRevocationUnknown, "BadCertificateIssuerRevocationUnknown"},
    {kBadCertificateRevoked, "BadCertificateRevoked"},
    {kBadCertificateIssuerRevoked, "BadCertificateIssuerRevoked"},
    {kBadUserAccessDenied, "BadUserAccessDenied"},
    {kBadIdentityTokenInvalid, "BadIdentityTokenInvalid"},
    {kBadIdentityTokenRejected, "BadIdentityTokenRejected"},
    {kBadSecureChannelIdInvalid, "BadSecureChannelIdInvalid"},
    {kBadInvalidTimestamp, "BadInvalidTimestamp"},
    {kBadNonceInvalid, "BadNonceInvalid"},
    {kBadSessionIdInvalid, "BadSessionIdInvalid"},
    {kBadSessionClosed, "BadSessionClosed"},
    {kBadSessionNotActivated, "BadSessionNotActivated"},
    {kBadRequestHeaderInvalid, "BadRequestHeaderInvalid"},
    {kBadTimestampsToReturnInvalid, "BadTimestampsToReturnInvalid"},
    {kBadRequestCancelledByClient, "BadRequestCancelledByClient"},
    {kBadNoCommunication, "BadNoCommunication"},
    {kBadWaitingForInitialData, "BadWaitingForInitialData"},
    {kBadNodeIdInvalid, "BadNodeIdInvalid"},
    {kBadNodeIdUnknown, "BadNodeIdUnknown"},
    {kBadAttributeIdInvalid, "BadAttributeIdInvalid"},
    {kBadIndexRangeInvalid, "BadIndexRangeInvalid"},
    {kBadIndexRangeNoData, "BadIndexRangeNoData"},
    {kBadDataEncodingInvalid, "BadDataEncodingInvalid"},
    {kBadDataEncodingUnsupported, "BadDataEncodingUnsupported"},
    {kBadNotReadable, "BadNotReadable"},
    {kBadNotWritable, "BadNotWritable"},
    {kBadOutOfRange, "BadOutOfRange"},
    {kBadNotSupported, "BadNotSupported"},
    {kBadNotFound, "BadNotFound"},
    {kBadObjectDeleted, "BadObjectDeleted"},
    {kBadNotImplemented, "BadNotImplemented"},
    {kBadServerUriInvalid, "BadServerUriInvalid"},
    {kBadSecurityModeRejected, "BadSecurityModeRejected"},
    {kBadSecurityPolicyRejected, "BadSecurityPolicyRejected"},
    {kBadTooManySessions, "BadTooManySessions"},
    {kBadUserSignatureInvalid, "BadUserSignatureInvalid"},
    {kBadApplicationSignatureInvalid, "BadApplicationSignatureInvalid"},
    {kBadNoValidCertificates, "BadNoValidCertificates"},
    {kBadMaxAgeInvalid, "BadMaxAgeInvalid"},
    {kBadTypeMismatch, "BadTypeMismatch"},
    {kBadTcpServerTooBusy, "BadTcpServerTooBusy"},
    {kBadTcpMessageTypeInvalid, "BadTcpMessageTypeInvalid"},
    {kBadTcpSecureChannelUnknown, "BadTcpSecureChannelUnknown"},
    {kBadTcpMessageTooLarge, "BadTcpMessageTooLarge"},
    {kBadTcpNotEnoughResources, "BadTcpNotEnoughResources"},
    {kBadTcpInternalError, "BadTcpInternalError"},
    {kBadTcpEndpointUrlInvalid, "BadTcpEndpointUrlInvalid"},
    {kBadRequestInterrupted, "BadRequestInterrupted"},
    {kBadRequestTimeout, "BadRequestTimeout"},
    {kBadSecureChannelClosed, "BadSecureChannelClosed"},
    {kBadSecureChannelTokenUnknown, "BadSecureChannelTokenUnknown"},
    {kBadSequenceNumberInvalid, "BadSequenceNumberInvalid"},
    {kBadConfigurationError, "BadConfigurationError"},
    {kBadNotConnected, "BadNotConnected"},
    {kBadDeviceFailure, "BadDeviceFailure"},
    {kBadSensorFailure, "BadSensorFailure"},
    {kBadOutOfService, "BadOutOfService"},
    {kBadDataUnavailable, "BadDataUnavailable"},
    {kBadInvalidArgument, "BadInvalidArgument"},
    {kBadConnectionRejected, "BadConnectionRejected"},
    {kBadDisconnect, "BadDisconnect"},
    {kBadConnectionClosed, "BadConnectionClosed"},
    {kBadInvalidState, "BadInvalidState"},
    {kBadEndOfStream, "BadEndOfStream"},
    {kBadMaxConnectionsReached, "BadMaxConnectionsReached"},
    {kBadRequestTooLarge, "BadRequestTooLarge"},
    {kBadResponseTooLarge, "BadResponseTooLarge"},
    {kBadProtocolVersionUnsupported, "BadProtocolVersionUnsupported"},
    {kBadIdentityChangeNotSupported, "BadIdentityChangeNotSupported"},
    {kBadRequestNotAllowed, "BadRequestNotAllowed"},
    {kBadSecurityModeInsufficient, "BadSecurityModeInsufficient"},
    {kBadServerTooBusy, "BadServerTooBusy"},
    {kBadCertificateChainIncomplete, "BadCertificateChainIncomplete"},
    {kBadLicenseExpired, "BadLicenseExpired"},
    {kBadLicenseLimitsExceeded, "BadLicenseLimitsExceeded"},
    {kBadLicenseNotAvailable, "BadLicenseNotAvailable"},
    {kBadCertificatePolicyCheckFailed, "BadCertificatePolicyCheckFailed"},
};

}  // namespace

const char* StatusCodeName(std::uint32_t status) noexcept {
  const std::uint32_t code = status & kStatusCodeMask;
  for (const NamedCode& named : kNamedCodes)
    if (named.Code == code) return named.Name;
  return nullptr;
}

std::string DescribeStatusCode(std::uint32_t status) {
  if (const char* name = StatusCodeName(status)) return name;
  const char* severity = IsBad(status) ? "Bad" : IsUncertain(status) ? "Uncertain" : "Good";
  char text[32];
  std::snprintf(text, sizeof text, "%s 0x%08X", severity, static_cast<unsigned>(status));
  return text;
}

}  // namespace ostrel::bridge::opcua
