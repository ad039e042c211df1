// The connection set-up request: its cipher against a published test vector, its fields, and its encrypted
// inner message decrypted back the way a bridge reads it.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "tunnel/message_reader.h"
#include "tunnel/setup_constants.h"
#include "tunnel/setup_request.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pp = libtarnova::proxy_protocol;
using libtarnova::Buffer;
using libtarnova::BufferView;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string text_of(BufferView view) {
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}
Bytes bytes_of(BufferView view) {
    return Bytes(view.data(), view.data() + view.size());
}

pp::SetupRequestParams sample_params() {
    pp::SetupRequestParams params;
    for (std::size_t i = 0; i < params.session_gid.size(); ++i) {
        params.session_gid[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    params.connection_flags = pp::connection_flag_tcp_routes | pp::connection_flag_udp;
    params.final_server_alias = "fra-7";
    params.ip_version = 4;
    params.destination_ipv4 = 0x01020304; // 1.2.3.4
    params.destination_port = 27015;
    params.user_email = "player@example.org";
    params.hardware_id = "HW-0001";
    params.user_asn = "AS33";
    return params;
}

// NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt (and F.2.6 for the reverse).
TEST(SetupRequest, CipherMatchesPublishedVector) {
    const Bytes key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes cipher = from_hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    Bytes out(plain.size());
    pp::aes256_cbc(true, key.data(), iv.data(), plain.data(), plain.size(), out.data());
    EXPECT_EQ(out, cipher);
    pp::aes256_cbc(false, key.data(), iv.data(), out.data(), out.size(), out.data());
    EXPECT_EQ(out, plain);
    EXPECT_THROW(pp::aes256_cbc(true, key.data(), iv.data(), plain.data(), 15, out.data()), std::invalid_argument);
}

TEST(SetupRequest, ReadsBackAndDecrypts) {
    const auto params = sample_params();
    Buffer request;
    ASSERT_EQ(pp::build_connection_setup_request(request, params), libtarnova::ok);
    EXPECT_GE(request.capacity(), 512u);

    // Hand-computed start: fields 1, 3, 10, 11, 12, 14 in this order.
    Bytes expected_start = {0x05, 0x01, 0x01, 0x03, 0x05, 0x03, 0x10};
    for (std::uint8_t i = 0; i < 16; ++i) {
        expected_start.push_back(static_cast<std::uint8_t>(0xA0 + i));
    }
    const Bytes rest = {0x05, 0x0A, 0x01, 0x05, 0x05, 0x0B, 0x05, 'f',  'r',  'a',  '-',  '7',
                        0x05, 0x0C, 0x04, 0x04, 0x03, 0x02, 0x01, 0x05, 0x0E, 0x02, 0x87, 0x69};
    expected_start.insert(expected_start.end(), rest.begin(), rest.end());
    ASSERT_GT(request.size(), 4 + expected_start.size());
    EXPECT_EQ(Bytes(request.data() + 4, request.data() + 4 + expected_start.size()), expected_start);

    pp::SetupRequestView seen;
    ASSERT_EQ(pp::read_connection_setup_request(request.view(), seen), libtarnova::ok);
    EXPECT_EQ(bytes_of(seen.session_gid), Bytes(params.session_gid.begin(), params.session_gid.end()));
    EXPECT_EQ(seen.connection_flags, 0x05);
    EXPECT_EQ(text_of(seen.final_server_alias), "fra-7");
    EXPECT_EQ(seen.ip_version, 4);
    EXPECT_EQ(seen.destination_ipv4, 0x01020304u);
    EXPECT_EQ(seen.destination_port, 27015);
    EXPECT_FALSE(seen.dual_bridge_route.present());
    // Header 4, e-mail 3+18, constant 4, hardware id 3+7, ASN 3+4: 46 bytes, padded to 48.
    EXPECT_EQ(seen.credentials_size, 46u);
    EXPECT_EQ(seen.encrypted_credentials.size(), 48u);

    Buffer padded;
    ASSERT_EQ(pp::decrypt_credentials(seen.encrypted_credentials, "fra-7", 48, padded), libtarnova::ok);
    EXPECT_EQ(Bytes(padded.data() + 46, padded.data() + 48), Bytes(2, 0));

    Buffer inner;
    ASSERT_EQ(pp::decrypt_credentials(seen.encrypted_credentials, "fra-7", seen.credentials_size, inner),
              libtarnova::ok);
    pp::CredentialsView credentials;
    ASSERT_EQ(pp::read_credentials(inner.view(), credentials), libtarnova::ok);
    EXPECT_EQ(text_of(credentials.user_email), "player@example.org");
    EXPECT_EQ(text_of(credentials.hardware_id), "HW-0001");
    EXPECT_EQ(text_of(credentials.user_asn), "AS33");
    EXPECT_EQ(credentials.credentials_constant, pp::setup_constants::credentials_constant);
    // Field order of the inner message: 19, 18, 20, 23.
    EXPECT_EQ(inner.data()[5], pp::field::user_email);
    EXPECT_EQ(inner.data()[4 + 3 + 18 + 1], pp::field::credentials_constant);

    // A wrong key does not give the inner message back.
    Buffer wrong;
    ASSERT_EQ(pp::decrypt_credentials(seen.encrypted_credentials, "fra-8", seen.credentials_size, wrong),
              libtarnova::ok);
    EXPECT_NE(bytes_of(wrong.view()), bytes_of(inner.view()));
}

TEST(SetupRequest, PaddingToWholeBlocks) {
    struct Case {
        std::size_t hardware_id_size;
        std::uint64_t plain;
        std::uint64_t encrypted;
    };
    // Inner message without ASN: 14 + e-mail + hardware id bytes (its own header included); e-mail of 20 bytes.
    const Case cases[] = {{14, 48, 48}, {15, 49, 64}, {30, 64, 64}, {31, 65, 80}};
    for (const auto& c : cases) {
        auto params = sample_params();
        params.user_email = "01234567890123456789";
        params.user_asn = "";
        const std::string hardware_id(c.hardware_id_size, 'h');
        params.hardware_id = hardware_id;
        Buffer request;
        ASSERT_EQ(pp::build_connection_setup_request(request, params), libtarnova::ok);
        pp::SetupRequestView seen;
        ASSERT_EQ(pp::read_connection_setup_request(request.view(), seen), libtarnova::ok);
        EXPECT_EQ(seen.credentials_size, c.plain);
        EXPECT_EQ(seen.encrypted_credentials.size(), c.encrypted);
        Buffer inner;
        ASSERT_EQ(pp::decrypt_credentials(seen.encrypted_credentials, params.final_server_alias, c.plain, inner),
                  libtarnova::ok);
        pp::CredentialsView credentials;
        ASSERT_EQ(pp::read_credentials(inner.view(), credentials), libtarnova::ok);
        EXPECT_FALSE(credentials.user_asn.present());
        EXPECT_EQ(text_of(credentials.hardware_id), hardware_id);
    }
}

TEST(SetupRequest, KeyIsTheAliasCutOrPaddedTo32Bytes) {
    const Bytes inner(32, 0x42);
    const BufferView view(inner.data(), inner.size());

    const std::string long_alias(40, 'k');
    const std::string other_tail = std::string(32, 'k') + "different";
    Buffer a;
    Buffer b;
    pp::encrypt_credentials(view, long_alias, a);
    pp::encrypt_credentials(view, other_tail, b);
    EXPECT_EQ(bytes_of(a.view()), bytes_of(b.view()));

    std::array<std::uint8_t, 32> key{};
    const std::string short_alias = "fra-7";
    std::copy(short_alias.begin(), short_alias.end(), key.begin());
    Bytes expected(inner.size());
    pp::aes256_cbc(true, key.data(), pp::setup_constants::credentials_iv.data(), inner.data(), inner.size(),
                   expected.data());
    Buffer c;
    pp::encrypt_credentials(view, short_alias, c);
    EXPECT_EQ(bytes_of(c.view()), expected);
}

TEST(SetupRequest, Variants) {
    auto params = sample_params();
    params.connection_flags = 0;
    params.ip_version = 6;
    for (std::size_t i = 0; i < 16; ++i) {
        params.destination_ipv6[i] = static_cast<std::uint8_t>(0x20 + i);
    }
    Buffer request;
    ASSERT_EQ(pp::build_connection_setup_request(request, params), libtarnova::ok);
    EXPECT_FALSE(pp::find_field(request.view(), pp::field::connection_flags).present());
    EXPECT_FALSE(pp::find_field(request.view(), pp::field::destination_ipv4).present());
    pp::SetupRequestView seen;
    ASSERT_EQ(pp::read_connection_setup_request(request.view(), seen), libtarnova::ok);
    EXPECT_EQ(seen.ip_version, 6);
    EXPECT_EQ(bytes_of(seen.destination_ipv6), Bytes(params.destination_ipv6.begin(), params.destination_ipv6.end()));

    struct Refusal {
        const char* name;
        void (*change)(pp::SetupRequestParams&);
        std::int32_t code;
    };
    const Refusal refusals[] = {
        {"IP version 0", [](pp::SetupRequestParams& p) { p.ip_version = 0; }, libtarnova::err_bad_ip_version},
        {"IP version 5", [](pp::SetupRequestParams& p) { p.ip_version = 5; }, libtarnova::err_bad_ip_version},
        {"no e-mail", [](pp::SetupRequestParams& p) { p.user_email = ""; }, libtarnova::err_not_enough_data},
        {"no hardware id", [](pp::SetupRequestParams& p) { p.hardware_id = ""; }, libtarnova::err_not_enough_data},
    };
    for (const auto& r : refusals) {
        auto changed = sample_params();
        r.change(changed);
        Buffer out;
        out.append("old", 3);
        EXPECT_EQ(pp::build_connection_setup_request(out, changed), r.code) << r.name;
        EXPECT_TRUE(out.empty()) << r.name;
    }
}

TEST(SetupRequest, DualBridgeCopy) {
    Buffer request;
    ASSERT_EQ(pp::build_connection_setup_request(request, sample_params()), libtarnova::ok);

    Buffer copy;
    pp::make_dual_bridge_setup_request(request.view(), 0x01020304, 0xA0B0C0D0, copy);
    EXPECT_EQ(copy.size(), request.size() + 11);
    EXPECT_EQ(bytes_of(pp::find_field(copy.view(), pp::field::dual_bridge_route)),
              (Bytes{0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0}));
    pp::SetupRequestView seen;
    ASSERT_EQ(pp::read_connection_setup_request(copy.view(), seen), libtarnova::ok);
    EXPECT_EQ(seen.destination_port, 27015);
    EXPECT_EQ(seen.dual_bridge_route.size(), 8u);

    pp::make_dual_bridge_setup_request(request.view(), 0, 7, copy);
    const BufferView route = pp::find_field(copy.view(), pp::field::dual_bridge_route);
    EXPECT_TRUE(route.present());
    EXPECT_EQ(route.size(), 0u);
    // The original is untouched.
    EXPECT_FALSE(pp::find_field(request.view(), pp::field::dual_bridge_route).present());
}

TEST(SetupRequest, ReaderRefusesIncompleteRequests) {
    Buffer not_setup;
    pp::append_integer_field(not_setup, pp::field::message_id, pp::message::data);
    pp::SetupRequestView seen;
    EXPECT_EQ(pp::read_connection_setup_request(not_setup.view(), seen), libtarnova::err_bad_format);

    Buffer missing;
    pp::append_integer_field(missing, pp::field::message_id, pp::message::connection_setup_request);
    pp::append_bytes_field(missing, pp::field::session_gid, "0123456789abcdef", 16);
    EXPECT_EQ(pp::read_connection_setup_request(missing.view(), seen), libtarnova::err_required_field_missing);

    Buffer odd_cipher;
    EXPECT_EQ(pp::decrypt_credentials(BufferView(reinterpret_cast<const std::uint8_t*>("abc"), 3), "x", 3, odd_cipher),
              libtarnova::err_bad_encrypted_size);
}

} // namespace
