#pragma once

// The two fixed values of the connection set-up request that the bridge servers hold as well. They are part
// of the protocol, not settings: changing either makes every bridge refuse our requests. Keep them here only.

#include <array>
#include <cstddef>
#include <cstdint>

namespace libtarnova::proxy_protocol::setup_constants {

// Initialisation vector of the AES-256-CBC encryption of the set-up request's inner message.
inline constexpr std::array<std::uint8_t, 16> credentials_iv{0x3a, 0x91, 0x5c, 0x07, 0xe4, 0x28, 0xb6, 0x4d,
                                                             0x70, 0x1f, 0xc2, 0x8e, 0x55, 0xa9, 0x13, 0xd8};

// The one-byte field 18 of the inner message.
inline constexpr std::uint8_t credentials_constant = 0x2a;

// The cipher key is the final server's alias cut or zero-padded to this many bytes.
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t block_size = 16;

} // namespace libtarnova::proxy_protocol::setup_constants
