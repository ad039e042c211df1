#pragma once

// The connection set-up request: the first message on every bridge socket. Its inner message (e-mail,
// hardware identity, ASN) travels AES-256-CBC encrypted. The decrypted inner message is a secret: it never
// reaches a log, and the buffers that held it are wiped before they are released.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "tunnel/packet_writer.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace libtarnova::proxy_protocol {

// Bits of field 10.
inline constexpr std::uint8_t connection_flag_udp = 0x01;
inline constexpr std::uint8_t connection_flag_tcp_routes = 0x04;
inline constexpr std::uint8_t connection_flag_udp_routes = 0x08;

struct SetupRequestParams {
    SessionId session_gid{};
    // Written only when not 0.
    std::uint8_t connection_flags = 0;
    std::string_view final_server_alias;
    // 4 or 6.
    std::uint8_t ip_version = 0;
    // a.b.c.d as a * 2^24 + b * 2^16 + c * 2^8 + d.
    std::uint32_t destination_ipv4 = 0;
    // Network order.
    std::array<std::uint8_t, 16> destination_ipv6{};
    std::uint16_t destination_port = 0;
    std::string_view user_email;
    std::string_view hardware_id;
    // Omitted when empty.
    std::string_view user_asn;
};

// Builds the whole request into out (emptied, then reserved to 512 bytes). Returns ok, err_bad_ip_version
// (version neither 4 nor 6) or err_not_enough_data (e-mail or hardware identity empty), with out empty on
// those; throws std::exception when a field cannot be written or the cipher fails.
std::int32_t build_connection_setup_request(Buffer& out, const SetupRequestParams& params);

// The request sent over the second bridge of a dual-bridge route: a copy of request with field 21 appended,
// the two bridge identifiers big-endian, first bridge first (an empty field when first_bridge is 0).
void make_dual_bridge_setup_request(BufferView request, std::uint32_t first_bridge, std::uint32_t second_bridge,
                                    Buffer& out);

// AES-256-CBC (OpenSSL, no padding of its own) over whole 16-byte blocks, key 32 bytes, IV 16 bytes.
// in and out may be the same memory. Throws std::invalid_argument when size is not whole blocks.
void aes256_cbc(bool encrypt, const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in,
                std::uint64_t size, std::uint8_t* out);

// AES-256-CBC of the inner message, zero-padded to a multiple of 16 bytes (no padding when it is one already).
// The key is the alias cut or zero-padded to 32 bytes; the IV is the protocol's constant. Replaces out.
void encrypt_credentials(BufferView inner, std::string_view final_server_alias, Buffer& out);

// The reverse, for the bridge side of tests: plain_size is field 17. Returns ok, or err_bad_encrypted_size
// when the ciphertext is not whole blocks or shorter than plain_size. Throws when the cipher fails.
std::int32_t decrypt_credentials(BufferView ciphertext, std::string_view final_server_alias, std::uint64_t plain_size,
                                 Buffer& out);

// The request as a bridge reads it (views into the packet).
struct SetupRequestView {
    BufferView session_gid;
    std::uint8_t connection_flags = 0;
    BufferView final_server_alias;
    std::uint8_t ip_version = 0;
    std::uint32_t destination_ipv4 = 0;
    BufferView destination_ipv6;
    std::uint16_t destination_port = 0;
    BufferView encrypted_credentials;
    std::uint64_t credentials_size = 0;
    // Null view when absent.
    BufferView dual_bridge_route;
};

// ok; the packet's own error (err_incomplete_packet, err_corrupted_packet); err_bad_format when it is not a
// set-up request; err_required_field_missing when field 3, 11, 12/13, 14, 16 or 17 is missing or has the
// wrong size.
std::int32_t read_connection_setup_request(BufferView packet, SetupRequestView& out) noexcept;

struct CredentialsView {
    BufferView user_email;
    BufferView hardware_id;
    BufferView user_asn;
    std::uint8_t credentials_constant = 0;
};

// Reads a decrypted inner message; same results as read_connection_setup_request (fields 18, 19, 20 required).
std::int32_t read_credentials(BufferView inner, CredentialsView& out) noexcept;

} // namespace libtarnova::proxy_protocol
