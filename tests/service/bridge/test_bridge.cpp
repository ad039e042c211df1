#include "service/bridge/test_bridge.h"
#include "service/bridge/echo_servers.h"

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_buffer.h"
#include "tunnel/packet_writer.h"
#include "tunnel/setup_constants.h"
#include "tunnel/setup_request.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace tarnova::test_service {

namespace asio = boost::asio;
namespace pp = libtarnova::proxy_protocol;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using libtarnova::BufferView;
using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
using SessionId = std::array<std::uint8_t, 16>;

namespace {

// A packet held back for reordering waits at most this long for a packet to overtake it.
constexpr std::chrono::milliseconds reorder_hold{20};
// While the destination's write queue holds more than this, confirmations wait: the client then pauses.
constexpr std::size_t destination_queue_limit = 8u << 20;
// Numbers recorded as missing in a UDP relayed connection, at most.
constexpr std::uint64_t missing_window = 65536;
// Unconfirmed downstream packets sent again per tick, at most, so that a stall does not turn into a burst.
constexpr std::size_t resend_per_tick = 512;
constexpr std::chrono::seconds probe_window{5};
// Datagrams taken from a UDP socket per system call, and the room for each (the largest datagram).
constexpr std::size_t datagram_batch = 16;
constexpr std::size_t datagram_room = 65536;
// Rounds of a full batch read in one wake-up before other work gets its turn.
constexpr int datagram_rounds = 8;
// Payloads at least this large go to a TCP destination straight from the receive buffer when nothing is queued;
// smaller ones are collected, so that a burst of them becomes one write.
constexpr std::size_t direct_write_size = 4096;
// A TCP bridge socket reads this much at most per system call (more when a single packet needs it).
constexpr std::size_t tcp_receive_room = 256 * 1024;
// Packets handed to one write or one sendmmsg at most.
constexpr std::size_t send_batch = 64;

struct SessionIdHash {
    std::size_t operator()(const SessionId& id) const noexcept {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, id.data(), 8);
        std::memcpy(&b, id.data() + 8, 8);
        return std::hash<std::uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

struct UdpEndpointHash {
    std::size_t operator()(const udp::endpoint& e) const noexcept {
        std::size_t h = std::hash<unsigned short>()(e.port());
        if (e.address().is_v4()) {
            return h ^ (std::hash<std::uint32_t>()(e.address().to_v4().to_uint()) << 1);
        }
        const auto bytes = e.address().to_v6().to_bytes();
        for (auto b : bytes) {
            h = h * 131 + b;
        }
        return h;
    }
};

bool is_loopback(const asio::ip::address& address) {
    return address.is_loopback() || (address.is_v4() && (address.to_v4().to_uint() >> 24) == 127);
}

// A message of field 1 and integer fields, as the bridge sends them.
bool is_setup_request(const std::uint8_t* data, std::size_t size) {
    const auto found = pp::PacketBuffer::find_complete_packet(BufferView(data, size));
    if (found.outcome != pp::PacketBuffer::Outcome::complete || found.packet.kind != 1) {
        return false;
    }
    const auto id = pp::find_field(BufferView(data, found.packet.size), pp::field::message_id);
    return id.present() && pp::read_integer(id, pp::message_id_width) == pp::message::connection_setup_request;
}

SharedBytes build_message(std::uint32_t id, std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> fields) {
    auto out = std::make_shared<Bytes>();
    out->reserve(48);
    pp::PacketBufferWriter writer(*out);
    writer.append_integer_field(pp::field::message_id, id);
    for (const auto& [field_id, value] : fields) {
        writer.append_integer_field(field_id, value);
    }
    out->resize(writer.length());
    return out;
}

SharedBytes build_data(std::uint64_t number, const std::uint8_t* payload, std::size_t size) {
    auto out = std::make_shared<Bytes>();
    out->reserve(size + 32);
    pp::PacketBufferWriter writer(*out);
    writer.append_integer_field(pp::field::message_id, pp::message::data);
    writer.append_integer_field(pp::field::packet_number, number);
    writer.append_bytes_field(pp::field::payload, payload, size);
    writer.append_integer_field(pp::field::confirmation_required, 1);
    out->resize(writer.length());
    return out;
}

// Report packet: 02, a spare byte, code (big-endian 16 bits), length (big-endian 32 bits), then a Protocol
// Buffers body whose field 1 is the text.
SharedBytes build_error_report(const std::string& text) {
    Bytes body;
    body.push_back(0x0A);
    for (std::uint64_t n = text.size();;) {
        const auto low = static_cast<std::uint8_t>(n & 0x7F);
        n >>= 7;
        body.push_back(n != 0 ? static_cast<std::uint8_t>(low | 0x80) : low);
        if (n == 0) {
            break;
        }
    }
    body.insert(body.end(), text.begin(), text.end());
    const auto size = static_cast<std::uint32_t>(body.size());
    auto out = std::make_shared<Bytes>(8 + body.size());
    auto& bytes = *out;
    bytes[0] = 0x02;
    bytes[2] = static_cast<std::uint8_t>(pp::error_report_code >> 8);
    bytes[3] = static_cast<std::uint8_t>(pp::error_report_code);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    std::memcpy(bytes.data() + 8, body.data(), body.size());
    return out;
}

bool faultable(std::uint32_t message_id) {
    return message_id == pp::message::data || message_id == pp::message::confirmation;
}

bool no_faults(const LinkFaults& f) {
    return f.loss <= 0 && f.duplication <= 0 && f.reordering <= 0 && f.delay.count() <= 0;
}

// Runs fn on the context's thread and waits for it; inline when already there or when the context is not
// being run by anyone (then nothing else touches the objects).
template <typename Fn> auto run_on(asio::io_context& context, bool own_thread, Fn fn) -> decltype(fn()) {
    if (!own_thread || context.get_executor().running_in_this_thread() || context.stopped()) {
        return fn();
    }
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(context, [&task] { task(); });
    return result.get();
}

} // namespace

// Loss, duplication, reordering and delay on one direction of one bridge socket. Packets that are not
// disturbed keep their order behind delayed ones.
class FaultStage {
public:
    using Sink = std::function<void(const SharedBytes&)>;

    FaultStage(asio::io_context& context, Sink sink)
        : hold_timer_(context), delay_timer_(context), sink_(std::move(sink)) {}

    void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
    bool idle() const { return !held_ && delayed_.empty(); }

    // Returns the number of packets dropped.
    std::uint64_t pass(const SharedBytes& packet, bool may_disturb, const LinkFaults& faults, std::mt19937_64& rng) {
        if (!may_disturb) {
            deliver(packet, std::chrono::milliseconds(0));
            return 0;
        }
        std::uniform_real_distribution<double> roll(0.0, 1.0);
        if (faults.loss > 0 && roll(rng) < faults.loss) {
            return 1;
        }
        const int copies = faults.duplication > 0 && roll(rng) < faults.duplication ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            if (!held_ && faults.reordering > 0 && roll(rng) < faults.reordering) {
                held_ = packet;
                held_delay_ = faults.delay;
                arm_hold();
                continue;
            }
            deliver(packet, faults.delay);
            if (held_) {
                auto held = std::move(held_);
                held_.reset();
                hold_timer_.cancel();
                deliver(held, held_delay_);
            }
        }
        return 0;
    }

    void cancel() {
        held_.reset();
        delayed_.clear();
        hold_timer_.cancel();
        delay_timer_.cancel();
    }

private:
    void deliver(const SharedBytes& packet, std::chrono::milliseconds delay) {
        if (delay.count() <= 0 && delayed_.empty()) {
            sink_(packet);
            return;
        }
        auto due = Clock::now() + delay;
        if (!delayed_.empty() && due < delayed_.back().first) {
            due = delayed_.back().first;
        }
        delayed_.emplace_back(due, packet);
        if (delayed_.size() == 1) {
            arm_delay();
        }
    }

