// The step language of the probes: each argument is one step, its parts
// separated by '@' ("fetch@/path/libdriver.so@3"). A probe keeps its steps in
// a table whose rows hold a name, the number of parts that the step takes
// (its name included) and a handler: FindStep finds a step's row, RunSteps
// runs a command line of steps. (A probe that runs one scenario per process
// finds its row the same way, with the arguments as the parts.)
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

using Parts = std::vector<std::string>;

inline Parts SplitStep(const std::string &step) {
    Parts parts;
    size_t start = 0, at;
    while ((at = step.find('@', start)) != std::string::npos) {
        parts.push_back(step.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(step.substr(start));
    return parts;
}

// A row's number of parts for a step whose last part repeats ("call@D@NAME@ARG...").
constexpr size_t kOrMoreParts = size_t{1} << (sizeof(size_t) * 8 - 1);
constexpr size_t OrMore(size_t parts) { return parts | kOrMoreParts; }

// The row of `table` named by the step's first part that takes as many parts
// as the step has, or nullptr.
template <class Row, size_t N>
const Row *FindStep(const Row (&table)[N], const Parts &parts) {
    if (parts.empty()) return nullptr;
    for (const Row &row : table) {
        size_t least = row.parts & ~kOrMoreParts;
        bool takes = row.parts & kOrMoreParts ? parts.size() >= least : parts.size() == least;
        if (takes && parts[0] == row.name) return &row;
    }
    return nullptr;
}

// Runs the steps first..end in order with the rows' handlers,
// int run(const std::string &step, const Parts &parts), flushing standard
// output after each. Returns 0; or 2, with "unknown step <step>" on standard
// error, at a step that no row takes; or the first handler's result that is
// not 0, where the run stops.
template <class Row, size_t N>
int RunSteps(const Row (&table)[N], char **first, char **end) {
    for (char **arg = first; arg < end; ++arg) {
        const std::string step = *arg;
        const Parts parts = SplitStep(step);
        const Row *row = FindStep(table, parts);
        if (row == nullptr) {
            fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        if (int rc = row->run(step, parts)) return rc;
        fflush(stdout);
    }
    return 0;
}
