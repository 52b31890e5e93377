#pragma once

#include "cloud/MemorySecretStore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace vl::fakes {

// A keyring that keeps its callers waiting while held, as a stalled Secret Service
// does: every call blocks until the test lets go (each then answers from the memory
// store) or tells the waiting calls that their deadline passed (SecretStatus::noAnswer).
// Abandoned, as the program leaves, it ends the waiting calls and answers every later
// one at once with SecretStatus::noAnswer. A call never waits past `ceiling`, so a test
// that fails cannot hang.
class HeldSecretStore : public SecretStore {
public:
    explicit HeldSecretStore(std::chrono::milliseconds ceiling = std::chrono::seconds(60)) : ceiling_(ceiling) {}

    MemorySecretStore memory;

    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // Lets every waiting call (and every later one) through.
    void release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        ++round_;
        answer_.reset();
        changed_.notify_all();
    }
    // The calls waiting now end as a keyring past its deadline; later ones wait again.
    void letDeadlinePass()
    {
        std::lock_guard lock(mutex_);
        ++round_;
        answer_ = SecretStatus::noAnswer;
        changed_.notify_all();
    }
    // Calls waiting right now.
    int waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Calls that were waiting when the store was abandoned.
    int abandonedWaits() const
    {
        std::lock_guard lock(mutex_);
        return abandonedWaits_;
    }

    void abandonRequests() override
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }

    ReadResult read(std::string_view service, std::string_view account) override
    {
        if (const auto status = wait())
            return {*status, {}};
        return memory.read(service, account);
    }
    std::int32_t write(std::string_view service, std::string_view account, std::string_view value) override
    {
        if (const auto status = wait())
            return *status;
        return memory.write(service, account, value);
    }
    std::int32_t remove(std::string_view service, std::string_view account) override
    {
        if (const auto status = wait())
            return *status;
        return memory.remove(service, account);
    }

private:
    // None: go on to the memory store; else the status to answer with.
    std::optional<std::int32_t> wait()
    {
        std::unique_lock lock(mutex_);
        if (abandoned_)
            return SecretStatus::noAnswer;
        if (!held_)
            return std::nullopt;
        const long long round = round_;
        ++waiting_;
        const bool moved = changed_.wait_for(lock, ceiling_, [&] { return round_ != round || abandoned_; });
        --waiting_;
        if (!moved)
            return SecretStatus::noAnswer;
        if (round_ == round) {
            ++abandonedWaits_;
            return SecretStatus::noAnswer;
        }
        return answer_;
    }

    const std::chrono::milliseconds ceiling_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    long long round_ = 0;
    std::optional<std::int32_t> answer_;
    int waiting_ = 0;
    bool abandoned_ = false;
    int abandonedWaits_ = 0;
};

} // namespace vl::fakes
