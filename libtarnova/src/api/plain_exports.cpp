// The facade's plain exported functions: the update-check answer reader and the protocol-buffer shutdown.

#include <libtarnova/api.h>

#include "base/error_codes.h"
#include "messages/light_readers.h"

#include <google/protobuf/stubs/common.h>

extern "C" TARNOVA_API int tarnova_parse_update_response(const void* data, size_t size,
                                                         TARNOVA_UPDATE_RESPONSE_CALLBACK callback, void* user) {
    libtarnova::UpdateResponseRecord record;
    const int code = libtarnova::read_update_response(static_cast<const uint8_t*>(data), size, record);
    if (code != libtarnova::ok) {
        return code;
    }
    if (callback != nullptr) {
        callback(record.version.c_str(), record.url.c_str(), user);
    }
    return 0;
}

extern "C" TARNOVA_API void tarnova_shutdown_protobuf_library(void) {
    google::protobuf::ShutdownProtobufLibrary();
}
