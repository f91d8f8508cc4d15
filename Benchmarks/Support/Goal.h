#pragma once

#include <cstdio>
#include <string>

// Prints one performance goal in the form every benchmark program shares:
// "GOAL <name> <value> (target <op> <number>)".
inline void printGoal(const std::string& name, double value, const std::string& op, double target) {
    std::printf("GOAL %s %.3f (target %s %g)\n", name.c_str(), value, op.c_str(), target);
    std::fflush(stdout);
}

// Prints the floor of a goal beside it: the same ratio with the measured work replaced by the least any way of doing
// it costs on this machine in the same run, and what that least is. A floor on the wrong side of the target says
// the target cannot be met here: "FLOOR <name> <value> (target <op> <number>: <what>)".
inline void printFloor(const std::string& name, double value, const std::string& op, double target,
                       const std::string& what) {
    std::printf("FLOOR %s %.3f (target %s %g: %s)\n", name.c_str(), value, op.c_str(), target, what.c_str());
    std::fflush(stdout);
}
