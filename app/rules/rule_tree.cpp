#include "rules/rule_tree.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

namespace tarnova {

// ---------------------------------------------------------------------------------------------------------
// Text helpers

std::string utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

constexpr ConsumeResult kAccept{true, true};
constexpr ConsumeResult kRefuse{false, true};
constexpr ConsumeResult kHandBack{true, false};

bool isLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isWordChar(char16_t c) {
    return isLetter(c) || isDigit(c) || c == u'_';
}
bool isWhitespace(char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\t';
}

// Ids are decimal numbers of up to 32 bits, digits only.
std::optional<uint32_t> readId(std::u16string_view text) {
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), isDigit)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char16_t c : text) {
        value = value * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::string narrow(std::u16string_view digits) {
    return utf8(digits);
}

void log(ParseContext* context, const std::string& text) {
    if (context->logError) {
        context->logError(text);
    }
}

void noteUnknownId(ProxyRule& rule, const std::string& text) {
    if (!rule.unknownIds) {
        rule.unknownIds = std::make_unique<std::vector<std::string>>();
    }
    rule.unknownIds->push_back(text);
}

// ---------------------------------------------------------------------------------------------------------
// Rule headers

struct HasConnTransportInHeader {
    std::optional<uint8_t> transport;

    bool parseTransport(std::u16string_view word) {
        uint8_t value = 0;
        if (word == u"tcp") {
            value = 6;
        } else if (word == u"udp") {
            value = 17;
        } else {
            return false;
        }
        if (transport) {
            throw std::invalid_argument("Protocol has been already defined");
        }
        transport = value;
        return true;
    }
    void applyTransport(ProxyRule& rule) const {
        if (transport) {
            rule.hasProtocol = true;
            rule.protocol = *transport;
        }
    }
};

struct HasConnIPVersionInHeader {
    std::optional<uint8_t> ipVersion;

    bool parseIPVersion(std::u16string_view word) {
        uint8_t value = 0;
        if (word == u"ipv4") {
            value = 4;
        } else if (word == u"ipv6") {
            value = 6;
        } else {
            return false;
        }
        if (ipVersion) {
            throw std::invalid_argument("IP version has been already defined");
        }
        ipVersion = value;
        return true;
    }
    void applyIPVersion(ProxyRule& rule) const {
        if (ipVersion) {
            rule.allowIPv4 = *ipVersion == 4;
            rule.allowIPv6 = *ipVersion == 6;
        }
    }
};

// ---------------------------------------------------------------------------------------------------------
// Key-value items and their values

namespace kv_list {

enum ItemKind : uint32_t {
    File = 0,
    DomainName = 1,
    RemoteDc = 2,
    RemoteIp = 3,
    RemotePort = 4,
    LocalPort = 5,
    TcpBridges = 6,
    UdpBridges = 7,
    IcmpBridges = 8,
    TcpConnectionRoutes = 9,
    UdpConnectionRoutes = 10,
    SemiAutoFs = 11,
    DurationKey = 12,
    Name = 13,
    Alias = 14,
    IpGroup = 15,
    UnknownKey = 16,
};

ItemKind itemKind(std::u16string_view key) {
    static const std::array<std::pair<std::u16string_view, ItemKind>, 17> keys{{
        {u"file", File},
        {u"domain_name", DomainName},
        {u"remote_dc", RemoteDc},
        {u"remote_ip", RemoteIp},
        {u"remote_port", RemotePort},
        {u"local_port", LocalPort},
        {u"tcp_bridges", TcpBridges},
        {u"udp_bridges", UdpBridges},
        {u"icmp_bridges", IcmpBridges},
        {u"tcp_connection_routes", TcpConnectionRoutes},
        {u"udp_connection_routes", UdpConnectionRoutes},
        {u"semi_auto_fs", SemiAutoFs},
        {u"duration", DurationKey},
        {u"name", Name},
        {u"alias", Alias},
        {u"ip_group", IpGroup},
        {u"ip_groups", IpGroup},
    }};
    for (const auto& [text, kind] : keys) {
        if (text == key) {
            return kind;
        }
    }
    return UnknownKey;
}

RuleDefaults& defaultsOf(ProxyRule& rule) {
    if (!rule.defaults) {
        rule.defaults = std::make_unique<RuleDefaults>();
    }
    return *rule.defaults;
}

class StringList : public Expression {
public:
    explicit StringList(ParseContext* context) : Expression(context) { items.emplace_back(); }

    ConsumeResult consume(TokenKind kind, std::u16string_view text) override {
        switch (kind) {
        case TokenKind::Comma:
            items.emplace_back();
            break;
        case TokenKind::Semicolon:
            finished = true;
            break;
        case TokenKind::EscapedSpace:
            items.back() += u' ';
            break;
        case TokenKind::Variable: {
            const auto& values = context->variable(text);
            items.pop_back();
            items.insert(items.end(), values.begin(), values.end());
            break;
        }
        default:
            items.back() += text;
        }
        return kAccept;
    }

    std::vector<std::u16string> items;
};

class Files : public StringList {
public:
    using StringList::StringList;
    void applyTo(ProxyRule& rule) const override {
        rule.files.clear();
        rule.files.reserve(items.size());
        for (const auto& item : items) {
            // An empty pattern would match every executable of the machine: a rule meant for one game would
            // then catch all traffic. Such a value is a mistake in the text, never an intention.
            if (item.empty()) {
                throw std::invalid_argument("Empty file name");
            }
            rule.files.emplace_back(utf8(item));
        }
    }
};

class DomainNames : public StringList {
public:
    using StringList::StringList;
    void applyTo(ProxyRule& rule) const override {
        if (!rule.domainNames) {
            rule.domainNames = std::make_unique<std::vector<std::string>>();
        }
        for (const auto& item : items) {
            rule.domainNames->push_back(utf8(item));
        }
    }
};

class DSName : public StringList {
public:
    using StringList::StringList;
    void applyTo(ProxyRule& rule) const override {
        if (!rule.dsName) {
            rule.dsName = std::make_unique<std::string>();
        }
        *rule.dsName = utf8(items.front());
    }
};

class DSAlias : public StringList {
public:
    using StringList::StringList;
    void applyTo(ProxyRule& rule) const override {
        if (!rule.dsAlias) {
            rule.dsAlias = std::make_unique<std::string>();
        }
        *rule.dsAlias = utf8(items.front());
    }
};

class PortRange : public Expression {
public:
    PortRange(ParseContext* context, ItemKind kind) : Expression(context), kind(kind) {}

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        const bool number = token == TokenKind::Number;
        const bool separator = token == TokenKind::Comma || token == TokenKind::Semicolon;
        switch (state) {
        case 0:
            if (number) {
                value.from = parse_port(narrow(text));
                state = 1;
            } else if (token == TokenKind::Identifier && text == u"from") {
                state = 4;
            } else if (token == TokenKind::Identifier && text == u"to") {
                state = 5;
            } else {
                return kRefuse;
            }
            return kAccept;
        case 1:
            if (token == TokenKind::Minus) {
                state = 2;
                return kAccept;
            }
            if (separator) {
                value.to = value.from;
                finished = true;
                return kHandBack;
            }
            return kRefuse;
        case 2:
            if (!number) {
                return kRefuse;
            }
            value.to = parse_port(narrow(text));
            state = 3;
            return kAccept;
        case 3:
            if (separator) {
                finished = true;
                return kHandBack;
            }
            if (token == TokenKind::Identifier && text == u"except") {
                state = 6;
                return kAccept;
            }
            return kRefuse;
        case 4:
        case 5:
            if (!number) {
                return kRefuse;
            }
            if (state == 4) {
                value.from = parse_port(narrow(text));
                value.to = 65535;
            } else {
                value.from = 0;
                value.to = parse_port(narrow(text));
            }
            state = 3;
            return kAccept;
        case 6:
            if (token == TokenKind::LeftParen) {
                state = 7;
                return kAccept;
            }
            if (number) {
                value.except.push_back(parse_port(narrow(text)));
                state = 9;
                return kAccept;
            }
            return kRefuse;
        case 7:
            if (!number) {
                return kRefuse;
            }
            value.except.push_back(parse_port(narrow(text)));
            state = 8;
            return kAccept;
        case 8:
            if (token == TokenKind::Comma) {
                state = 7;
                return kAccept;
            }
            if (token == TokenKind::RightParen) {
                state = 9;
                return kAccept;
            }
            return kRefuse;
        case 9:
            if (separator) {
                finished = true;
                return kHandBack;
            }
            return kRefuse;
        }
        return kRefuse;
    }

    void applyTo(ProxyRule& rule) const override {
        if (kind == RemotePort) {
            rule.remotePorts.push_back(value);
        } else if (kind == LocalPort) {
            if (!rule.localPorts) {
                rule.localPorts = std::make_unique<std::vector<PortRangeValue>>();
            }
            rule.localPorts->push_back(value);
        } else {
            throw std::logic_error("Cannot export port ranges because the destination field is unknown");
        }
    }

    ItemKind kind;
    PortRangeValue value;
    uint32_t state = 0;
};

class Ports : public Expression {
public:
    Ports(ParseContext* context, ItemKind kind) : Expression(context), kind(kind) {
        children.push_back(std::make_unique<PortRange>(context, kind));
    }

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        ConsumeResult result;
        if (passDown(token, text, result)) {
            return result;
        }
        if (token == TokenKind::Comma) {
            children.push_back(std::make_unique<PortRange>(context, kind));
            return kAccept;
        }
        if (token == TokenKind::Semicolon) {
            finished = true;
            return kAccept;
        }
        return kRefuse;
    }

    ItemKind kind;
};

