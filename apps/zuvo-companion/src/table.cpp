/*
 * Lays out rows of text as aligned columns in two passes, one to measure and one to pad.
 */
#include "table.hpp"

#include <algorithm>

#include "printable.hpp"

namespace zuvo::companion {
namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): “é” is two bytes but counts
// as 1, so accented names still line up.
std::size_t displayWidth(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

}  // namespace

std::string column(std::string_view text) {
    if (text.empty() || text.find(' ') != std::string_view::npos) return cli::quotedName(text);
    return cli::printable(text);
}

void printTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The subtraction can't wrap below zero, since widths[i] is the maximum over the
            // column, this cell included.
            if (i + 1 < row.size()) line += std::string(widths[i] - displayWidth(row[i]) + 2, ' ');
        }
        out << line << '\n';
    }
}

}  // namespace zuvo::companion
