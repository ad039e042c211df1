#include "platform/flow_control/flow_control.h"

namespace tarnova::platform::flow_control {

std::string_view statusName(Status status) {
    switch (status) {
    case Status::fail:
        return "FAIL";
    case Status::invalid_endpoint_id:
        return "INVALID_ENDPOINT_ID";
    case Status::not_initialized:
        return "NOT_INITIALIZED";
    case Status::io_error:
        return "IO_ERROR";
    case Status::reboot_required:
        return "REBOOT_REQUIRED";
    default:
        return "UNKNOWN";
    }
}

} // namespace tarnova::platform::flow_control
