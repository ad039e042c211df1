#pragma once

namespace tarnova {

// The whole life of the program: start-up, the event loop and the tear-down; returns the exit status.
int tarnovaMain(int argc, char** argv);

} // namespace tarnova
