#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tool.hpp"

int main(int argc, char** argv) {
    // A reader that has gone shows as a failed write, which the commands handle.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zuvo::cli::run(words, std::cin, std::cout, std::cerr);
}
