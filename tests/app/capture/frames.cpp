#include "frames.h"

#include <algorithm>
#include <cstring>

namespace capture_test {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, std::uint16_t(v >> 16));
    put16(p + 2, std::uint16_t(v));
}
std::uint16_t get16(const std::uint8_t* p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(get16(p)) << 16 | get16(p + 2);
}

Bytes transport(const FrameSpec& spec) {
    Bytes t;
    if (spec.protocol == 6) {
        const std::size_t header = 20 + spec.tcp_options.size();
        t.resize(header, 0);
        put16(&t[0], spec.source.port);
        put16(&t[2], spec.destination.port);
        put32(&t[4], spec.seq);
        put32(&t[8], spec.ack);
        t[12] = std::uint8_t((header / 4) << 4);
        t[13] = spec.flags;
        put16(&t[14], spec.window);
        std::copy(spec.tcp_options.begin(), spec.tcp_options.end(), t.begin() + 20);
    } else {
        t.resize(8, 0);
        put16(&t[0], spec.source.port);
        put16(&t[2], spec.destination.port);
        put16(&t[4], std::uint16_t(8 + spec.payload.size()));
    }
    t.insert(t.end(), spec.payload.begin(), spec.payload.end());
    return t;
}

Bytes ethernet(const FrameSpec& spec, std::uint16_t type) {
    Bytes f(14, 0);
    std::copy(spec.destination_mac.begin(), spec.destination_mac.end(), f.begin());
    std::copy(spec.source_mac.begin(), spec.source_mac.end(), f.begin() + 6);
    put16(&f[12], type);
    return f;
}

Bytes ipv4_header(const FrameSpec& spec, std::size_t payload, std::uint16_t fragment_field) {
    Bytes ip(20, 0);
    ip[0] = 0x45;
    put16(&ip[2], std::uint16_t(20 + payload));
    put16(&ip[4], spec.identification);
    put16(&ip[6], fragment_field);
    ip[8] = 64;
    ip[9] = spec.protocol;
    const auto s = boost::asio::ip::make_address_v4(spec.source.address).to_bytes();
    const auto d = boost::asio::ip::make_address_v4(spec.destination.address).to_bytes();
    std::copy(s.begin(), s.end(), ip.begin() + 12);
    std::copy(d.begin(), d.end(), ip.begin() + 16);
    tarnova::ipv4HeaderChecksum(ip.data());
    return ip;
}

} // namespace

Bytes make_frame(const FrameSpec& spec) {
    const bool v6 = boost::asio::ip::make_address(spec.source.address).is_v6();
    const Bytes t = transport(spec);
    Bytes f;
    if (!v6) {
        f = ethernet(spec, 0x0800);
        const Bytes ip = ipv4_header(spec, t.size(), 0);
        f.insert(f.end(), ip.begin(), ip.end());
    } else {
        f = ethernet(spec, 0x86DD);
        Bytes ip(40, 0);
        ip[0] = 0x60;
        put16(&ip[4], std::uint16_t(t.size()));
        ip[6] = spec.protocol;
        ip[7] = 64;
        const auto s = boost::asio::ip::make_address_v6(spec.source.address).to_bytes();
        const auto d = boost::asio::ip::make_address_v6(spec.destination.address).to_bytes();
        std::copy(s.begin(), s.end(), ip.begin() + 8);
        std::copy(d.begin(), d.end(), ip.begin() + 24);
        f.insert(f.end(), ip.begin(), ip.end());
    }
    f.insert(f.end(), t.begin(), t.end());
    if (spec.protocol == 6) {
        tarnova::recalculate_tcp_checksums(f.data(), f.size());
    } else {
        tarnova::recalculate_udp_checksums(f.data(), f.size());
    }
    return f;
}

std::vector<Bytes> make_udp_fragments(const FrameSpec& spec, std::size_t chunk) {
    // The checksum of the whole datagram, computed on the unfragmented packet.
    const Bytes whole = make_frame(spec);
    const Bytes datagram(whole.begin() + 34, whole.end());
    std::vector<Bytes> fragments;
    for (std::size_t offset = 0; offset < datagram.size(); offset += chunk) {
        const std::size_t n = std::min(chunk, datagram.size() - offset);
        const bool more = offset + n < datagram.size();
        Bytes f = ethernet(spec, 0x0800);
        const Bytes ip = ipv4_header(spec, n, std::uint16_t((more ? 0x2000 : 0) | (offset / 8)));
        f.insert(f.end(), ip.begin(), ip.end());
        f.insert(f.end(), datagram.begin() + long(offset), datagram.begin() + long(offset + n));
        fragments.push_back(std::move(f));
    }
    return fragments;
}

tarnova::platform::FrameBuffer to_buffer(const Bytes& frame, std::uint32_t flags) {
    tarnova::platform::FrameBuffer buffer;
    buffer.device_flags = flags;
    buffer.length = std::uint32_t(frame.size());
    std::copy(frame.begin(), frame.end(), buffer.data.begin());
    return buffer;
}

Parsed parse(const Bytes& original) {
    Parsed p;
    Bytes frame = original;
    if (frame.size() < 34) {
        return p;
    }
    std::copy(frame.begin(), frame.begin() + 6, p.destination_mac.begin());
    std::copy(frame.begin() + 6, frame.begin() + 12, p.source_mac.begin());
    const std::uint16_t type = get16(&frame[12]);
    std::uint8_t* ip = &frame[14];
    std::uint8_t* t = nullptr;
    std::size_t end = frame.size();
    bool ip_ok = true;
    if (type == 0x0800) {
        std::array<std::uint8_t, 4> a;
        std::copy(ip + 12, ip + 16, a.begin());
        p.source = boost::asio::ip::address_v4(a).to_string();
        std::copy(ip + 16, ip + 20, a.begin());
        p.destination = boost::asio::ip::address_v4(a).to_string();
        p.protocol = ip[9];
        t = ip + tarnova::ipv4HeaderLength(ip);
        end = 14 + tarnova::ipv4TotalLength(ip);
        ip_ok = tarnova::internetChecksum(ip, tarnova::ipv4HeaderLength(ip), 0) == 0;
    } else if (type == 0x86DD) {
        std::array<std::uint8_t, 16> a;
        std::copy(ip + 8, ip + 24, a.begin());
        p.source = boost::asio::ip::address_v6(a).to_string();
        std::copy(ip + 24, ip + 40, a.begin());
        p.destination = boost::asio::ip::address_v6(a).to_string();
        p.protocol = ip[6];
        t = ip + 40;
    } else {
        return p;
    }
    p.source_port = get16(t);
    p.destination_port = get16(t + 2);
    std::size_t header = 8;
    if (p.protocol == 6) {
        p.seq = get32(t + 4);
        p.ack = get32(t + 8);
        p.flags = t[13];
        header = tarnova::tcpHeaderLength(t);
    }
    p.payload.assign(reinterpret_cast<const char*>(t + header), reinterpret_cast<const char*>(&frame[0] + end));
    // Recompute over a copy and compare with what the frame carries.
    Bytes check = original;
    const bool recomputed = p.protocol == 6 ? tarnova::recalculate_tcp_checksums(check.data(), check.size())
                                            : tarnova::recalculate_udp_checksums(check.data(), check.size());
    p.checksums_valid = ip_ok && recomputed && check == original;
    p.ok = true;
    return p;
}

} // namespace capture_test