class BridgesNumber : public Expression {
public:
    BridgesNumber(ParseContext* context, ItemKind kind) : Expression(context), kind(kind) {}

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        if (token == TokenKind::Number) {
            if (count) {
                throw std::invalid_argument("Number of bridge has been already defined");
            }
            count = parse_uint8(narrow(text));
            return kAccept;
        }
        if (token == TokenKind::Semicolon) {
            finished = true;
            return kAccept;
        }
        return kRefuse;
    }

    void applyTo(ProxyRule& rule) const override {
        RuleDefaults& defaults = defaultsOf(rule);
        const uint8_t value = count.value_or(0);
        switch (kind) {
        case TcpBridges:
            if (defaults.present & RuleDefaults::TcpBridgesGiven) {
                throw std::logic_error("Allow only one default value for number of TCP bridges");
            }
            defaults.present |= RuleDefaults::TcpBridgesGiven;
            defaults.tcpBridges = value;
            break;
        case UdpBridges:
            if (defaults.present & RuleDefaults::UdpBridgesGiven) {
                throw std::logic_error("Allow only one default value for number of UDP bridges");
            }
            defaults.present |= RuleDefaults::UdpBridgesGiven;
            defaults.udpBridges = value;
            break;
        case IcmpBridges:
            defaults.icmpBridges = value;
            break;
        default:
            throw std::logic_error("Unknown key to export number of bridges");
        }
    }

    ItemKind kind;
    std::optional<uint8_t> count;
};

