// The lines that a probe in a child process wrote, with the look-ups that the
// tests make on them. A probe prints its own results as "= <step> <result>"
// between the library's log lines.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct ProbeLines {
    std::vector<std::string> lines;

    bool Has(const std::string &line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    size_t Count(const std::string &line) const {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // The index of the first line equal to `line` at or after `from`, or npos.
    size_t Index(const std::string &line, size_t from = 0) const {
        auto it = std::find(lines.begin() + std::min(from, lines.size()), lines.end(), line);
        return it == lines.end() ? std::string::npos : static_cast<size_t>(it - lines.begin());
    }
    // The probe's own lines, in order.
    std::vector<std::string> Steps() const {
        std::vector<std::string> steps;
        for (const auto &line : lines) {
            if (line.rfind("= ", 0) == 0) steps.push_back(line);
        }
        return steps;
    }
};
