/*
 * Runs a program in a child process and collects what it writes to standard output and standard
 * error through two pipes, until both pipes close or a deadline passes, then reaps the child. The
 * environment and argument arrays are built before fork, so the child only redirects descriptors,
 * changes directory and calls execve. The file and line helpers are plain stream wrappers.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

ChildResult RunChild(const std::vector<std::string> &argv, const ChildOptions &options) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");

    // Build the child's environment before forking.
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const char *eq = strchr(*e, '=');
        // Entries without '=' are skipped.
        if (eq) env[std::string(*e, eq - *e)] = eq + 1;
    }
    // An override with a value replaces the inherited one, and std::nullopt removes it.
    for (const auto &[name, value] : options.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto &[name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char *> envp, args;
    for (auto &s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // execve needs non-const char pointers, so the arguments are copied to get writable buffers.
    std::vector<std::string> argvCopy = argv;
    for (auto &s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The child leads its own process group, so kill(-pid) on timeout also reaches any
        // processes it started.
        setpgid(0, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        // Standard input comes from /dev/null, so the child can never block reading the test's
        // input.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // A failed chdir exits with 126 and a failed execve with 127, so the two show up as
        // different exit codes.
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    ChildResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // On timeout the whole group is killed; the pipes still open are closed after the loop.
        if (left <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a read error closes that pipe. The loop ends only when both are
            // closed, which means every process holding a write end has closed it.
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, got);
            }
        }
    }
    for (auto &fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    // After a timeout this reaps the killed child, leaving exited false and signal set to SIGKILL.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A final line without a newline is still returned, and empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}
