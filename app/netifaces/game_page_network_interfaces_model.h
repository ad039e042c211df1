#pragma once

// The game page's choice of internet connection for a game's routes while multi-internet is on: "All", then
// one row per interface ready for multi-internet. Rebuilt whenever the interfaces model republishes its
// multi-internet list; rows hold their interface weakly.

#include "netifaces/network_interface.h"

#include <QAbstractListModel>

#include <memory>
#include <variant>
#include <vector>

namespace tarnova {

class NetworkInterfacesModel;

class GamePageNetworkInterfacesModel : public QAbstractListModel {
    Q_OBJECT

public:
    // The "All" row holds 0; an interface row a weak reference to its record.
    using Row = std::variant<int, std::weak_ptr<NetworkInterface>>;
    static constexpr int ConnectionNameRole = Qt::UserRole + 1;

    GamePageNetworkInterfacesModel(NetworkInterfacesModel* source, QObject* parent = nullptr);
    ~GamePageNetworkInterfacesModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Valid until the next refresh; null out of range.
    const Row* at(int i) const;

    void refresh();

private:
    NetworkInterfacesModel* source_;
    std::vector<Row> rows_;
};

} // namespace tarnova
