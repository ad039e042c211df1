#include "dns/dns_pinger.h"

#include "dns/dns_message.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>

namespace tarnova {

DnsPinger::DnsPinger(QObject* parent)
    : QObject(parent), nextId_(static_cast<quint16>(QRandomGenerator::global()->generate())) {
    socket_.bind(QHostAddress::Any, 0);
    connect(&socket_, &QUdpSocket::readyRead, this, &DnsPinger::readReplies);
}

void DnsPinger::setQueryName(const QString& name) {
    queryName_ = name.toLatin1();
}

QByteArray DnsPinger::buildQuery(quint16 id) const {
    QByteArray query;
    query.reserve(dns::kHeaderSize + queryName_.size() + 6);
    const char header[12] = {static_cast<char>(id >> 8), static_cast<char>(id), 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    query.append(header, sizeof header);
    for (const QByteArray& label : queryName_.split('.')) {
        if (label.isEmpty() || label.size() > static_cast<int>(dns::kMaxLabelLength)) {
            continue;
        }
        query.append(static_cast<char>(label.size()));
        query.append(label);
    }
    const char tail[5] = {0, 0, static_cast<char>(dns::kTypeA), 0, static_cast<char>(dns::kClassIn)};
    query.append(tail, sizeof tail);
    return query;
}

void DnsPinger::ping(const QHostAddress& address, int timeoutMs) {
    const quint16 id = nextId_++;
    if (auto old = pending_.find(id); old != pending_.end()) {
        delete old->timer;
        pending_.erase(old);
    }
    Pending pending;
    pending.address = address;
    pending.timer = new QTimer(this);
    pending.timer->setSingleShot(true);
    connect(pending.timer, &QTimer::timeout, this, [this, id] {
        auto it = pending_.find(id);
        if (it == pending_.end()) {
            return;
        }
        it->timer->deleteLater();
        pending_.erase(it);
        emit failed(QAbstractSocket::SocketTimeoutError);
    });
    pending.sent.start();
    pending.timer->start(timeoutMs);
    pending_.insert(id, pending);
    socket_.writeDatagram(buildQuery(id), address, port_);
}

void DnsPinger::readReplies() {
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        const QByteArray data = datagram.data();
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        const size_t size = static_cast<size_t>(data.size());
        if (size < dns::kHeaderSize || (bytes[2] & 0x80) == 0 || (bytes[2] & 0x78) != 0 ||
            dns::read16(bytes + 4) != 1) {
            continue;
        }
        auto it = pending_.find(dns::read16(bytes));
        if (it == pending_.end() || datagram.senderPort() != port_ ||
            !datagram.senderAddress().isEqual(it->address, QHostAddress::TolerantConversion)) {
            continue;
        }
        const int rtt = static_cast<int>(it->sent.elapsed());
        const QHostAddress address = it->address;
        it->timer->deleteLater();
        pending_.erase(it);
        emit success(rtt, -1);
        if (!reportReplies_) {
            continue;
        }
        bool hasAddresses = false;
        const dns::Message message(bytes, size);
        if (auto question = dns::read_response_question(message)) {
            dns::RecordReader reader(message, question->end, dns::answer_count(message));
            dns::ResourceRecord record;
            while (!hasAddresses && reader.next(record) == dns::RecordReader::Step::record) {
                hasAddresses =
                    record.klass == dns::kClassIn && ((record.type == dns::kTypeA && record.data_length == 4) ||
                                                      (record.type == dns::kTypeAaaa && record.data_length == 16));
            }
        }
        emit dnsReply(address, hasAddresses, rtt);
    }
}

} // namespace tarnova