class ConnectionRoutesNumber : public Expression {
public:
    ConnectionRoutesNumber(ParseContext* context, ItemKind kind) : Expression(context), kind(kind) {}

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        switch (token) {
        case TokenKind::Number:
            if (pending) {
                throw std::invalid_argument("Number of bridges has been already defined");
            }
            pending = parse_uint8(narrow(text));
            return kAccept;
        case TokenKind::Identifier:
            if (!pending) {
                throw std::invalid_argument("Number of bridges has not been defined");
            }
            if (text == u"tcp") {
                std::swap(pending, tcp);
            } else if (text == u"udp") {
                std::swap(pending, udp);
            } else {
                throw std::invalid_argument("Unknown protocol");
            }
            return kAccept;
        case TokenKind::Comma:
            return kAccept;
        case TokenKind::Semicolon:
            finished = true;
            return kAccept;
        default:
            return kRefuse;
        }
    }

    void applyTo(ProxyRule& rule) const override {
        RuleDefaults& defaults = defaultsOf(rule);
        if (!tcp && !udp) {
            throw std::logic_error("No connection routes defined");
        }
        if (kind == TcpConnectionRoutes) {
            if (defaults.present & RuleDefaults::TcpConnectionRoutesGiven) {
                throw std::logic_error("TCP connection routes has been already defined");
            }
            defaults.tcpConnectionTcpRoutes = tcp.value_or(0);
            defaults.tcpConnectionUdpRoutes = udp.value_or(0);
            defaults.present |= RuleDefaults::TcpConnectionRoutesGiven;
        } else if (kind == UdpConnectionRoutes) {
            if (defaults.present & RuleDefaults::UdpConnectionRoutesGiven) {
                throw std::logic_error("UDP connection routes has been already defined");
            }
            defaults.udpConnectionTcpRoutes = tcp.value_or(0);
            defaults.udpConnectionUdpRoutes = udp.value_or(0);
            defaults.present |= RuleDefaults::UdpConnectionRoutesGiven;
        } else {
            throw std::logic_error("Unknown key to export number of bridges");
        }
    }

    ItemKind kind;
    std::optional<uint8_t> tcp;
    std::optional<uint8_t> udp;
    std::optional<uint8_t> pending;
};

class Boolean : public Expression {
public:
    Boolean(ParseContext* context, ItemKind kind) : Expression(context), kind(kind) {}

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        if (token == TokenKind::Identifier) {
            if (text == u"true") {
                value = true;
            } else if (text == u"false") {
                value = false;
            } else {
                throw std::invalid_argument("Invalid boolean value: " + utf8(text));
            }
            return kAccept;
        }
        if (token == TokenKind::Semicolon) {
            finished = true;
            return kAccept;
        }
        return kRefuse;
    }

    void applyTo(ProxyRule& rule) const override {
        RuleDefaults& defaults = defaultsOf(rule);
        if (kind != SemiAutoFs) {
            throw std::logic_error("Unknown key to export");
        }
        defaults.semiAutoFs = value;
    }

    ItemKind kind;
    bool value = false;
};

class Duration : public Expression {
public:
    using Expression::Expression;

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        if (token == TokenKind::Duration) {
            const char16_t unit = text.back();
            const int64_t scale = unit == u'h' ? 3600 : unit == u'm' ? 60 : 1;
            seconds = static_cast<int64_t>(parse_uint32(narrow(text.substr(0, text.size() - 1)))) * scale;
            return kAccept;
        }
        if (token == TokenKind::Semicolon) {
            finished = true;
            return kAccept;
        }
        return kRefuse;
    }

    void applyTo(ProxyRule& rule) const override {
        if (!seconds) {
            throw std::logic_error("No duration to export");
        }
        rule.duration = seconds;
    }

    std::optional<int64_t> seconds;
};

// The shared reading of `ip_group` and `remote_dc`: ids separated by commas, words, numbers or variables.
class IdList : public Expression {
public:
    using Expression::Expression;

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        switch (token) {
        case TokenKind::Comma:
            return kAccept;
        case TokenKind::Semicolon:
            finished = true;
            return kAccept;
        case TokenKind::Identifier:
        case TokenKind::Number:
            take(text);
            return kAccept;
        case TokenKind::Variable:
            for (const auto& value : context->variable(text)) {
                take(value);
            }
            return kAccept;
        default:
            return kRefuse;
        }
    }

