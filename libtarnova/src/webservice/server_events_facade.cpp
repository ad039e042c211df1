// The server-event stream as the facade drives it: the facade's token goes into each request, and the facade
// lives as long as the loop does.

#include <libtarnova/api.h>
#include <libtarnova/webservice.h>

namespace libtarnova {

Error WebService::start_get_server_events(const std::shared_ptr<API>& api, const BorrowedStopFlag& stop) {
    // The token is read before every request: a renewed sign-in replaces it while the stream runs.
    return start_get_server_events(
        std::shared_ptr<void>(api), [facade = api.get()] { return facade->get_authentication_token(); }, stop);
}

boost::asio::awaitable<Error> WebService::get_server_events(API& api, const BorrowedStopFlag& stop) {
    co_return co_await get_server_events(api.get_authentication_token(), stop);
}

} // namespace libtarnova

extern "C" TARNOVA_API libtarnova::Error tarnova_webservice_mark_alert_as_read(libtarnova::API* api,
                                                                               int64_t timestamp) {
    api->web_service->last_alert_timestamp.store(timestamp);
    return libtarnova::Error::success();
}
