/*
 * Passes the command-line words to runProgram.
 */
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "program.hpp"

int main(int argc, char** argv) {
    // Writes to a closed pipe then fail instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zuvo::companion::runProgram(words, std::cout, std::cerr);
}