    void arm_hold() {
        hold_timer_.expires_after(reorder_hold);
        hold_timer_.async_wait([this, owner = owner_](const boost::system::error_code& error) {
            const auto keep = owner.lock();
            if (error || !keep || !held_) {
                return;
            }
            auto held = std::move(held_);
            held_.reset();
            deliver(held, held_delay_);
        });
    }

    void arm_delay() {
        delay_timer_.expires_at(delayed_.front().first);
        delay_timer_.async_wait([this, owner = owner_](const boost::system::error_code& error) {
            const auto keep = owner.lock();
            if (error || !keep) {
                return;
            }
            const auto now = Clock::now();
            while (!delayed_.empty() && delayed_.front().first <= now) {
                auto packet = std::move(delayed_.front().second);
                delayed_.pop_front();
                sink_(packet);
            }
            if (!delayed_.empty()) {
                arm_delay();
            }
        });
    }

    asio::steady_timer hold_timer_;
    asio::steady_timer delay_timer_;
    Sink sink_;
    std::weak_ptr<void> owner_;
    SharedBytes held_;
    std::chrono::milliseconds held_delay_{0};
    std::deque<std::pair<Clock::time_point, SharedBytes>> delayed_;
};

class Link;
class Session;

struct TestBridgeState {
    asio::io_context& context;
    std::shared_ptr<asio::io_context> owned_context; // null when the caller runs the context
    TestBridgeTimings timings;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::unordered_map<SessionId, std::shared_ptr<Session>, SessionIdHash> sessions;
    std::vector<std::shared_ptr<TestBridgeImpl>> bridges;
    std::optional<asio::steady_timer> tick;
    bool stopped = false;
    // Set by the first caller of stop(): a second call must not post to a context whose run() may be returning.
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> thread_done{false};
    // While packets of one read are handled, what the links queue goes out together at its end.
    int send_batch_depth = 0;
    std::vector<std::shared_ptr<Link>> batched_links;
    std::vector<std::shared_ptr<Session>> batched_sessions;

    TestBridgeState(asio::io_context& c, std::shared_ptr<asio::io_context> owned, const TestBridgeTimings& t)
        : context(c), owned_context(std::move(owned)), timings(t) {}

    void start_tick(const std::shared_ptr<TestBridgeState>& self);
    void on_tick();
};

// One relayed connection: the destination socket and both directions' numbering.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(TestBridgeState& state, const SessionId& id, bool udp, asio::ip::address address, std::uint16_t port)
        : state_(state), id_(id), udp_(udp), destination_(address, port) {
        info_.session_id = id;
        info_.udp = udp;
    }

    void start();
    void attach(const std::shared_ptr<Link>& link);
    void on_data(const std::shared_ptr<Link>& link, std::uint64_t number, BufferView payload, bool confirm);
    void on_confirmation(std::uint64_t number);
    void on_retransmission_request(std::uint64_t first, std::uint64_t last);
    void on_client_fin();
    void on_client_rst();
    void tick(Clock::time_point now);
    // Writes to the destination what a send batch collected.
    void flush() {
        batched_ = false;
        pump_destination();
    }
    void finish();
    bool expired(Clock::time_point now) const;
    SessionInfo info() const;
    const SessionId& id() const { return id_; }

private:
    std::vector<std::shared_ptr<Link>> live_links();
    void send_to_links(const SharedBytes& packet, bool may_disturb);
    void confirm(const std::shared_ptr<Link>& link, std::uint64_t number);
    void deliver_upstream(const std::uint8_t* data, std::size_t size);
    bool nothing_to_write() const { return udp_ ? write_queue_.empty() : stream_filling_.empty(); }
    void pump_destination();
    void maybe_shutdown_destination();
    void read_destination();
    void on_destination_bytes(const std::uint8_t* data, std::size_t size);
    void on_destination_end(const boost::system::error_code& error);
    void request_gap(const std::shared_ptr<Link>& link, std::uint64_t first, std::uint64_t last);

    TestBridgeState& state_;
    SessionId id_;
    bool udp_;
    tcp::endpoint destination_;
    std::vector<std::weak_ptr<Link>> links_;
    Clock::time_point no_links_since_ = Clock::now();

    std::optional<tcp::socket> dtcp_;
    std::optional<udp::socket> dudp_;
    bool connected_ = false;
    bool reading_ = false;
    bool read_paused_ = false;
    Bytes rx_;

    // Upstream: client to destination.
    std::uint64_t next_up_ = 1;
    std::map<std::uint64_t, Bytes> pending_up_;
    std::set<std::uint64_t> missing_up_;
    // Datagrams for a UDP destination; a TCP destination's bytes collect in one buffer while the previous
    // ones are written, so that a burst of small packets becomes one write.
    std::deque<Bytes> write_queue_;
    Bytes stream_filling_;
    Bytes stream_writing_;
    bool batched_ = false; // listed in the state's batched_sessions
    std::size_t write_queue_bytes_ = 0;
    bool writing_ = false;
    bool destination_shut_ = false;
    Clock::time_point last_up_data_{};
    Clock::time_point last_probe_{};
    std::uint64_t gap_first_ = 0;
    std::uint64_t gap_last_ = 0;
    Clock::time_point gap_time_{};
    std::vector<std::pair<std::weak_ptr<Link>, std::uint64_t>> withheld_;

    // Downstream: destination to client.
    struct Unconfirmed {
        SharedBytes bytes;
        Clock::time_point last_sent;
    };
    std::map<std::uint64_t, Unconfirmed> unconfirmed_down_;

    SessionInfo info_;
};

// One bridge socket of a client: an accepted TCP connection or one UDP client endpoint.
class Link : public std::enable_shared_from_this<Link> {
public:
    enum class State { awaiting_setup, accepted, rejected, closed };

    Link(std::shared_ptr<TestBridgeImpl> bridge, asio::io_context& context);
    bool awaiting_setup() const { return state_ == State::awaiting_setup; }
    void init() {
        inbound_.set_owner(weak_from_this());
        outbound_.set_owner(weak_from_this());
    }

    void start_tcp(tcp::socket socket);
    void set_udp(udp::endpoint peer, std::shared_ptr<udp::socket> socket) {
        peer_ = std::move(peer);
        udp_send_ = std::move(socket);
        last_udp_receive_ = Clock::now();
    }
    void on_datagram(const std::uint8_t* data, std::size_t size, const std::shared_ptr<udp::socket>& from);

    // Sends one packet to the client, through the outbound faults when may_disturb.
    void send(const SharedBytes& packet, bool may_disturb);
    void close();
    // Writes what is queued; called at the end of a send batch.
    void flush() {
        batched_ = false;
        pump();
    }

    bool udp() const { return udp_send_ != nullptr; }
    State state() const { return state_; }
    Clock::time_point last_udp_receive() const { return last_udp_receive_; }
    TestBridgeImpl& bridge() { return *bridge_; }

private:
    void read_tcp();
    void on_packet(BufferView packet);
    void handle(BufferView packet);
    void handle_setup(BufferView packet);
    void reject(std::uint32_t status);
    void enqueue(const SharedBytes& packet);
    void pump();
    void pump_udp();