protected:
    virtual void take(std::u16string_view id) = 0;

    // Export of what both lists share: the ids the tables did not hold, and the rule that can match nothing
    // because every id it named was unknown.
    void applyUnknown(ProxyRule& rule, bool all, bool noneFound) const {
        for (const auto& text : unknown) {
            noteUnknownId(rule, text);
        }
        if (!all && noneFound && !unknown.empty()) {
            rule.matchesNothing = true;
        }
    }

    std::vector<std::string> unknown;
};

class IpGroups : public IdList {
public:
    using IdList::IdList;

    void applyTo(ProxyRule& rule) const override {
        rule.allIpGroups = all;
        if (!all) {
            rule.ipGroups = groups;
        }
        applyUnknown(rule, all, groups.empty());
    }

    std::vector<std::shared_ptr<libtarnova::IpGroup>> groups;
    bool all = false;

private:
    void take(std::u16string_view id) override {
        std::u16string lower(id);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
        if (lower == u"all") {
            all = true;
            return;
        }
        auto value = readId(id);
        if (!value) {
            throw std::invalid_argument("Bad ip_group ID: " + utf8(id));
        }
        if (context->ipGroups) {
            if (auto found = context->ipGroups->find(libtarnova::IpGroupID(*value));
                found != context->ipGroups->end()) {
                groups.push_back(found->second);
                return;
            }
        }
        const std::string text = "IpGroup #" + std::to_string(*value) + " not found";
        log(context, text);
        unknown.push_back(text);
    }
};

class RemoteDatacenters : public IdList {
public:
    using IdList::IdList;

    void applyTo(ProxyRule& rule) const override {
        rule.allDatacenters = all;
        rule.remoteDatacenters = datacenters;
        applyUnknown(rule, all, datacenters.empty());
    }

    std::vector<std::shared_ptr<Datacenter>> datacenters;
    bool all = false;

private:
    void take(std::u16string_view id) override {
        if (id == u"all") {
            all = true;
            return;
        }
        auto value = readId(id);
        if (!value) {
            throw std::invalid_argument("Bad datacenter ID: " + utf8(id));
        }
        if (!context->datacenters) {
            throw std::logic_error("Datacenterts is undefined");
        }
        if (auto found = context->datacenters->find(libtarnova::DatacenterID(*value));
            found != context->datacenters->end()) {
            datacenters.push_back(found->second);
            return;
        }
        const std::string text = "Datacenter #" + std::to_string(*value) + " not found";
        log(context, text);
        unknown.push_back(text);
    }
};

class RemoteIpRanges : public Expression {
public:
    using Expression::Expression;

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        switch (token) {
        case TokenKind::Colon:
        case TokenKind::Dot:
        case TokenKind::Slash:
        case TokenKind::Identifier:
        case TokenKind::Number:
            pending += text;
            return kAccept;
        case TokenKind::Comma:
            commit(pending);
            return kAccept;
        case TokenKind::Semicolon:
            commit(pending);
            finished = true;
            return kAccept;
        case TokenKind::Variable:
            for (auto value : context->variable(text)) {
                commit(value);
            }
            return kAccept;
        default:
            return kRefuse;
        }
    }

    void applyTo(ProxyRule& rule) const override {
        if (!rule.remoteIpRanges) {
            rule.remoteIpRanges = std::make_unique<RuleIpRanges>();
        }
        *rule.remoteIpRanges = ranges;
    }

    RuleIpRanges ranges;
    std::u16string pending;

private:
    void commit(std::u16string& text) {
        if (text.empty()) {
            return;
        }
        const std::string address = utf8(text);
        if (ranges.add(address) == RuleIpRanges::AddResult::BadText) {
            throw std::invalid_argument("Bad IP-range: " + address);
        }
        text.clear();
    }
};

class Unknown : public Expression {
public:
    Unknown(ParseContext* context, std::u16string key) : Expression(context), key(std::move(key)) {}

    ConsumeResult consume(TokenKind token, std::u16string_view) override {
        if (token == TokenKind::Semicolon) {
            finished = true;
        }
        return kAccept;
    }

    void applyTo(ProxyRule& rule) const override {
        if (!rule.errors) {
            rule.errors = std::make_unique<std::vector<std::string>>();
        }
        rule.errors->push_back("Unknown key: " + utf8(key));
    }

    std::u16string key;
};

class SystemItem : public Expression {
public:
    SystemItem(ParseContext* context, std::u16string_view key) : Expression(context), kind(itemKind(key)) {
        if (kind == UnknownKey) {
            unknownKey = key;
        }
    }

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        ConsumeResult result;
        if (passDown(token, text, result)) {
            return result;
        }
        if (!children.empty()) {
            finished = true;
            return kHandBack;
        }
        if (token != TokenKind::Colon) {
            return kRefuse;
        }
        children.push_back(makeValue());
        return kAccept;
    }

    ItemKind kind;
    std::u16string unknownKey;

