#include "tunnel/setup_request.h"

#include "base/error_codes.h"
#include "tunnel/field_codec.h"
#include "tunnel/message_reader.h"
#include "tunnel/setup_constants.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace libtarnova::proxy_protocol {

namespace {

constexpr std::uint64_t request_reserve = 512;
constexpr std::uint64_t inner_reserve = 256;

// Wipes what it holds before the memory goes back to the heap.
class SecretBuffer {
public:
    Buffer buffer;
    ~SecretBuffer() {
        if (buffer.data() != nullptr) {
            OPENSSL_cleanse(buffer.data(), buffer.capacity());
        }
    }
};

struct CipherKey {
    std::uint8_t bytes[setup_constants::key_size] = {};
    explicit CipherKey(std::string_view alias) {
        if (!alias.empty()) {
            std::memcpy(bytes, alias.data(), std::min(alias.size(), sizeof bytes));
        }
    }
    ~CipherKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

} // namespace

void aes256_cbc(bool encrypt, const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in,
                std::uint64_t size, std::uint8_t* out) {
    if (size % setup_constants::block_size != 0) {
        throw std::invalid_argument("AES-256-CBC works on whole blocks");
    }
    // The inner message is far below INT_MAX: every field of the request is limited to 24 bits.
    if (size > codec::max_24bit) {
        throw std::length_error("Payload is too big");
    }
    if (size == 0) {
        return;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        throw std::bad_alloc();
    }
    // The protocol pads with zeros itself, so OpenSSL's own padding stays off.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        throw std::runtime_error("Cannot initialise AES-256-CBC");
    }
    int written = 0;
    int final_written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &final_written) != 1 ||
        static_cast<std::uint64_t>(written) + static_cast<std::uint64_t>(final_written) != size) {
        throw std::runtime_error("AES-256-CBC failed");
    }
}

namespace {

void run_cbc(bool encrypt, std::string_view alias, const std::uint8_t* in, std::uint64_t size, std::uint8_t* out) {
    const CipherKey key(alias);
    aes256_cbc(encrypt, key.bytes, setup_constants::credentials_iv.data(), in, size, out);
}

void append_text(Buffer& buffer, std::uint32_t field_id, std::string_view text) {
    append_bytes_field(buffer, field_id, text.data(), text.size());
}

} // namespace

void encrypt_credentials(BufferView inner, std::string_view final_server_alias, Buffer& out) {
    const std::uint64_t size = inner.size();
    const std::uint64_t padded =
        (size + setup_constants::block_size - 1) / setup_constants::block_size * setup_constants::block_size;
    if (padded == 0) {
        out.clear();
        return;
    }
    SecretBuffer plain;
    plain.buffer.resize(padded);
    if (size != 0) {
        std::memcpy(plain.buffer.data(), inner.data(), size);
    }
    std::memset(plain.buffer.data() + size, 0, padded - size);
    out.resize(padded);
    run_cbc(true, final_server_alias, plain.buffer.data(), padded, out.data());
}

std::int32_t decrypt_credentials(BufferView ciphertext, std::string_view final_server_alias, std::uint64_t plain_size,
                                 Buffer& out) {
    if (ciphertext.size() % setup_constants::block_size != 0 || plain_size > ciphertext.size()) {
        return err_bad_encrypted_size;
    }
    if (ciphertext.size() == 0) {
        out.clear();
        return ok;
    }
    out.resize(ciphertext.size());
    run_cbc(false, final_server_alias, ciphertext.data(), ciphertext.size(), out.data());
    out.resize(plain_size);
    return ok;
}