    std::shared_ptr<TestBridgeImpl> bridge_;
    State state_ = State::awaiting_setup;
    std::optional<tcp::socket> tcp_;
    Bytes rx_;
    std::size_t held_ = 0;
    udp::endpoint peer_;
    std::shared_ptr<udp::socket> udp_send_;
    Clock::time_point last_udp_receive_{};
    std::shared_ptr<Session> session_;
    FaultStage inbound_;
    FaultStage outbound_;
    std::deque<SharedBytes> out_queue_;
    // The packets of the write in progress (TCP), kept alive until it completes.
    std::vector<SharedBytes> in_flight_;
    bool writing_ = false;
    bool batched_ = false; // listed in the state's batched_links
};

// Holds back the links' sends while the packets of one read are handled, then writes each link's queue at once:
// many confirmations leave in one system call instead of one each.
class SendBatch {
public:
    explicit SendBatch(TestBridgeState& state) : state_(state) { ++state_.send_batch_depth; }
    ~SendBatch() {
        if (--state_.send_batch_depth != 0) {
            return;
        }
        while (!state_.batched_sessions.empty() || !state_.batched_links.empty()) {
            std::vector<std::shared_ptr<Session>> sessions;
            sessions.swap(state_.batched_sessions);
            for (const auto& session : sessions) {
                session->flush();
            }
            std::vector<std::shared_ptr<Link>> links;
            links.swap(state_.batched_links);
            for (const auto& link : links) {
                link->flush();
            }
        }
    }
    SendBatch(const SendBatch&) = delete;
    SendBatch& operator=(const SendBatch&) = delete;

private:
    TestBridgeState& state_;
};

class TestBridgeImpl : public std::enable_shared_from_this<TestBridgeImpl> {
public:
    TestBridgeImpl(std::shared_ptr<TestBridgeState> state, const TestBridgeOptions& options)
        : state_(std::move(state)), context_(state_->context), address_(options.address), knobs_(options.knobs),
          rng_(options.seed) {}

    void listen(std::uint16_t tcp_port, std::uint16_t udp_port);
    void die();
    std::uint16_t change_udp_port();
    void send_to_attached(const SharedBytes& packet, bool udp_only);

    TestBridgeKnobs knobs() const {
        std::lock_guard lock(mutex_);
        return knobs_;
    }
    void set_knobs(const TestBridgeKnobs& knobs) {
        std::lock_guard lock(mutex_);
        knobs_ = knobs;
    }
    template <typename Fn> void count(Fn fn) {
        std::lock_guard lock(mutex_);
        fn(counters_);
    }
    TestBridgeCounters counters() const {
        std::lock_guard lock(mutex_);
        return counters_;
    }
    void record_setup(SetupRecord record) {
        std::lock_guard lock(mutex_);
        setups_.push_back(std::move(record));
    }
    std::vector<SetupRecord> setups() const {
        std::lock_guard lock(mutex_);
        return setups_;
    }
    std::size_t open_sockets() const {
        std::lock_guard lock(mutex_);
        return open_sockets_;
    }
    void link_opened() {
        std::lock_guard lock(mutex_);
        ++open_sockets_;
    }
    void link_closed() {
        std::lock_guard lock(mutex_);
        --open_sockets_;
    }
    // Counts one data packet; true when the bridge must die now.
    bool data_arrived() {
        std::lock_guard lock(mutex_);
        ++counters_.data_received;
        return knobs_.die_after_data_packets != 0 && counters_.data_received >= knobs_.die_after_data_packets;
    }

    std::mt19937_64& rng() { return rng_; }
    TestBridgeState& state() { return *state_; }
    asio::io_context& context() { return context_; }
    bool dead() const { return dead_; }
    void forget_udp_idle(Clock::time_point now);

    std::shared_ptr<TestBridgeState> state_;
    asio::io_context& context_;
    asio::ip::address address_;
    std::uint16_t tcp_port_ = 0;
    std::uint16_t udp_port_ = 0;
    std::optional<tcp::acceptor> acceptor_;
    std::vector<std::shared_ptr<udp::socket>> udp_sockets_;
    std::vector<std::weak_ptr<Link>> tcp_links_;
    std::unordered_map<udp::endpoint, std::shared_ptr<Link>, UdpEndpointHash> udp_links_;

private:
    void accept();
    void receive(const std::shared_ptr<udp::socket>& socket, const std::shared_ptr<Bytes>& buffer);
    void drain(const std::shared_ptr<udp::socket>& socket, Bytes& buffer);

    mutable std::mutex mutex_;
    TestBridgeKnobs knobs_;
    TestBridgeCounters counters_;
    std::vector<SetupRecord> setups_;
    std::size_t open_sockets_ = 0;
    std::mt19937_64 rng_;
    bool dead_ = false;
};

// ---------------------------------------------------------------------------------------------------------
// Link

Link::Link(std::shared_ptr<TestBridgeImpl> bridge, asio::io_context& context)
    : bridge_(std::move(bridge)),
      inbound_(context, [this](const SharedBytes& p) { handle(BufferView(p->data(), p->size())); }),
      outbound_(context, [this](const SharedBytes& p) { enqueue(p); }) {}

void Link::start_tcp(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    tcp_.emplace(std::move(socket));
    rx_.resize(tcp_receive_room);
    read_tcp();
}

void Link::read_tcp() {
    if (state_ == State::closed || !tcp_) {
        return;
    }
    if (held_ == rx_.size()) {
        if (rx_.size() > pp::max_packet_size + 16) {
            bridge_->count([](auto& c) { ++c.malformed_packets; });
            close();
            return;
        }
        rx_.resize(rx_.size() * 2);
    }
    tcp_->async_read_some(asio::buffer(rx_.data() + held_, rx_.size() - held_),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                              if (self->state_ == State::closed) {
                                  return;
                              }
                              if (error) {
                                  self->close();
                                  return;
                              }
                              self->bridge_->count([n](auto& c) { c.bytes_received += n; });
                              self->held_ += n;
                              std::size_t start = 0;
                              SendBatch batch(self->bridge_->state());
                              while (self->state_ != State::closed) {
                                  const auto found = pp::PacketBuffer::find_complete_packet(
                                      BufferView(self->rx_.data() + start, self->held_ - start));
                                  if (found.outcome == pp::PacketBuffer::Outcome::incomplete) {
                                      break;
                                  }
                                  if (found.outcome == pp::PacketBuffer::Outcome::corrupted) {
                                      self->bridge_->count([](auto& c) { ++c.malformed_packets; });
                                      self->close();
                                      return;
                                  }
                                  self->on_packet(BufferView(self->rx_.data() + start, found.packet.size));
                                  start += found.packet.size;
                              }
                              if (self->state_ == State::closed) {
                                  return;
                              }
                              if (start != 0) {
                                  std::memmove(self->rx_.data(), self->rx_.data() + start, self->held_ - start);
                                  self->held_ -= start;
                              }
                              self->read_tcp();
                          });
}

void Link::on_datagram(const std::uint8_t* data, std::size_t size, const std::shared_ptr<udp::socket>& from) {
    last_udp_receive_ = Clock::now();
    udp_send_ = from;
    bridge_->count([size](auto& c) { c.bytes_received += size; });
    const auto found = pp::PacketBuffer::find_complete_packet(BufferView(data, size));
    if (found.outcome != pp::PacketBuffer::Outcome::complete) {
        bridge_->count([](auto& c) { ++c.malformed_packets; });
        return;
    }
    on_packet(BufferView(data, found.packet.size));
}

void Link::on_packet(BufferView packet) {
    bridge_->count([](auto& c) { ++c.packets_received; });
    const auto id = pp::read_integer(pp::find_field(packet, pp::field::message_id), pp::message_id_width);
    if (id == pp::message::data && bridge_->data_arrived()) {
        bridge_->die();
        return;
    }
    const auto knobs = bridge_->knobs();
    const bool disturb = faultable(static_cast<std::uint32_t>(id)) && state_ == State::accepted;
    if ((!disturb || no_faults(knobs.inbound)) && inbound_.idle()) {
        handle(packet);
        return;
    }
    const auto copy = std::make_shared<const Bytes>(packet.data(), packet.data() + packet.size());
    const auto dropped = inbound_.pass(copy, disturb, knobs.inbound, bridge_->rng());
    if (dropped != 0) {
        bridge_->count([dropped](auto& c) { c.dropped_by_faults += dropped; });
    }
}

