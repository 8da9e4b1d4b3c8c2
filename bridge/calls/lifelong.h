// Objects that live as long as the process.
//
// glibc's exit runs the destructors of a library's static objects while the
// library may still be used: by other threads, which go on running, and by
// the host's own at-exit handlers and static destructors, which run after
// those of a library loaded later than they were registered (a driver that a
// driver manager loads). A destroyed condition variable waits for its
// waiters, so exit would hang beside a thread that waits in the library; a
// destroyed vector or string is freed memory that later calls would use. So
// the library's shared objects are built in storage of their own when the
// library is loaded and never destroyed: Lifelong has a trivial destructor,
// and nothing of it is registered for the process's end. (The exports test
// keeps such registrations out of the library's objects.)
#pragma once

#include <new>
#include <utility>

template <class T>
class Lifelong {
public:
    template <class... Args>
    explicit Lifelong(Args &&...args) {
        ::new (static_cast<void *>(storage)) T(std::forward<Args>(args)...);
    }
    Lifelong(const Lifelong &) = delete;
    Lifelong &operator=(const Lifelong &) = delete;

    T &operator*() { return *std::launder(reinterpret_cast<T *>(storage)); }
    T *operator->() { return &**this; }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};
