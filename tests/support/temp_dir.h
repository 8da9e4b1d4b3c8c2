// A scoped temporary directory: made fresh under the system's temporary
// directory, removed with everything in it when the scope ends, so that a test
// leaves nothing behind whether it passes, fails or stops at an assertion.
#pragma once

#include <string>

class TempDir {
public:
    explicit TempDir(const std::string &prefix);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return path_; }
    // The path of an entry in the directory.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
