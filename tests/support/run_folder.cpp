/*
 * Entered saves the working directory and enters the folder. Its destructor goes back there,
 * ignoring errors, after the log has closed.
 */
#include "tests/support/run_folder.h"

RunFolder::Entered::Entered(const std::string& folder) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

RunFolder::Entered::~Entered() {
    // a destructor must not throw
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
}

RunFolder::RunFolder() : entered_(path()), log_(file("log.txt")) {}
