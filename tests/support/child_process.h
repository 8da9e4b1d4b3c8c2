// Runs a program in a child process with a chosen environment and collects
// what it wrote. Behaviour that is fixed per process (the log switch, the
// runtime's start and shutdown) is tested this way.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ChildResult {
    bool exited = false;  // ended through exit or return
    int exitCode = -1;    // when exited
    int signal = 0;       // when killed by a signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ChildOptions {
    // Variables to set (a value) or remove (std::nullopt) in the child.
    std::map<std::string, std::optional<std::string>> env;
    std::string workingDirectory;
    int timeoutSeconds = 60;
};

ChildResult RunChild(const std::vector<std::string> &argv, const ChildOptions &options = {});

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);

// The lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string &text);
