#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace vl {

// Items workers hand to the owner's thread, kept here rather than in a queued event: an
// event still queued when its receiver goes is dropped with it, an item here is taken by
// the owner's teardown.
template <typename Item>
class HandOver {
public:
    void put(Item item)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }

    // Everything handed over so far, oldest first; none are left.
    std::vector<Item> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Item> items_;
};

} // namespace vl
