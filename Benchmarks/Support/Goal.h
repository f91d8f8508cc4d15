#pragma once

#include <cstdio>
#include <string>

// Prints one performance goal in the form every benchmark program shares:
// "GOAL <name> <value> (target <op> <number>)".
inline void printGoal(const std::string& name, double value, const std::string& op, double target) {
    std::printf("GOAL %s %.3f (target %s %g)\n", name.c_str(), value, op.c_str(), target);
    std::fflush(stdout);
}
