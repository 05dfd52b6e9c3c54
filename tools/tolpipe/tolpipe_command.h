#pragma once
// tolpipe: the operator's client of the service's management socket.

#include <iosfwd>
#include <string>
#include <vector>

// Runs one command line (without the program name). Returns the exit code:
// 0 done, 1 the service did not answer or a send got fewer answers than
// asked for, 2 a usage error.
int runTolpipe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