void Link::handle(BufferView packet) {
    if (state_ == State::closed || state_ == State::rejected) {
        return;
    }
    if (packet.data()[0] != 1) {
        bridge_->count([](auto& c) { ++c.malformed_packets; });
        return;
    }
    pp::MessageFields fields;
    if (fields.parse(packet) != libtarnova::ok) {
        bridge_->count([](auto& c) { ++c.malformed_packets; });
        return;
    }
    const auto id = fields.message_id();
    if (!id) {
        bridge_->count([](auto& c) { ++c.malformed_packets; });
        return;
    }
    if (*id == pp::message::routing_packet) {
        bridge_->count([](auto& c) { ++c.routing_packets_received; });
        return;
    }
    if (state_ == State::awaiting_setup) {
        if (*id == pp::message::connection_setup_request) {
            handle_setup(packet);
        } else {
            bridge_->count([](auto& c) { ++c.malformed_packets; });
        }
        return;
    }
    const auto self = shared_from_this();
    switch (*id) {
    case pp::message::connection_setup_request:
        bridge_->count([](auto& c) { ++c.setup_requests; });
        break;
    case pp::message::keep_alive_request:
        bridge_->count([](auto& c) {
            ++c.keep_alive_requests_received;
            ++c.keep_alive_responses_sent;
        });
        send(build_message(pp::message::keep_alive_response, {}), false);
        break;
    case pp::message::keep_alive_response:
        bridge_->count([](auto& c) { ++c.keep_alive_responses_received; });
        break;
    case pp::message::data:
        session_->on_data(self, fields.integer(pp::field::packet_number, pp::packet_number_width),
                          fields.get(pp::field::payload), fields.flag(pp::field::confirmation_required));
        break;
    case pp::message::confirmation:
        bridge_->count([](auto& c) { ++c.confirmations_received; });
        if (fields.has(pp::field::confirmed_packet_number)) {
            session_->on_confirmation(fields.integer(pp::field::confirmed_packet_number, pp::packet_number_width));
        } else {
            bridge_->count([](auto& c) { ++c.malformed_packets; });
        }
        break;
    case pp::message::retransmission_request:
        bridge_->count([](auto& c) { ++c.retransmission_requests_received; });
        if (fields.has(pp::field::first_expected_packet_number) && fields.has(pp::field::last_expected_packet_number)) {
            session_->on_retransmission_request(
                fields.integer(pp::field::first_expected_packet_number, pp::packet_number_width),
                fields.integer(pp::field::last_expected_packet_number, pp::packet_number_width));
        } else {
            bridge_->count([](auto& c) { ++c.malformed_packets; });
        }
        break;
    case pp::message::tcp_fin:
        bridge_->count([](auto& c) { ++c.tcp_fin_received; });
        session_->on_client_fin();
        break;
    case pp::message::tcp_rst:
        bridge_->count([](auto& c) { ++c.tcp_rst_received; });
        session_->on_client_rst();
        break;
    case pp::message::process_information:
        bridge_->count([](auto& c) { ++c.process_information_received; });
        break;
    default:
        break;
    }
}

void Link::handle_setup(BufferView packet) {
    bridge_->count([](auto& c) { ++c.setup_requests; });
    SetupRecord record;
    record.over_udp = udp();
    pp::SetupRequestView request;
    if (pp::read_connection_setup_request(packet, request) != libtarnova::ok) {
        record.error = "unreadable set-up request";
        bridge_->record_setup(std::move(record));
        bridge_->count([](auto& c) { ++c.malformed_packets; });
        reject(11);
        return;
    }
    std::memcpy(record.session_id.data(), request.session_gid.data(), 16);
    record.connection_flags = request.connection_flags;
    record.final_server_alias.assign(reinterpret_cast<const char*>(request.final_server_alias.data()),
                                     request.final_server_alias.size());
    record.ip_version = request.ip_version;
    record.destination_ipv4 = request.destination_ipv4;
    if (request.destination_ipv6.present() && request.destination_ipv6.size() == 16) {
        std::memcpy(record.destination_ipv6.data(), request.destination_ipv6.data(), 16);
    }
    record.destination_port = request.destination_port;
    if (request.dual_bridge_route.present()) {
        record.dual_bridge_route.assign(request.dual_bridge_route.data(),
                                        request.dual_bridge_route.data() + request.dual_bridge_route.size());
    }

    libtarnova::Buffer plain;
    bool credentials_ok = false;
    try {
        if (pp::decrypt_credentials(request.encrypted_credentials, record.final_server_alias, request.credentials_size,
                                    plain) == libtarnova::ok) {
            pp::CredentialsView credentials;
            if (pp::read_credentials(plain.view(), credentials) == libtarnova::ok) {
                const auto text = [](BufferView v) {
                    return v.present() ? std::string(reinterpret_cast<const char*>(v.data()), v.size()) : std::string();
                };
                record.user_email = text(credentials.user_email);
                record.hardware_id = text(credentials.hardware_id);
                record.user_asn = text(credentials.user_asn);
                record.credentials_constant = credentials.credentials_constant;
                credentials_ok = credentials.credentials_constant == pp::setup_constants::credentials_constant;
            }
        }
    } catch (const std::exception&) {
        credentials_ok = false;
    }
    // The decrypted inner message is a secret: wipe it before its memory goes back.
    if (plain.size() != 0) {
        std::memset(plain.data(), 0, plain.size());
    }
    if (!credentials_ok) {
        record.error = "credentials cannot be decrypted or checked";
        bridge_->record_setup(std::move(record));
        reject(10);
        return;
    }

    asio::ip::address destination;
    if (request.ip_version == 6) {
        destination = asio::ip::address_v6(record.destination_ipv6);
    } else {
        destination = asio::ip::address_v4(record.destination_ipv4);
    }
    // The test bridge relays to this machine only, whoever asks.
    if (!is_loopback(destination) && !bridge_->state().timings.namespace_addresses) {
        record.error = "destination outside loopback";
        bridge_->record_setup(std::move(record));
        reject(4);
        return;
    }
    const auto status = bridge_->knobs().setup_status;
    const auto session_id = record.session_id;
    const bool udp_connection = (record.connection_flags & pp::connection_flag_udp) != 0;
    bridge_->record_setup(std::move(record));
    if (status != 2) {
        reject(status);
        return;
    }
    auto& sessions = bridge_->state().sessions;
    auto found = sessions.find(session_id);
    if (found == sessions.end()) {
        auto session = std::make_shared<Session>(bridge_->state(), session_id, udp_connection, destination,
                                                 request.destination_port);
        found = sessions.emplace(session_id, session).first;
        session->start();
    }
    session_ = found->second;
    state_ = State::accepted;
    bridge_->count([](auto& c) { ++c.setups_accepted; });
    send(build_message(pp::message::connection_setup_response, {{pp::field::setup_status, 2}}), false);
    session_->attach(shared_from_this());
}

void Link::reject(std::uint32_t status) {
    state_ = State::rejected;
    bridge_->count([](auto& c) { ++c.setups_rejected; });
    if (status == 0) {
        send(build_message(pp::message::connection_setup_response, {}), false);
    } else {
        send(build_message(pp::message::connection_setup_response, {{pp::field::setup_status, status}}), false);
    }
}

