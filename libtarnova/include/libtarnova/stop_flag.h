#pragma once

#include <libtarnova/export.h>

#include <atomic>
#include <memory>

namespace libtarnova {

// A non-owning view of the facade's stop flag. Once the facade is gone the view reads "not stopped".
class TARNOVA_API BorrowedStopFlag {
public:
    BorrowedStopFlag() = default;
    explicit BorrowedStopFlag(std::shared_ptr<std::atomic<bool>> owner) : flag_(owner) {}

    bool is_stop_requested() const noexcept {
        if (auto flag = flag_.lock()) {
            return flag->load();
        }
        return false;
    }

private:
    std::weak_ptr<std::atomic<bool>> flag_;
};

} // namespace libtarnova
