// Every reader of a received tunnel packet on arbitrary bytes: none may crash, read outside the input or
// hand out a view that leaves it.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "tunnel/message_reader.h"
#include "tunnel/setup_request.h"

#include <cstdint>
#include <cstdlib>

namespace pp = libtarnova::proxy_protocol;
using libtarnova::BufferView;

namespace {

const std::uint8_t* begin_of;
const std::uint8_t* end_of;

void check_inside(BufferView view) {
    if (!view.present()) {
        return;
    }
    if (view.data() < begin_of || view.data() > end_of ||
        view.size() > static_cast<std::uint64_t>(end_of - view.data())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    begin_of = data;
    end_of = data + size;
    const BufferView input(size != 0 ? data : nullptr, size);

    pp::MessageFields fields;
    const auto parsed = fields.parse(input);
    for (std::uint32_t id = 0; id < pp::MessageFields::id_limit; ++id) {
        check_inside(fields.get(id));
        if (parsed != libtarnova::ok && fields.has(id)) {
            std::abort();
        }
        const BufferView found = pp::find_field(input, id);
        check_inside(found);
        // The one-pass reader and the lookup agree on every field of a well-formed packet.
        if (parsed == libtarnova::ok &&
            (found.present() != fields.has(id) || (found.present() && found.data() != fields.get(id).data()))) {
            std::abort();
        }
    }
    (void)fields.message_id();
    (void)fields.integer(pp::field::packet_number, pp::packet_number_width);

    pp::SetupRequestView request;
    if (pp::read_connection_setup_request(input, request) == libtarnova::ok) {
        check_inside(request.encrypted_credentials);
        check_inside(request.dual_bridge_route);
    }
    pp::CredentialsView credentials;
    if (pp::read_credentials(input, credentials) == libtarnova::ok) {
        check_inside(credentials.user_email);
        check_inside(credentials.user_asn);
    }

    pp::ReportPacket report;
    if (pp::read_report_packet(input, report).ok()) {
        check_inside(report.payload);
        (void)pp::read_error_report(report.payload, [](BufferView text) { check_inside(text); });
    }
    // The error-report reader also gets the raw bytes, so that its varints see every shape.
    (void)pp::read_error_report(input, [](BufferView text) { check_inside(text); });
    return 0;
}
