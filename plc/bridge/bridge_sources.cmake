# The bridge's portable sources and include folders, listed once: the
# bridge's own build, the fuzz targets, the ThreadSanitizer build and the
# benchmarks all take them from here.
set(OSTREL_BRIDGE_ROOT ${CMAKE_CURRENT_LIST_DIR})
# BearSSL, the cryptography of crypto/, and libtomcrypt's RSA-PSS padding
# under BearSSL's RSA: every target built from these sources links
# ${OSTREL_BRIDGE_LIBRARIES}.
include(${OSTREL_BRIDGE_ROOT}/../../cmake/bearssl.cmake)
include(${OSTREL_BRIDGE_ROOT}/../../cmake/tomcrypt_pss.cmake)
set(OSTREL_BRIDGE_LIBRARIES bearssl tomcrypt_pss)
# Cryptography over BearSSL (crypto/): the user token's secret; and the
# groundwork of OPC UA's secure channel (the policies, their keys, chunk
# protection, our certificate, the server's trust check), which
# opcua/signed_security builds the signed channel on.
set(OSTREL_CRYPTO_SOURCES
  ${OSTREL_BRIDGE_ROOT}/crypto/certificate_der.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/certificate_extensions.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/certificate_facts.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/certificate_trust.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/certificate_writer.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/pss_padding.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/security_asymmetric.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/security_asymmetric_chunk.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/security_keys.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/security_padding.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/security_policy.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/security_random.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/security_rsa.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/security_symmetric.cpp
  ${OSTREL_BRIDGE_ROOT}/crypto/user_token_crypto.cpp
)
# Recording and replay (recording/): the bridge's own, and blockhost's
# `recording` command and the recording reader's fuzz target read them too.
set(OSTREL_RECORDING_SOURCES
  ${OSTREL_BRIDGE_ROOT}/recording/crc32.cpp
  ${OSTREL_BRIDGE_ROOT}/recording/image_recorder.cpp
  ${OSTREL_BRIDGE_ROOT}/recording/record_queue.cpp
  ${OSTREL_BRIDGE_ROOT}/recording/recording_format.cpp
  ${OSTREL_BRIDGE_ROOT}/recording/recording_reader.cpp
  ${OSTREL_BRIDGE_ROOT}/recording/recording_source.cpp
  ${OSTREL_BRIDGE_ROOT}/recording/recording_writer.cpp
  ${OSTREL_BRIDGE_ROOT}/recording/replay_cursor.cpp
)
# The OPC UA codec (opcua/): the binary encoding, UA TCP and its chunks, the
# services a reading client uses, node ids and Node lines, the secure
# channel and its security policies (the signed ones over crypto/: a target
# built from these sources takes ${OSTREL_CRYPTO_SOURCES} too).
set(OSTREL_OPCUA_SOURCES
  ${OSTREL_BRIDGE_ROOT}/opcua/chunk_assembler.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/endpoint_choice.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/node_id_text.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/node_type.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/security_none.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/signed_security.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/status_codes.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/ua_browse.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/ua_binary.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/ua_channel.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/ua_node_id.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/ua_services.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/ua_tcp.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/ua_variant.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/value_placement.cpp
)
set(OSTREL_BRIDGE_SOURCES
  ${OSTREL_BRIDGE_ROOT}/bridge_log.cpp
  ${OSTREL_BRIDGE_ROOT}/bridge_settings.cpp
  ${OSTREL_BRIDGE_ROOT}/caller_images.cpp
  ${OSTREL_BRIDGE_ROOT}/frame_reader.cpp
  ${OSTREL_BRIDGE_ROOT}/image_compose.cpp
  ${OSTREL_BRIDGE_ROOT}/image_handoff.cpp
  ${OSTREL_BRIDGE_ROOT}/ini_text.cpp
  ${OSTREL_BRIDGE_ROOT}/link_events.cpp
  ${OSTREL_BRIDGE_ROOT}/link_status.cpp
  ${OSTREL_BRIDGE_ROOT}/log_lines.cpp
  ${OSTREL_BRIDGE_ROOT}/plc_poller.cpp
  ${OSTREL_BRIDGE_ROOT}/poll_loop.cpp
  ${OSTREL_BRIDGE_ROOT}/protocol_factory.cpp
  ${OSTREL_BRIDGE_ROOT}/protocol_hints.cpp
  ${OSTREL_BRIDGE_ROOT}/reconnect_backoff.cpp
  ${OSTREL_BRIDGE_ROOT}/refusal_code.cpp
  ${OSTREL_BRIDGE_ROOT}/run_log.cpp
  ${OSTREL_BRIDGE_ROOT}/settings_keys.cpp
  ${OSTREL_BRIDGE_ROOT}/snapshot_rule.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/opcua_protocol.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/opcua_settings.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/pki_advice.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/pki_layout.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/pki_store.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/read_plan.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/server_trust.cpp
  ${OSTREL_BRIDGE_ROOT}/opcua/ua_session.cpp
  ${OSTREL_BRIDGE_ROOT}/modbus/modbus_codes.cpp
  ${OSTREL_BRIDGE_ROOT}/modbus/modbus_frame.cpp
  ${OSTREL_BRIDGE_ROOT}/modbus/modbus_protocol.cpp
  ${OSTREL_BRIDGE_ROOT}/modbus/poll_area.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/iso_ending.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/iso_frame.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/pdu_joiner.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/read_plan.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/s7_codes.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/s7_header.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/s7_protocol.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/s7_read.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/s7_settings.cpp
  ${OSTREL_BRIDGE_ROOT}/s7/s7_setup.cpp
  ${OSTREL_RECORDING_SOURCES}
  ${OSTREL_OPCUA_SOURCES}
  ${OSTREL_CRYPTO_SOURCES}
)
set(OSTREL_BRIDGE_INCLUDES ${OSTREL_BRIDGE_ROOT} ${OSTREL_BRIDGE_ROOT}/modbus ${OSTREL_BRIDGE_ROOT}/s7 ${OSTREL_BRIDGE_ROOT}/recording
    ${OSTREL_BRIDGE_ROOT}/opcua ${OSTREL_BRIDGE_ROOT}/crypto)
