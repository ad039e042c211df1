#include "dns/dns_server_entry.h"

namespace tarnova {

DnsServer::DnsServer(QObject* parent) : QObject(parent) {
    connect(this, &DnsServer::responseTimeMsChanged, this, &DnsServer::updateStatus, Qt::DirectConnection);
}

void DnsServer::setName(const QString& value) {
    if (name_ != value) {
        name_ = value;
        emit nameChanged();
    }
}

void DnsServer::setPrimaryIp(const QString& value) {
    if (primaryIp_ != value) {
        primaryIp_ = value;
        emit primaryIpChanged();
    }
}

void DnsServer::setSecondaryIp(const QString& value) {
    if (secondaryIp_ != value) {
        secondaryIp_ = value;
        emit secondaryIpChanged();
    }
}

void DnsServer::setIndex(int value) {
    if (index_ != value) {
        index_ = value;
        emit indexChanged();
    }
}

void DnsServer::setResponseTimeMs(int value) {
    if (responseTimeMs_ != value) {
        responseTimeMs_ = value;
        emit responseTimeMsChanged();
    }
}

void DnsServer::setIsFastest(bool value) {
    if (isFastest_ != value) {
        isFastest_ = value;
        emit isFastestChanged();
    }
}

void DnsServer::updateStatus() {
    Status status;
    if (responseTimeMs_ == kNotMeasured) {
        status = NotMeasured;
    } else if (responseTimeMs_ <= 50) {
        status = Good;
    } else if (responseTimeMs_ <= 100) {
        status = Fair;
    } else if (responseTimeMs_ <= 200) {
        status = Poor;
    } else {
        status = Unresponsive;
    }
    if (status != status_) {
        status_ = status;
        emit statusChanged();
    }
}

} // namespace tarnova
