// The packet buffer fed an arbitrary byte stream in arbitrary pieces: it must cut out exactly the packets of
// the stream, in order, or stop at corruption, and never read outside its buffer.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pp = libtarnova::proxy_protocol;
using libtarnova::Buffer;
using libtarnova::BufferView;
using Outcome = pp::PacketBuffer::Outcome;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the read sizes; the rest is the stream.
    const std::uint64_t piece = 1 + ((std::uint64_t{data[0]} << 8 | data[1]) % 4096);
    const std::uint8_t* stream = data + 2;
    const std::uint64_t length = size - 2;

    Buffer buffer;
    std::uint64_t offset = 0;
    std::uint64_t delivered = 0;
    pp::MessageFields fields;
    while (offset < length) {
        const std::uint64_t held = buffer.size();
        if (pp::PacketBuffer::prepare_tcp_receive(buffer, held) != libtarnova::ok) {
            // Only a buffer holding more than a whole packet can be refused, and it always holds one.
            std::abort();
        }
        const std::uint64_t k = std::min({piece, buffer.size() - held, length - offset});
        std::memcpy(buffer.data() + held, stream + offset, k);
        offset += k;
        buffer.resize(held + k);
        for (;;) {
            const auto found = pp::PacketBuffer::find_complete_packet(buffer);
            if (found.outcome == Outcome::corrupted) {
                return 0;
            }
            if (found.outcome == Outcome::incomplete) {
                break;
            }
            const auto& packet = found.packet;
            if (packet.size > pp::max_packet_size || packet.size + packet.tail != buffer.size() ||
                (packet.kind != 1 && packet.kind != 2) ||
                std::memcmp(buffer.data(), stream + delivered, packet.size) != 0) {
                std::abort();
            }
            const BufferView view(buffer.data(), packet.size);
            if (packet.kind == 1) {
                if (fields.parse(view) == libtarnova::err_incomplete_packet) {
                    std::abort();
                }
            } else {
                pp::ReportPacket report;
                if (pp::read_report_packet(view, report).failed()) {
                    std::abort();
                }
                (void)pp::read_error_report(report.payload, [](BufferView) {});
            }
            delivered += packet.size;
            pp::PacketBuffer::drop_packet(buffer, packet);
        }
    }
    if (delivered + buffer.size() != length) {
        std::abort();
    }
    return 0;
}
