#include "netifaces/game_page_network_interfaces_model.h"

#include "netifaces/network_interfaces_model.h"

namespace tarnova {

GamePageNetworkInterfacesModel::GamePageNetworkInterfacesModel(NetworkInterfacesModel* source, QObject* parent)
    : QAbstractListModel(parent), source_(source) {
    connect(source_, &NetworkInterfacesModel::miInterfacesModelChanged, this, &GamePageNetworkInterfacesModel::refresh);
    refresh();
}

GamePageNetworkInterfacesModel::~GamePageNetworkInterfacesModel() = default;

int GamePageNetworkInterfacesModel::rowCount(const QModelIndex&) const {
    return static_cast<int>(rows_.size());
}

QVariant GamePageNetworkInterfacesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || role != ConnectionNameRole) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (std::holds_alternative<int>(row)) {
        return tr("All");
    }
    if (const auto record = std::get<std::weak_ptr<NetworkInterface>>(row).lock()) {
        return record->name;
    }
    return {};
}

QHash<int, QByteArray> GamePageNetworkInterfacesModel::roleNames() const {
    return {{ConnectionNameRole, "connectionName"}};
}

const GamePageNetworkInterfacesModel::Row* GamePageNetworkInterfacesModel::at(int i) const {
    if (i < 0 || i >= rowCount()) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(i)];
}

void GamePageNetworkInterfacesModel::refresh() {
    beginResetModel();
    rows_.clear();
    rows_.emplace_back(0);
    for (const auto& record : source_->miInterfaces()) {
        if (record->isMiReady()) {
            rows_.emplace_back(std::weak_ptr<NetworkInterface>(record));
        }
    }
    endResetModel();
}

} // namespace tarnova