private:
    std::unique_ptr<Expression> makeValue() {
        switch (kind) {
        case File:
            return std::make_unique<Files>(context);
        case DomainName:
            return std::make_unique<DomainNames>(context);
        case RemoteDc:
            return std::make_unique<RemoteDatacenters>(context);
        case RemoteIp:
            return std::make_unique<RemoteIpRanges>(context);
        case RemotePort:
        case LocalPort:
            return std::make_unique<Ports>(context, kind);
        case TcpBridges:
        case UdpBridges:
        case IcmpBridges:
            return std::make_unique<BridgesNumber>(context, kind);
        case TcpConnectionRoutes:
        case UdpConnectionRoutes:
            return std::make_unique<ConnectionRoutesNumber>(context, kind);
        case SemiAutoFs:
            return std::make_unique<Boolean>(context, kind);
        case DurationKey:
            return std::make_unique<Duration>(context);
        case Name:
            return std::make_unique<DSName>(context);
        case Alias:
            return std::make_unique<DSAlias>(context);
        case IpGroup:
            return std::make_unique<IpGroups>(context);
        case UnknownKey:
            break;
        }
        return std::make_unique<Unknown>(context, unknownKey);
    }
};

class UserItem : public Expression {
public:
    UserItem(ParseContext* context, std::u16string_view name) : Expression(context), name(name) {}

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        switch (token) {
        case TokenKind::Colon:
            if (!colonPending) {
                return kRefuse;
            }
            colonPending = false;
            return kAccept;
        case TokenKind::Comma:
            store();
            return kAccept;
        case TokenKind::Semicolon:
            store();
            finished = true;
            return kAccept;
        case TokenKind::EscapedSpace:
            current += u' ';
            return kAccept;
        case TokenKind::Variable: {
            // Copied first: the variable may be the one being extended.
            const std::vector<std::u16string> values = context->variable(text);
            for (const auto& value : values) {
                current = value;
                store();
            }
            return kAccept;
        }
        default:
            current += text;
            return kAccept;
        }
    }

    std::u16string name;
    std::u16string current;
    bool colonPending = true;

private:
    void store() {
        if (current.empty()) {
            return;
        }
        context->variables[u"$" + name].push_back(std::move(current));
        current.clear();
    }
};

template <typename Item> class List : public Expression {
public:
    using Expression::Expression;

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        ConsumeResult result;
        if (passDown(token, text, result)) {
            return result;
        }
        if (token == TokenKind::RightBrace) {
            finished = true;
            return kHandBack;
        }
        if (token == TokenKind::Identifier) {
            children.push_back(std::make_unique<Item>(context, text));
            return kAccept;
        }
        return kRefuse;
    }
};

} // namespace kv_list

// ---------------------------------------------------------------------------------------------------------
// Attributes

namespace attribute {

class Word : public Expression {
public:
    using Expression::Expression;
    ConsumeResult consume(TokenKind token, std::u16string_view) override {
        if (token == TokenKind::RightBracket) {
            finished = true;
            return kHandBack;
        }
        return kRefuse;
    }
};

class Off : public Word {
public:
    using Word::Word;
    void applyTo(ProxyRule& rule) const override { rule.off = true; }
};

class CDN : public Word {
public:
    using Word::Word;
    void applyTo(ProxyRule& rule) const override {
        if (rule.cdn) {
            throw std::logic_error("The rule already has attribute `cdn`");
        }
        rule.cdn = true;
    }
};

class DNS : public Word {
public:
    using Word::Word;
    void applyTo(ProxyRule& rule) const override {
        if (rule.dns) {
            throw std::logic_error("The rule already has attribute `dns`");
        }
        rule.dns = true;
    }
};

class Launcher : public Word {
public:
    using Word::Word;
    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        if (token == TokenKind::Identifier && text == u"enabled") {
            enabled = true;
            return kAccept;
        }
        return Word::consume(token, text);
    }
    void applyTo(ProxyRule& rule) const override {
        if (rule.launcher) {
            throw std::logic_error("The rule already has attribute `launcher`");
        }
        rule.launcher = true;
        rule.launcherEnabled = enabled;
    }
    bool enabled = false;
};

} // namespace attribute

class Attribute : public Expression {
public:
    using Expression::Expression;
    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        ConsumeResult result;
        if (passDown(token, text, result)) {
            return result;
        }
        if (token == TokenKind::RightBracket) {
            finished = true;
            return kAccept;
        }
        if (token != TokenKind::Identifier || !children.empty()) {
            return kRefuse;
        }
        if (text == u"off") {
            children.push_back(std::make_unique<attribute::Off>(context));
        } else if (text == u"cdn") {
            children.push_back(std::make_unique<attribute::CDN>(context));
        } else if (text == u"dns") {
            children.push_back(std::make_unique<attribute::DNS>(context));
        } else if (text == u"launcher") {
            children.push_back(std::make_unique<attribute::Launcher>(context));
        } else {
            return kRefuse;
        }
        return kAccept;
    }
};

// ---------------------------------------------------------------------------------------------------------
// Rules

// A rule whose body is one list of items between braces.
template <typename Item> class BodyRule : public Expression {
public:
    using Expression::Expression;

protected:
    // Braces of the body; false when the token is neither.
    bool consumeBrace(TokenKind token, ConsumeResult& result) {
        if (token == TokenKind::LeftBrace) {
            children.push_back(std::make_unique<kv_list::List<Item>>(context));
            result = kAccept;
            return true;
        }
        if (token == TokenKind::RightBrace) {
            finished = true;
            result = kAccept;
            return true;
        }
        return false;
    }
};

