#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::companion {

// A column's text: printable, in “” when it holds a space or is empty, so that it stays a word.
std::string column(std::string_view text);

// Prints rows with their columns aligned, two spaces apart, the last one unpadded.
void printTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out);

}  // namespace zuvo::companion
