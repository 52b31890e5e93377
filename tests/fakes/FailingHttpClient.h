#pragma once

#include "cloud/HttpClient.h"

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace vl::fakes {

// The process's HTTP client with failures of the test's choosing slipped in: the
// next request that a planted failure's `matches` accepts ends with its error and
// never goes out. Stands in for what a loopback server cannot do cheaply, such as a
// request that runs out of time.
class FailingHttpClient : public HttpClient {
public:
    explicit FailingHttpClient(HttpClient& next = sharedHttpClient()) : next_(next) {}

    void failNext(std::function<bool(const HttpRequest&)> matches, HttpError error)
    {
        std::lock_guard lock(mutex_);
        planted_.emplace_back(std::move(matches), std::move(error));
    }

    HttpResponse perform(const HttpRequest& request, std::stop_token stop) override
    {
        {
            std::lock_guard lock(mutex_);
            for (auto it = planted_.begin(); it != planted_.end(); ++it)
                if (it->first(request)) {
                    const HttpError error = it->second;
                    planted_.erase(it);
                    throw error;
                }
        }
        return next_.perform(request, stop);
    }

private:
    HttpClient& next_;
    std::mutex mutex_;
    std::deque<std::pair<std::function<bool(const HttpRequest&)>, HttpError>> planted_;
};

} // namespace vl::fakes
