#include "log_lines.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace capture_test {

LogLines& log_lines() {
    static auto lines = std::make_shared<LogLines>();
    return *lines;
}

} // namespace capture_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    auto log = tarnova::Log::create();
    log->addWriter(std::shared_ptr<tarnova::Log::Writer>(&capture_test::log_lines(), [](auto*) {}));
    return RUN_ALL_TESTS();
}
