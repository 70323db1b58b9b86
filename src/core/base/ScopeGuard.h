#pragma once
// Runs a function when the scope ends, on every path (also when a log
// write throws).

#include <utility>

template <class F> class ScopeGuard {
public:
    explicit ScopeGuard(F f) : f_(std::move(f)) { }
    ~ScopeGuard() { f_(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    F f_;
};
