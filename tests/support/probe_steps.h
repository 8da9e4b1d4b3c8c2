// The step language of the probes: each argument is one step, its parts
// separated by '@' ("fetch@/path/libdriver.so@3").
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> SplitStep(const std::string &step) {
    std::vector<std::string> parts;
    size_t start = 0, at;
    while ((at = step.find('@', start)) != std::string::npos) {
        parts.push_back(step.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(step.substr(start));
    return parts;
}