void Link::send(const SharedBytes& packet, bool may_disturb) {
    if (state_ == State::closed) {
        return;
    }
    const auto knobs = bridge_->knobs();
    if (knobs.silent) {
        return;
    }
    if ((!may_disturb || no_faults(knobs.outbound)) && outbound_.idle()) {
        enqueue(packet);
        return;
    }
    const auto dropped = outbound_.pass(packet, may_disturb, knobs.outbound, bridge_->rng());
    if (dropped != 0) {
        bridge_->count([dropped](auto& c) { c.dropped_by_faults += dropped; });
    }
}

void Link::enqueue(const SharedBytes& packet) {
    if (state_ == State::closed) {
        return;
    }
    out_queue_.push_back(packet);
    auto& state = bridge_->state();
    if (state.send_batch_depth > 0) {
        if (!batched_) {
            batched_ = true;
            state.batched_links.push_back(shared_from_this());
        }
        return;
    }
    pump();
}

void Link::pump() {
    if (writing_ || out_queue_.empty() || state_ == State::closed) {
        return;
    }
    if (!tcp_) {
        pump_udp();
        return;
    }
    // Everything queued goes in one write.
    writing_ = true;
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(std::min(out_queue_.size(), send_batch));
    while (!out_queue_.empty() && in_flight_.size() < send_batch) {
        in_flight_.push_back(std::move(out_queue_.front()));
        out_queue_.pop_front();
        buffers.push_back(asio::buffer(*in_flight_.back()));
    }
    asio::async_write(*tcp_, buffers,
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                          self->writing_ = false;
                          self->in_flight_.clear();
                          if (self->state_ == State::closed) {
                              return;
                          }
                          if (error) {
                              self->close();
                              return;
                          }
                          self->bridge_->count([n](auto& c) { c.bytes_sent += n; });
                          self->pump();
                      });
}

// Sends the queued datagrams with as few system calls as the kernel allows; waits for room when the socket's
// send buffer is full.
void Link::pump_udp() {
    if (!udp_send_ || !udp_send_->is_open()) {
        return;
    }
    std::array<mmsghdr, send_batch> messages{};
    std::array<iovec, send_batch> vectors{};
    while (!out_queue_.empty()) {
        const std::size_t count = std::min(out_queue_.size(), send_batch);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& packet = *out_queue_[i];
            vectors[i].iov_base = const_cast<std::uint8_t*>(packet.data());
            vectors[i].iov_len = packet.size();
            messages[i].msg_hdr = msghdr{};
            messages[i].msg_hdr.msg_name = peer_.data();
            messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(peer_.size());
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(udp_send_->native_handle(), messages.data(), static_cast<unsigned>(count),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writing_ = true;
                udp_send_->async_wait(udp::socket::wait_write,
                                      [self = shared_from_this()](const boost::system::error_code& error) {
                                          self->writing_ = false;
                                          if (!error && self->state_ != State::closed) {
                                              self->pump();
                                          }
                                      });
                return;
            }
            // A datagram the kernel refuses is lost, like on the wire; the rest wait for the next send.
            out_queue_.pop_front();
            return;
        }
        std::uint64_t bytes = 0;
        for (int i = 0; i < sent; ++i) {
            bytes += out_queue_.front()->size();
            out_queue_.pop_front();
        }
        bridge_->count([bytes](auto& c) { c.bytes_sent += bytes; });
    }
}

void Link::close() {
    if (state_ == State::closed) {
        return;
    }
    state_ = State::closed;
    inbound_.cancel();
    outbound_.cancel();
    out_queue_.clear();
    // Counted before the socket closes, so that a client that sees the close also sees the count.
    bridge_->link_closed();
    if (tcp_) {
        boost::system::error_code ignored;
        tcp_->close(ignored);
    }
    session_.reset();
}

// ---------------------------------------------------------------------------------------------------------
// Session

void Session::start() {
    const auto self = shared_from_this();
    if (udp_) {
        dudp_.emplace(state_.context);
        boost::system::error_code error;
        const udp::endpoint target(destination_.address(), destination_.port());
        dudp_->open(target.protocol(), error);
        if (!error) {
            dudp_->connect(target, error);
        }
        if (error) {
            on_destination_end(error);
            return;
        }
        connected_ = true;
        info_.destination_connected = true;
        rx_.resize(65536);
        read_destination();
        return;
    }
    dtcp_.emplace(state_.context);
    dtcp_->async_connect(destination_, [self](const boost::system::error_code& error) {
        if (self->info_.finished) {
            return;
        }
        if (error) {
            self->on_destination_end(error);
            return;
        }
        boost::system::error_code ignored;
        self->dtcp_->set_option(tcp::no_delay(true), ignored);
        self->connected_ = true;
        self->info_.destination_connected = true;
        self->rx_.resize(std::max<std::size_t>(self->state_.timings.downstream_chunk, 1));
        self->read_destination();
        self->pump_destination();
    });
}

std::vector<std::shared_ptr<Link>> Session::live_links() {
    std::vector<std::shared_ptr<Link>> out;
    out.reserve(links_.size());
    for (auto it = links_.begin(); it != links_.end();) {
        auto link = it->lock();
        if (!link || link->state() != Link::State::accepted) {
            it = links_.erase(it);
            continue;
        }
        out.push_back(std::move(link));
        ++it;
    }
    if (out.empty() && info_.attached_sockets != 0) {
        no_links_since_ = Clock::now();
    }
    info_.attached_sockets = out.size();
    return out;
}

void Session::attach(const std::shared_ptr<Link>& link) {
    links_.push_back(link);
    live_links();
    // A socket that joins late (a spare) learns what the others were told.
    if (info_.destination_fin) {
        link->bridge().count([](auto& c) { ++c.tcp_fin_sent; });
        link->send(build_message(pp::message::tcp_fin, {}), false);
    }
    if (info_.reset) {
        link->bridge().count([](auto& c) { ++c.tcp_rst_sent; });
        link->send(build_message(pp::message::tcp_rst, {}), false);
    }
}

void Session::send_to_links(const SharedBytes& packet, bool may_disturb) {
    for (const auto& link : live_links()) {
        link->send(packet, may_disturb);
    }
}

void Session::confirm(const std::shared_ptr<Link>& link, std::uint64_t number) {
    if (link->bridge().knobs().withhold_confirmations || write_queue_bytes_ > destination_queue_limit) {
        withheld_.emplace_back(link, number);
        return;
    }
    link->bridge().count([](auto& c) { ++c.confirmations_sent; });
    link->send(build_message(pp::message::confirmation, {{pp::field::confirmed_packet_number, number}}), true);
}

void Session::on_data(const std::shared_ptr<Link>& link, std::uint64_t number, BufferView payload,
                      bool confirm_required) {
    const auto now = Clock::now();
    if (number != 0 && !payload.empty() && !info_.finished && !info_.reset) {
        last_up_data_ = now;
        bool duplicate = false;
        if (!udp_) {
            if (number == next_up_) {
                deliver_upstream(payload.data(), payload.size());
                ++next_up_;
                while (!pending_up_.empty() && pending_up_.begin()->first == next_up_) {
                    deliver_upstream(pending_up_.begin()->second.data(), pending_up_.begin()->second.size());
                    pending_up_.erase(pending_up_.begin());
                    ++next_up_;
                }
                maybe_shutdown_destination();
            } else if (number > next_up_ && number - next_up_ <= missing_window) {
                if (!pending_up_.emplace(number, Bytes(payload.data(), payload.data() + payload.size())).second) {
                    duplicate = true;
                }
                request_gap(link, next_up_, pending_up_.begin()->first - 1);
            } else if (number > next_up_) {
                // Far beyond anything in flight: not kept, not confirmed.
                link->bridge().count([](auto& c) { ++c.malformed_packets; });
                return;
            } else {
                duplicate = true;
            }
        } else {
            if (number == next_up_) {
                ++next_up_;
                deliver_upstream(payload.data(), payload.size());
            } else if (number > next_up_) {
                const auto from = std::max(next_up_, number > missing_window ? number - missing_window : 1);
                for (auto n = from; n < number; ++n) {
                    missing_up_.insert(n);
                }
                while (missing_up_.size() > missing_window) {
                    missing_up_.erase(missing_up_.begin());
                }
                const auto first_missing = next_up_;
                next_up_ = number + 1;
                deliver_upstream(payload.data(), payload.size());
                request_gap(link, std::max(first_missing, from), number - 1);
            } else if (missing_up_.erase(number) != 0) {
                deliver_upstream(payload.data(), payload.size());
            } else {
                duplicate = true;
            }
        }
        if (duplicate) {
            link->bridge().count([](auto& c) { ++c.data_duplicates; });
        }
        info_.next_upstream = next_up_;
    }
    if (confirm_required) {
        confirm(link, number);
    }
}

