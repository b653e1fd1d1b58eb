#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "descriptor_output.hpp"
#include "tool.hpp"

int main(int argc, char** argv) {
    // A reader that has gone shows as a failed write, which the commands handle.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    // Written through, so that take knows which of its lines reached the output.
    zuvo::cli::DescriptorOutput output(STDOUT_FILENO);
    std::ostream out(&output);
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zuvo::cli::run(words, std::cin, out, std::cerr);
}