std::int32_t build_connection_setup_request(Buffer& out, const SetupRequestParams& params) {
    out.clear();
    if (params.ip_version != 4 && params.ip_version != 6) {
        return err_bad_ip_version;
    }
    if (params.user_email.empty() || params.hardware_id.empty()) {
        return err_not_enough_data;
    }
    out.reserve(request_reserve);
    append_integer_field(out, field::message_id, message::connection_setup_request);
    append_bytes_field(out, field::session_gid, params.session_gid.data(), params.session_gid.size());
    if (params.connection_flags != 0) {
        append_uint8_field(out, field::connection_flags, params.connection_flags);
    }
    append_text(out, field::final_server_alias, params.final_server_alias);
    if (params.ip_version == 4) {
        append_integer_field(out, field::destination_ipv4, params.destination_ipv4);
    } else {
        append_bytes_field(out, field::destination_ipv6, params.destination_ipv6.data(),
                           params.destination_ipv6.size());
    }
    append_integer_field(out, field::destination_port, params.destination_port);

    SecretBuffer inner;
    inner.buffer.reserve(inner_reserve);
    append_text(inner.buffer, field::user_email, params.user_email);
    append_uint8_field(inner.buffer, field::credentials_constant, setup_constants::credentials_constant);
    append_text(inner.buffer, field::hardware_id, params.hardware_id);
    if (!params.user_asn.empty()) {
        append_text(inner.buffer, field::user_asn, params.user_asn);
    }

    Buffer ciphertext;
    encrypt_credentials(inner.buffer.view(), params.final_server_alias, ciphertext);
    append_bytes_field(out, field::encrypted_credentials, ciphertext.data(), ciphertext.size());
    append_uint64_field(out, field::credentials_size, inner.buffer.size());
    return ok;
}

void make_dual_bridge_setup_request(BufferView request, std::uint32_t first_bridge, std::uint32_t second_bridge,
                                    Buffer& out) {
    out.clear();
    out.reserve(request.size() + 10);
    out.append(request.data(), request.size());
    if (first_bridge == 0) {
        append_bytes_field(out, field::dual_bridge_route, nullptr, 0);
        return;
    }
    const std::uint8_t route[8] = {
        static_cast<std::uint8_t>(first_bridge >> 24),  static_cast<std::uint8_t>(first_bridge >> 16),
        static_cast<std::uint8_t>(first_bridge >> 8),   static_cast<std::uint8_t>(first_bridge),
        static_cast<std::uint8_t>(second_bridge >> 24), static_cast<std::uint8_t>(second_bridge >> 16),
        static_cast<std::uint8_t>(second_bridge >> 8),  static_cast<std::uint8_t>(second_bridge),
    };
    append_bytes_field(out, field::dual_bridge_route, route, sizeof route);
}

std::int32_t read_connection_setup_request(BufferView packet, SetupRequestView& out) noexcept {
    MessageFields fields;
    if (const auto code = fields.parse(packet); code != ok) {
        return code;
    }
    if (fields.message_id() != message::connection_setup_request) {
        return err_bad_format;
    }
    const BufferView session = fields.get(field::session_gid);
    const bool has_ipv4 = fields.has(field::destination_ipv4);
    const BufferView ipv6 = fields.get(field::destination_ipv6);
    if (session.size() != 16 || !fields.has(field::final_server_alias) || (!has_ipv4 && ipv6.size() != 16) ||
        !fields.has(field::destination_port) || !fields.has(field::encrypted_credentials) ||
        !fields.has(field::credentials_size)) {
        return err_required_field_missing;
    }
    out.session_gid = session;
    out.connection_flags = static_cast<std::uint8_t>(fields.integer(field::connection_flags, flag_width));
    out.final_server_alias = fields.get(field::final_server_alias);
    out.ip_version = has_ipv4 ? 4 : 6;
    out.destination_ipv4 = static_cast<std::uint32_t>(fields.integer(field::destination_ipv4, 4));
    out.destination_ipv6 = has_ipv4 ? BufferView() : ipv6;
    out.destination_port = static_cast<std::uint16_t>(fields.integer(field::destination_port, port_width));
    out.encrypted_credentials = fields.get(field::encrypted_credentials);
    out.credentials_size = fields.integer(field::credentials_size, packet_number_width);
    out.dual_bridge_route = fields.get(field::dual_bridge_route);
    return ok;
}

std::int32_t read_credentials(BufferView inner, CredentialsView& out) noexcept {
    MessageFields fields;
    if (const auto code = fields.parse(inner); code != ok) {
        return code;
    }
    if (!fields.has(field::user_email) || !fields.has(field::hardware_id) ||
        fields.get(field::credentials_constant).size() != 1) {
        return err_required_field_missing;
    }
    out.user_email = fields.get(field::user_email);
    out.hardware_id = fields.get(field::hardware_id);
    out.user_asn = fields.get(field::user_asn);
    out.credentials_constant = fields.get(field::credentials_constant).data()[0];
    return ok;
}

} // namespace libtarnova::proxy_protocol