void Session::request_gap(const std::shared_ptr<Link>& link, std::uint64_t first, std::uint64_t last) {
    if (first == 0 || last < first) {
        return;
    }
    const auto now = Clock::now();
    if (first == gap_first_ && last == gap_last_ && now - gap_time_ < state_.timings.retransmit_after) {
        return;
    }
    gap_first_ = first;
    gap_last_ = last;
    gap_time_ = now;
    link->bridge().count([](auto& c) { ++c.retransmission_requests_sent; });
    link->send(build_message(pp::message::retransmission_request, {{pp::field::first_expected_packet_number, first},
                                                                   {pp::field::last_expected_packet_number, last}}),
               false);
}

void Session::deliver_upstream(const std::uint8_t* data, std::size_t size) {
    if (udp_) {
        write_queue_.emplace_back(data, data + size);
    } else {
        if (size >= direct_write_size && connected_ && !writing_ && stream_filling_.empty() && !info_.finished) {
            // Nothing is waiting: what the kernel takes at once needs no copy; a failure shows in the write below.
            const auto sent = ::send(dtcp_->native_handle(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                const auto n = static_cast<std::size_t>(sent);
                info_.upstream_bytes += n;
                data += n;
                size -= n;
            }
            if (size == 0) {
                return;
            }
        }
        stream_filling_.insert(stream_filling_.end(), data, data + size);
    }
    write_queue_bytes_ += size;
    if (state_.send_batch_depth > 0) {
        // Small payloads of one read leave in one write at the end of the batch.
        if (!batched_) {
            batched_ = true;
            state_.batched_sessions.push_back(shared_from_this());
        }
        return;
    }
    pump_destination();
}

void Session::pump_destination() {
    if (writing_ || nothing_to_write() || !connected_ || info_.finished) {
        return;
    }
    writing_ = true;
    auto done = [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
        self->writing_ = false;
        if (self->info_.finished) {
            return;
        }
        if (error) {
            self->on_destination_end(error);
            return;
        }
        std::size_t size = 0;
        if (self->udp_) {
            size = self->write_queue_.front().size();
            self->write_queue_.pop_front();
        } else {
            size = self->stream_writing_.size();
            self->stream_writing_.clear();
        }
        self->write_queue_bytes_ -= size;
        self->info_.upstream_bytes += size;
        self->pump_destination();
        self->maybe_shutdown_destination();
    };
    if (dtcp_) {
        stream_writing_.swap(stream_filling_);
        asio::async_write(*dtcp_, asio::buffer(stream_writing_), std::move(done));
    } else {
        dudp_->async_send(asio::buffer(write_queue_.front()), std::move(done));
    }
}

void Session::maybe_shutdown_destination() {
    if (!info_.client_fin || destination_shut_ || !dtcp_ || !connected_ || writing_ || !nothing_to_write() ||
        !pending_up_.empty()) {
        return;
    }
    destination_shut_ = true;
    boost::system::error_code ignored;
    dtcp_->shutdown(tcp::socket::shutdown_send, ignored);
    if (info_.destination_fin) {
        finish();
    }
}

void Session::read_destination() {
    if (reading_ || info_.finished || !connected_) {
        return;
    }
    if (unconfirmed_down_.size() >= state_.timings.downstream_window) {
        read_paused_ = true;
        return;
    }
    read_paused_ = false;
    reading_ = true;
    auto done = [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
        self->reading_ = false;
        if (self->info_.finished) {
            return;
        }
        if (error) {
            self->on_destination_end(error);
            return;
        }
        self->on_destination_bytes(self->rx_.data(), n);
        self->read_destination();
    };
    if (dtcp_) {
        dtcp_->async_read_some(asio::buffer(rx_), std::move(done));
    } else {
        dudp_->async_receive(asio::buffer(rx_), std::move(done));
    }
}

void Session::on_destination_bytes(const std::uint8_t* data, std::size_t size) {
    if (size == 0 && !udp_) {
        return;
    }
    const auto number = ++info_.last_downstream;
    info_.downstream_bytes += size;
    auto packet = build_data(number, data, size);
    unconfirmed_down_[number] = Unconfirmed{packet, Clock::now()};
    info_.unconfirmed_downstream = unconfirmed_down_.size();
    for (const auto& link : live_links()) {
        link->bridge().count([](auto& c) { ++c.data_sent; });
        link->send(packet, true);
    }
}

void Session::on_destination_end(const boost::system::error_code& error) {
    if (info_.finished) {
        return;
    }
    if (!udp_ && error == asio::error::eof) {
        if (info_.destination_fin) {
            return;
        }
        info_.destination_fin = true;
        for (const auto& link : live_links()) {
            link->bridge().count([](auto& c) { ++c.tcp_fin_sent; });
            link->send(build_message(pp::message::tcp_fin, {}), false);
        }
        if (destination_shut_) {
            finish();
        }
        return;
    }
    if (udp_ && (error == asio::error::connection_refused || error == asio::error::message_size)) {
        // An ICMP error on the connected datagram socket: the destination is not there yet; keep reading.
        read_destination();
        return;
    }
    if (error == asio::error::operation_aborted) {
        return;
    }
    if (!udp_) {
        info_.reset = true;
        for (const auto& link : live_links()) {
            link->bridge().count([](auto& c) { ++c.tcp_rst_sent; });
            link->send(build_message(pp::message::tcp_rst, {}), false);
        }
    }
    finish();
}

void Session::on_confirmation(std::uint64_t number) {
    if (unconfirmed_down_.erase(number) == 0) {
        return;
    }
    info_.unconfirmed_downstream = unconfirmed_down_.size();
    if (read_paused_ && unconfirmed_down_.size() < state_.timings.downstream_window) {
        read_destination();
    }
}

void Session::on_retransmission_request(std::uint64_t first, std::uint64_t last) {
    const auto now = Clock::now();
    // Every bridge socket of the client carries the same request; each packet goes again once per interval.
    const auto quiet = state_.timings.retransmit_after / 4;
    auto links = live_links();
    for (auto it = unconfirmed_down_.lower_bound(first); it != unconfirmed_down_.end() && it->first <= last; ++it) {
        if (now - it->second.last_sent < quiet) {
            continue;
        }
        it->second.last_sent = now;
        for (const auto& link : links) {
            link->bridge().count([](auto& c) {
                ++c.data_sent;
                ++c.data_resent;
            });
            link->send(it->second.bytes, true);
        }
    }
}

void Session::on_client_fin() {
    if (info_.client_fin || udp_) {
        return;
    }
    info_.client_fin = true;
    maybe_shutdown_destination();
}

void Session::on_client_rst() {
    if (info_.reset || info_.finished) {
        return;
    }
    info_.reset = true;
    if (dtcp_ && dtcp_->is_open()) {
        boost::system::error_code ignored;
        // Linger 0 makes the close an abort: the destination sees RST, as the client's application sent.
        dtcp_->set_option(asio::socket_base::linger(true, 0), ignored);
    }
    finish();
}

void Session::tick(Clock::time_point now) {
    auto links = live_links();
    if (links.empty()) {
        return;
    }
    // Confirmations held back while the knob was on or the destination lagged.
    if (!withheld_.empty() && write_queue_bytes_ <= destination_queue_limit) {
        std::vector<std::pair<std::weak_ptr<Link>, std::uint64_t>> pending;
        pending.swap(withheld_);
        for (auto& [weak, number] : pending) {
            auto link = weak.lock();
            if (!link || link->state() != Link::State::accepted) {
                link = links.front();
            }
            confirm(link, number);
        }
    }
    std::size_t resent = 0;
    for (auto& [number, packet] : unconfirmed_down_) {
        if (resent >= resend_per_tick) {
            break;
        }
        if (now - packet.last_sent < state_.timings.retransmit_after) {
            continue;
        }
        packet.last_sent = now;
        ++resent;
        for (const auto& link : links) {
            link->bridge().count([](auto& c) {
                ++c.data_sent;
                ++c.data_resent;
            });
            link->send(packet.bytes, true);
        }
    }
    if (last_up_data_ != Clock::time_point{} && !info_.finished && now - last_up_data_ >= state_.timings.probe_after &&
        now - last_probe_ >= state_.timings.probe_after && now - last_up_data_ <= probe_window) {
        last_probe_ = now;
        for (const auto& link : links) {
            link->bridge().count([](auto& c) { ++c.probes_sent; });
            link->send(build_message(pp::message::retransmission_request,
                                     {{pp::field::first_expected_packet_number, next_up_},
                                      {pp::field::last_expected_packet_number, ~std::uint64_t{0}}}),
                       false);
        }
    }
}

void Session::finish() {
    if (info_.finished) {
        return;
    }
    info_.finished = true;
    boost::system::error_code ignored;
    if (dtcp_) {
        dtcp_->close(ignored);
    }
    if (dudp_) {
        dudp_->close(ignored);
    }
    write_queue_.clear();
    stream_filling_.clear();
    write_queue_bytes_ = 0;
}

bool Session::expired(Clock::time_point now) const {
    if (!links_.empty()) {
        return false;
    }
    // A connection that has ended (reset, or closed from both sides) has nothing left to resend once its
    // bridge sockets are gone: keeping it for the linger would let a long run hold every one it ever relayed.
    const bool ended = info_.finished || info_.reset || (info_.client_fin && info_.destination_fin);
    return ended || now - no_links_since_ >= state_.timings.session_linger;
}

SessionInfo Session::info() const {
    return info_;
}

// ---------------------------------------------------------------------------------------------------------
// Bridge

void TestBridgeImpl::listen(std::uint16_t tcp_port, std::uint16_t udp_port) {
    const tcp::endpoint tcp_endpoint(address_, tcp_port);
    acceptor_.emplace(context_);
    acceptor_->open(tcp_endpoint.protocol());
    acceptor_->set_option(tcp::acceptor::reuse_address(true));
    acceptor_->bind(tcp_endpoint);
    acceptor_->listen();
    tcp_port_ = acceptor_->local_endpoint().port();
    auto socket = std::make_shared<udp::socket>(context_, udp::endpoint(address_, udp_port));
    enlarge_receive_buffer(*socket);
    udp_port_ = socket->local_endpoint().port();
    udp_sockets_.push_back(socket);
    accept();
    receive(socket, std::make_shared<Bytes>(datagram_batch * datagram_room));
}

void TestBridgeImpl::accept() {
    acceptor_->async_accept([self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
        if (self->dead_ || !self->acceptor_ || !self->acceptor_->is_open()) {
            return;
        }
        if (!error) {
            auto link = std::make_shared<Link>(self, self->context_);
            link->init();
            self->count([](auto& c) { ++c.tcp_connections; });
            self->link_opened();
            self->tcp_links_.erase(std::remove_if(self->tcp_links_.begin(), self->tcp_links_.end(),
                                                  [](const auto& w) { return w.expired(); }),
                                   self->tcp_links_.end());
            self->tcp_links_.push_back(link);
            link->start_tcp(std::move(socket));
        }
        self->accept();
    });
}

void TestBridgeImpl::receive(const std::shared_ptr<udp::socket>& socket, const std::shared_ptr<Bytes>& buffer) {
    socket->async_wait(udp::socket::wait_read,
                       [self = shared_from_this(), socket, buffer](const boost::system::error_code& error) {
                           if (self->dead_ || !socket->is_open()) {
                               return;
                           }
                           if (!error) {
                               self->drain(socket, *buffer);
                           }
                           if (!self->dead_ && socket->is_open()) {
                               self->receive(socket, buffer);
                           }
                       });
}

// Reads the datagrams waiting on the socket, a batch per system call, and answers them together.
void TestBridgeImpl::drain(const std::shared_ptr<udp::socket>& socket, Bytes& buffer) {
    std::array<mmsghdr, datagram_batch> messages{};
    std::array<iovec, datagram_batch> vectors{};
    std::array<udp::endpoint, datagram_batch> senders;
    for (int round = 0; round < datagram_rounds; ++round) {
        for (std::size_t i = 0; i < datagram_batch; ++i) {
            vectors[i].iov_base = buffer.data() + i * datagram_room;
            vectors[i].iov_len = datagram_room;
            messages[i].msg_hdr = msghdr{};
            messages[i].msg_hdr.msg_name = senders[i].data();
            messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(senders[i].capacity());
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int received =
            ::recvmmsg(socket->native_handle(), messages.data(), datagram_batch, MSG_DONTWAIT, nullptr);
        if (received <= 0) {
            return;
        }
        // The answers to each batch leave before the next is read, so the client's window keeps moving.
        SendBatch batch(*state_);
        for (int i = 0; i < received; ++i) {
            if (dead_ || !socket->is_open()) {
                return;
            }
            auto& sender = senders[i];
            sender.resize(messages[i].msg_hdr.msg_namelen);
            auto& link = udp_links_[sender];
            const std::uint8_t* datagram = buffer.data() + static_cast<std::size_t>(i) * datagram_room;
            if (link && !link->awaiting_setup() && is_setup_request(datagram, messages[i].msg_len)) {
                // A client socket closes without a word over UDP, and the system may give its port to the next
                // one at once: a set-up request on a known endpoint starts a new link, or the new socket would
                // be served the old connection's packets.
                link->close();
                link.reset();
            }
            if (!link) {
                link = std::make_shared<Link>(shared_from_this(), context_);
                link->init();
                link->set_udp(sender, socket);
                count([](auto& c) { ++c.udp_peers; });
                link_opened();
            }
            const auto keep = link;
            keep->on_datagram(datagram, messages[i].msg_len, socket);
        }
        if (static_cast<std::size_t>(received) < datagram_batch) {
            return;
        }
    }
}

void TestBridgeImpl::forget_udp_idle(Clock::time_point now) {
    for (auto it = udp_links_.begin(); it != udp_links_.end();) {
        if (now - it->second->last_udp_receive() >= state_->timings.udp_idle_timeout) {
            it->second->close();
            it = udp_links_.erase(it);
        } else {
            ++it;
        }
    }
}

void TestBridgeImpl::die() {
    if (dead_) {
        return;
    }
    dead_ = true;
    boost::system::error_code ignored;
    if (acceptor_) {
        acceptor_->close(ignored);
    }
    for (const auto& socket : udp_sockets_) {
        socket->close(ignored);
    }
    for (const auto& weak : tcp_links_) {
        if (auto link = weak.lock()) {
            link->close();
        }
    }
    tcp_links_.clear();
    for (auto& [endpoint, link] : udp_links_) {
        link->close();
    }
    udp_links_.clear();
}

std::uint16_t TestBridgeImpl::change_udp_port() {
    if (dead_) {
        return 0;
    }
    auto socket = std::make_shared<udp::socket>(context_, udp::endpoint(address_, 0));
    enlarge_receive_buffer(*socket);
    const auto port = socket->local_endpoint().port();
    udp_sockets_.push_back(socket);
    receive(socket, std::make_shared<Bytes>(datagram_batch * datagram_room));
    send_to_attached(build_message(pp::message::server_port_changed, {{pp::field::new_server_port, port}}), true);
    return port;
}

void TestBridgeImpl::send_to_attached(const SharedBytes& packet, bool udp_only) {
    if (!udp_only) {
        for (const auto& weak : tcp_links_) {
            if (auto link = weak.lock(); link && link->state() == Link::State::accepted) {
                link->send(packet, false);
            }
        }
    }
    for (auto& [endpoint, link] : udp_links_) {
        if (link->state() == Link::State::accepted) {
            link->send(packet, false);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Network

void TestBridgeState::start_tick(const std::shared_ptr<TestBridgeState>& self) {
    const auto period =
        std::max(std::chrono::milliseconds(5), std::min(timings.retransmit_after, timings.probe_after) / 4);
    tick->expires_after(period);
    tick->async_wait([weak = std::weak_ptr<TestBridgeState>(self)](const boost::system::error_code& error) {
        const auto state = weak.lock();
        if (error || !state || state->stopped) {
            return;
        }
        state->on_tick();
        state->start_tick(state);
    });
}

void TestBridgeState::on_tick() {
    const auto now = Clock::now();
    for (const auto& bridge : bridges) {
        bridge->forget_udp_idle(now);
    }
    for (auto it = sessions.begin(); it != sessions.end();) {
        const auto session = it->second;
        session->tick(now);
        if (session->expired(now)) {
            session->finish();
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}

TestBridgeNetwork::TestBridgeNetwork(const TestBridgeTimings& timings) {
    auto context = std::make_shared<asio::io_context>();
    state_ = std::make_shared<TestBridgeState>(*context, context, timings);
    state_->work.emplace(context->get_executor());
    state_->tick.emplace(*context);
    state_->start_tick(state_);
    thread_ = std::thread([context, state = state_.get()] {
        context->run();
        state->thread_done = true;
    });
}

TestBridgeNetwork::TestBridgeNetwork(asio::io_context& context, const TestBridgeTimings& timings) {
    state_ = std::make_shared<TestBridgeState>(context, nullptr, timings);
    state_->tick.emplace(context);
    asio::dispatch(context, [state = state_] { state->start_tick(state); });
}

TestBridgeNetwork::~TestBridgeNetwork() {
    stop();
    if (thread_.joinable()) {
        // Without the work guard run() returns once the closed sockets' completions have run, unless other users
        // of the context (echo servers still open) keep it busy: then stop it outright.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (!state_->thread_done.load() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state_->context.stop();
        thread_.join();
        // Completions still queued hold bridge objects that hold the state: run them so that all is freed.
        state_->context.restart();
        state_->context.poll();
    }
}

void TestBridgeNetwork::stop() {
    if (!state_ || state_->stop_requested.exchange(true)) {
        return;
    }
    const bool own = state_->owned_context != nullptr && thread_.joinable();
    run_on(state_->context, own, [state = state_] {
        if (state->stopped) {
            return;
        }
        state->stopped = true;
        state->tick->cancel();
        for (const auto& bridge : state->bridges) {
            bridge->die();
        }
        for (auto& [id, session] : state->sessions) {
            session->finish();
        }
        state->sessions.clear();
        // The bridges hold the state; the caller's TestBridge handles keep theirs alive.
        state->bridges.clear();
        state->work.reset();
    });
}

std::shared_ptr<TestBridge> TestBridgeNetwork::start_bridge(const TestBridgeOptions& options) {
    if (!is_loopback(options.address) && !state_->timings.namespace_addresses) {
        throw std::invalid_argument("test bridges listen on loopback addresses only");
    }
    const bool own = state_->owned_context != nullptr && thread_.joinable();
    auto impl = run_on(state_->context, own, [state = state_, options] {
        if (state->stopped) {
            throw std::logic_error("the test bridge network is stopped");
        }
        auto bridge = std::make_shared<TestBridgeImpl>(state, options);
        bridge->listen(options.tcp_port, options.udp_port);
        state->bridges.push_back(bridge);
        return bridge;
    });
    return std::shared_ptr<TestBridge>(new TestBridge(std::move(impl)));
}

asio::io_context& TestBridgeNetwork::context() {
    return state_->context;
}

std::vector<SessionInfo> TestBridgeNetwork::sessions() const {
    const bool own = state_->owned_context != nullptr && thread_.joinable();
    return run_on(state_->context, own, [state = state_] {
        std::vector<SessionInfo> out;
        for (const auto& [id, session] : state->sessions) {
            out.push_back(session->info());
        }
        return out;
    });
}

// ---------------------------------------------------------------------------------------------------------
// TestBridge

TestBridge::TestBridge(std::shared_ptr<TestBridgeImpl> impl) : impl_(std::move(impl)) {}

const asio::ip::address& TestBridge::address() const {
    return impl_->address_;
}
std::uint16_t TestBridge::tcp_port() const {
    return impl_->tcp_port_;
}
std::uint16_t TestBridge::udp_port() const {
    return impl_->udp_port_;
}
void TestBridge::set_knobs(const TestBridgeKnobs& knobs) {
    impl_->set_knobs(knobs);
}
TestBridgeKnobs TestBridge::knobs() const {
    return impl_->knobs();
}
TestBridgeCounters TestBridge::counters() const {
    return impl_->counters();
}
std::vector<SetupRecord> TestBridge::setups() const {
    return impl_->setups();
}
std::size_t TestBridge::open_sockets() const {
    return impl_->open_sockets();
}

namespace {
bool own_thread(const TestBridgeImpl& impl) {
    return impl.state_->owned_context != nullptr;
}
} // namespace

void TestBridge::die() {
    run_on(impl_->context_, own_thread(*impl_), [impl = impl_] { impl->die(); });
}

std::uint16_t TestBridge::change_udp_port() {
    return run_on(impl_->context_, own_thread(*impl_), [impl = impl_] { return impl->change_udp_port(); });
}

void TestBridge::send_server_port_changed(std::uint16_t port) {
    run_on(impl_->context_, own_thread(*impl_), [impl = impl_, port] {
        impl->send_to_attached(build_message(pp::message::server_port_changed, {{pp::field::new_server_port, port}}),
                               true);
    });
}

void TestBridge::send_error_report(const std::string& text) {
    run_on(impl_->context_, own_thread(*impl_),
           [impl = impl_, text] { impl->send_to_attached(build_error_report(text), false); });
}

void TestBridge::send_raw(const std::vector<std::uint8_t>& bytes) {
    run_on(impl_->context_, own_thread(*impl_),
           [impl = impl_, packet = std::make_shared<const Bytes>(bytes)] { impl->send_to_attached(packet, false); });
}

void TestBridge::send_keep_alive_request() {
    run_on(impl_->context_, own_thread(*impl_),
           [impl = impl_] { impl->send_to_attached(build_message(pp::message::keep_alive_request, {}), false); });
}

} // namespace tarnova::test_service
