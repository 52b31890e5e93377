#pragma once

#include <csignal>

#include <sys/resource.h>

namespace vl::test {

// While it lives, no file of the process may grow past `bytes` (a write past it fails
// with "File too large"), as on a disk nearly full.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void lift()
    {
        if (lifted_)
            return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previousSignal_);
    }

private:
    rlimit old_{};
    void (*previousSignal_)(int) = nullptr;
    bool lifted_ = false;
};

} // namespace vl::test
