#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tarnova {

// Checks the rule file at a path: the result text ("Success" first when the file is sound) and each problem
// with its place, one per line. The frame cannot reach the rule language, which stands above it; the
// program's main hands the check in.
struct ProxyRuleCheck {
    std::string result;
    std::string located;
};
using ProxyRuleFileCheck = ProxyRuleCheck (*)(const std::string& path);

class AppFrame;
struct CommandLineInterface;

// Makes the program's application object. It stands above the frame and knows every subsystem, so the
// program's main hands its maker in.
using AppFactory = std::function<std::unique_ptr<AppFrame>(int& argc, char** argv, CommandLineInterface* commandLine)>;

// The whole life of the program: start-up, the event loop and the tear-down; returns the exit status.
int tarnovaMain(int argc, char** argv, const AppFactory& createApp, ProxyRuleFileCheck checkRuleFile = nullptr);

} // namespace tarnova