class Default : public BodyRule<kv_list::SystemItem> {
public:
    using BodyRule::BodyRule;
    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        ConsumeResult result;
        if (passDown(token, text, result) || consumeBrace(token, result)) {
            return result;
        }
        return kRefuse;
    }
    void applyTo(ProxyRule& rule) const override {
        rule.kind = ProxyRuleKind::Default;
        Expression::applyTo(rule);
    }
};

class Define : public BodyRule<kv_list::UserItem> {
public:
    using BodyRule::BodyRule;
    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        ConsumeResult result;
        if (passDown(token, text, result) || consumeBrace(token, result)) {
            return result;
        }
        return kRefuse;
    }
    void applyTo(ProxyRule& rule) const override {
        rule.kind = ProxyRuleKind::Define;
        Expression::applyTo(rule);
    }
};

class Proxify : public BodyRule<kv_list::SystemItem>, public HasConnTransportInHeader, public HasConnIPVersionInHeader {
public:
    using BodyRule::BodyRule;

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        ConsumeResult result;
        if (passDown(token, text, result) || consumeBrace(token, result)) {
            return result;
        }
        if (token == TokenKind::Identifier) {
            if (headerState == 0) {
                if (parseTransport(text) || parseIPVersion(text)) {
                    return kAccept;
                }
                if (text == u"via") {
                    headerState = 1;
                    return kAccept;
                }
                if (text == u"and") {
                    headerState = 1;
                    pendingCount.reset();
                    return kAccept;
                }
                return kRefuse;
            }
            if (headerState == 2) {
                const uint8_t count = pendingCount.value_or(0);
                if (text == u"tcp") {
                    bridges.protocols |= BridgeCounts::Tcp;
                    bridges.tcp = count;
                } else if (text == u"udp") {
                    bridges.protocols |= BridgeCounts::Udp;
                    bridges.udp = count;
                } else if (text == u"icmp") {
                    bridges.protocols |= BridgeCounts::Icmp;
                    bridges.icmp = count;
                } else {
                    throw std::invalid_argument("Unknown bridge protocol: " + utf8(text));
                }
                headerState = 0;
                return kAccept;
            }
            return kRefuse;
        }
        if (token == TokenKind::Number && headerState == 1) {
            if (pendingCount) {
                throw std::invalid_argument("Number of bridges has been already defined");
            }
            pendingCount = parse_uint8(narrow(text));
            headerState = 2;
            return kAccept;
        }
        return kRefuse;
    }

    void applyTo(ProxyRule& rule) const override {
        rule.kind = ProxyRuleKind::Proxify;
        applyTransport(rule);
        rule.bridges = bridges;
        applyIPVersion(rule);
        Expression::applyTo(rule);
    }

    BridgeCounts bridges;
    std::optional<uint8_t> pendingCount;
    uint32_t headerState = 0;
};

class HasOnlyConnProtoInHeader : public BodyRule<kv_list::SystemItem>,
                                 public HasConnTransportInHeader,
                                 public HasConnIPVersionInHeader {
public:
    using BodyRule::BodyRule;

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        ConsumeResult result;
        if (passDown(token, text, result) || consumeBrace(token, result)) {
            return result;
        }
        if (token == TokenKind::Identifier && (parseTransport(text) || parseIPVersion(text))) {
            return kAccept;
        }
        return kRefuse;
    }

    void applyTo(ProxyRule& rule) const override {
        applyKind(rule);
        applyTransport(rule);
        applyIPVersion(rule);
        Expression::applyTo(rule);
    }

    virtual void applyKind(ProxyRule& rule) const = 0;
};

template <ProxyRuleKind Kind> class SimpleRule : public HasOnlyConnProtoInHeader {
public:
    using HasOnlyConnProtoInHeader::HasOnlyConnProtoInHeader;
    void applyKind(ProxyRule& rule) const override { rule.kind = Kind; }
};

using Pass = SimpleRule<ProxyRuleKind::Pass>;
using Drop = SimpleRule<ProxyRuleKind::Drop>;
using LogError = SimpleRule<ProxyRuleKind::LogError>;
using ForceRegion = SimpleRule<ProxyRuleKind::ForceRegion>;

class LogConnection : public SimpleRule<ProxyRuleKind::LogConnection> {
public:
    using SimpleRule::SimpleRule;
    void applyTo(ProxyRule& rule) const override {
        HasOnlyConnProtoInHeader::applyTo(rule);
        if (!rule.duration) {
            throw std::invalid_argument("Rule logconnection must have duration");
        }
    }
};

class Redirect : public Expression {
public:
    explicit Redirect(ParseContext* context) : Expression(context) { takesWhitespace = true; }

    ConsumeResult consume(TokenKind token, std::u16string_view text) override {
        const bool wasAfterWhitespace = afterWhitespace;
        afterWhitespace = false;
        if (token == TokenKind::Semicolon) {
            if (source.empty()) {
                throw std::invalid_argument("Source domain name is not defined");
            }
            if (destination.empty()) {
                throw std::invalid_argument("Destination domain name is not defined");
            }
            finished = true;
            return kAccept;
        }
        if (token == TokenKind::Whitespace) {
            afterWhitespace = true;
            return kAccept;
        }
        if (token == TokenKind::Identifier && text == u"to" && wasAfterWhitespace) {
            part = 1;
            return kAccept;
        }
        (part == 0 ? source : destination) += text;
        return kAccept;
    }

