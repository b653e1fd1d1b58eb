#include <iostream>
#include <string>
#include <vector>

#include "tool.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zuvo::cli::run(words, std::cin, std::cout, std::cerr);
}
