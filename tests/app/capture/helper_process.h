#pragma once

// A helper program run as a child process, talked to line by line through its standard input and output.

#include <chrono>
#include <string>
#include <vector>

namespace capture_test {

class HelperProcess {
public:
    explicit HelperProcess(const std::vector<std::string>& arguments);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }
    bool write_line(const std::string& line);
    // The next line of output, or empty after the time-out or at the end of output.
    std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A request line and its answer.
    std::string ask(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // SIGKILL and reap.
    void kill();
    // Closes standard input and waits for the end.
    void finish();

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

// The value of `key=` in a line of words, empty when absent.
std::string field(const std::string& line, const std::string& key);

} // namespace capture_test