    void applyTo(ProxyRule& rule) const override {
        rule.kind = ProxyRuleKind::Redirect;
        if (!rule.redirect) {
            rule.redirect = std::make_unique<RedirectTarget>();
        }
        rule.redirect->source = utf8(source);
        rule.redirect->destination = utf8(destination);
        Expression::applyTo(rule);
    }

    // Kept in UTF-16 until export, so that a character split over two tokens is joined before encoding.
    std::u16string source;
    std::u16string destination;
    uint32_t part = 0;
    bool afterWhitespace = false;
};

class UnknownExpr : public Expression {
public:
    UnknownExpr(ParseContext* context, std::u16string_view word) : Expression(context), word(word) {}

    ConsumeResult consume(TokenKind token, std::u16string_view) override {
        if (token == TokenKind::RightBrace) {
            finished = true;
        }
        return kAccept;
    }

    void applyTo(ProxyRule& rule) const override {
        rule.kind = ProxyRuleKind::Unknown;
        if (!rule.errors) {
            rule.errors = std::make_unique<std::vector<std::string>>();
        }
        rule.errors->push_back("Unknown rule: " + utf8(word));
    }

    std::u16string word;
};

std::unique_ptr<Expression> makeRule(ParseContext* context, std::u16string_view word) {
    if (word == u"default") {
        return std::make_unique<Default>(context);
    }
    if (word == u"proxify") {
        return std::make_unique<Proxify>(context);
    }
    if (word == u"pass") {
        return std::make_unique<Pass>(context);
    }
    if (word == u"drop") {
        return std::make_unique<Drop>(context);
    }
    if (word == u"define") {
        return std::make_unique<Define>(context);
    }
    if (word == u"redirect") {
        return std::make_unique<Redirect>(context);
    }
    if (word == u"logconnection") {
        return std::make_unique<LogConnection>(context);
    }
    if (word == u"logerror") {
        return std::make_unique<LogError>(context);
    }
    if (word == u"forceregion") {
        return std::make_unique<ForceRegion>(context);
    }
    return std::make_unique<UnknownExpr>(context, word);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Tree

const std::vector<std::u16string>& ParseContext::variable(std::u16string_view token) {
    auto found = variables.find(std::u16string(token));
    if (found == variables.end()) {
        throw std::runtime_error("Variable `" + utf8(token) + "` is undefined");
    }
    expandedValues += found->second.size();
    for (const auto& value : found->second) {
        expandedUnits += value.size();
    }
    if (expandedValues > kMaxExpandedValues || expandedUnits > kMaxExpandedUnits) {
        throw std::length_error("Variables expand to too many values: more than " + std::to_string(kMaxExpandedValues) +
                                " values or " + std::to_string(kMaxExpandedUnits) + " characters");
    }
    return found->second;
}

void Expression::applyTo(ProxyRule& rule) const {
    for (const auto& child : children) {
        child->applyTo(rule);
    }
}

bool Expression::passDown(TokenKind kind, std::u16string_view text, ConsumeResult& out) {
    if (children.empty() || children.back()->finished) {
        return false;
    }
    Expression& child = *children.back();
    if (kind == TokenKind::Whitespace && !child.takesWhitespace) {
        out = kAccept;
        return true;
    }
    ConsumeResult result = child.consume(kind, text);
    if (!result.consumed) {
        return false;
    }
    out = {result.ok, true};
    return true;
}

ConsumeResult Root::consume(TokenKind kind, std::u16string_view text) {
    if (inComment) {
        if (kind == TokenKind::NewLine) {
            inComment = false;
        }
        return kAccept;
    }
    if (kind == TokenKind::CommentStart) {
        inComment = true;
        return kAccept;
    }
    if (kind == TokenKind::NewLine) {
        return kAccept;
    }
    ConsumeResult result;
    if (passDown(kind, text, result)) {
        return result;
    }
    if (kind == TokenKind::LeftBracket) {
        children.push_back(std::make_unique<Attribute>(context));
        childOffsets.push_back(context->tokenOffset);
        return kAccept;
    }
    if (kind == TokenKind::Whitespace) {
        return kAccept;
    }
    if (kind != TokenKind::Identifier) {
        return kRefuse;
    }
    auto rule = makeRule(context, text);
    // Attributes written before the rule word belong to the rule, nearest first.
    std::size_t offset = context->tokenOffset;
    while (!children.empty() && dynamic_cast<Attribute*>(children.back().get()) != nullptr) {
        rule->children.push_back(std::move(children.back()));
        children.pop_back();
        offset = childOffsets.back(); // the rule starts with its first attribute
        childOffsets.pop_back();
    }
    children.push_back(std::move(rule));
    childOffsets.push_back(offset);
    return kAccept;
}

ProxyRules Root::exportRules() const {
    auto rules = std::make_shared<ProxyRuleList>();
    rules->reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto rule = std::make_shared<ProxyRule>();
        rule->textOffset = childOffsets[i];
        context->tokenOffset = rule->textOffset;
        rules->push_back(rule);
        children[i]->applyTo(*rule);
    }
    return rules;
}

