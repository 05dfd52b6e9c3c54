/*
 * Passes the arguments after the program name to runTolpipe and exits with its result.
 */
#include <iostream>

#include "tools/tolpipe/tolpipe_command.h"

int main(int argc, char** argv) {
    return runTolpipe(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
