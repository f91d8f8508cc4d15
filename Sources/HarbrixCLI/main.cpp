/*
 * Runs the command line without its program name; the result becomes the exit status.
 */
#include "HarbrixCLI/HarbrixCLI.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return HarbrixCLI::run(std::vector<std::string>(argv + 1, argv + argc));
}