// ---------------------------------------------------------------------------------------------------------
// Tokenizer

void tokenize_proxy_rules(std::u16string_view text,
                          const std::function<ConsumeResult(TokenKind, std::u16string_view)>& sink,
                          std::size_t* offset) {
    // Longest match over the token classes. The classes of the pending text are tracked as it grows instead
    // of testing the whole text again at each character, so a long token costs its length, not its square.
    constexpr std::size_t kKinds = 25;
    std::array<std::size_t, kKinds> lengths{};
    std::size_t start = 0;
    std::size_t length = 0;
    bool identifier = false, variable = false, number = false, digitsOnly = false;

    auto emit = [&]() {
        std::size_t best = 0;
        for (std::size_t kind = 1; kind < kKinds; ++kind) {
            if (lengths[kind] > lengths[best]) {
                best = kind;
            }
        }
        const std::u16string_view token = text.substr(start, length);
        if (offset) {
            *offset = start;
        }
        ConsumeResult result = sink(static_cast<TokenKind>(best), token);
        if (!result.ok || !result.consumed) {
            throw std::invalid_argument("Cannot parse token: " + utf8(token));
        }
        start += length;
        length = 0;
        lengths.fill(0);
    };

    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        const std::size_t L = length + 1;
        bool matched = false;
        auto set = [&](TokenKind kind) {
            lengths[static_cast<std::size_t>(kind)] = L;
            matched = true;
        };

        if (L == 1) {
            identifier = isLetter(c);
            variable = c == u'$';
            number = isDigit(c);
            digitsOnly = number;
        } else {
            const char16_t first = text[start];
            identifier = identifier && isWordChar(c);
            variable = variable && (L == 2 ? isLetter(c) : isWordChar(c));
            const bool duration = digitsOnly && (c == u's' || c == u'm' || c == u'h');
            number = number && isDigit(c);
            digitsOnly = digitsOnly && isDigit(c);
            if (duration) {
                set(TokenKind::Duration);
            }
            if (L == 2 && first == u'\\' && c == u' ') {
                set(TokenKind::EscapedSpace);
            }
            if (L == 2 && first == u'/' && c == u'/') {
                set(TokenKind::CommentStart);
            }
        }
        if (variable) {
            set(TokenKind::Variable);
        }
        if (identifier) {
            set(TokenKind::Identifier);
        }
        if (number) {
            set(TokenKind::Number);
        }
        if (L == 1) {
            if (c == u'\\') {
                set(TokenKind::EscapedSpace);
            } else if (c == u'/') {
                set(TokenKind::CommentStart);
            }
            TokenKind single = TokenKind::Other;
            if (isWhitespace(c)) {
                single = TokenKind::Whitespace;
            } else {
                switch (c) {
                case u'\n':
                    single = TokenKind::NewLine;
                    break;
                case u',':
                    single = TokenKind::Comma;
                    break;
                case u':':
                    single = TokenKind::Colon;
                    break;
                case u';':
                    single = TokenKind::Semicolon;
                    break;
                case u'.':
                    single = TokenKind::Dot;
                    break;
                case u'-':
                    single = TokenKind::Minus;
                    break;
                case u'_':
                    single = TokenKind::Underscore;
                    break;
                case u'*':
                    single = TokenKind::Asterisk;
                    break;
                case u'/':
                    single = TokenKind::Slash;
                    break;
                case u'{':
                    single = TokenKind::LeftBrace;
                    break;
                case u'}':
                    single = TokenKind::RightBrace;
                    break;
                case u'(':
                    single = TokenKind::LeftParen;
                    break;
                case u')':
                    single = TokenKind::RightParen;
                    break;
                case u'[':
                    single = TokenKind::LeftBracket;
                    break;
                case u']':
                    single = TokenKind::RightBracket;
                    break;
                default:
                    break;
                }
            }
            set(single);
        }

        if (L >= 2 && !matched) {
            // The character starts the next token; it is read again.
            emit();
            continue;
        }
        length = L;
        ++i;
    }
    if (length > 0) {
        emit();
    }
}

ProxyRules compile_proxy_rules(std::u16string_view lowered, std::shared_ptr<const Datacenters> datacenters,
                               std::shared_ptr<const IpGroupTable> ipGroups, RuleErrorLog logError,
                               std::size_t* failedAt) {
    if (lowered.size() > kMaxRuleTextLength) {
        throw std::length_error("Rule text is too long: " + std::to_string(lowered.size()) +
                                " characters, the limit is " + std::to_string(kMaxRuleTextLength));
    }
    ParseContext context;
    context.datacenters = std::move(datacenters);
    context.ipGroups = std::move(ipGroups);
    context.logError = std::move(logError);
    Root root(&context);
    try {
        tokenize_proxy_rules(
            lowered, [&root](TokenKind kind, std::u16string_view text) { return root.consume(kind, text); },
            &context.tokenOffset);
        return root.exportRules();
    } catch (...) {
        if (failedAt) {
            *failedAt = context.tokenOffset;
        }
        throw;
    }
}

} // namespace tarnova
