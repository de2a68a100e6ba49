/*
 * Keeps the open connections under one mutex in two linked maps: by_age_ holds each connection
 * under a rising id, and addresses_ lists the ids of each address. admit() makes room first, then
 * enters the newcomer and returns a Ticket, through which pass(), hold() and leave() come back
 * with the id. An id that was cut off has already left both maps, so later calls from its Ticket
 * find no entry to change.
 */
#include "remote/remote_unpaired.h"

#include <malloc.h>

#include <algorithm>

namespace remote_unpaired {

std::unique_ptr<Unpaired::Ticket> Unpaired::admit(const std::string& address, std::weak_ptr<Cuttable> connection)
{
    std::shared_ptr<Cuttable> cut;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        const auto found = addresses_.find(address);
        // With total 3, per_address 2 and ids 1 (address B), 2 and 3 (both address A) held, one
        // more from A drops 2, while one from C drops 1.
        auto victim = by_age_.end();
        if (found != addresses_.end() && found->second.size() >= per_address_)
            victim = by_age_.find(found->second.front());
        else if (by_age_.size() >= total_)
            victim = by_age_.begin();
        if (victim != by_age_.end()) {
            cut = victim->second.connection.lock();
            forget(victim);
        }
        // Looked up afresh, since forget() may just have erased this address's entry.
        const auto own = addresses_.try_emplace(address).first;
        id = ++last_id_;
        own->second.push_back(id);
        by_age_.emplace(id, Held{own, std::move(connection)});
        peak_ = std::max(peak_, by_age_.size());
    }
    // Runs after the lock is released: cut() may end the victim's Ticket, whose leave() takes the
    // same non-recursive mutex.
    if (cut)
        cut->cut();
    return std::make_unique<Ticket>(shared_from_this(), id);
}

std::size_t Unpaired::count() const
{
    std::lock_guard guard(lock_);
    return by_age_.size();
}

std::size_t Unpaired::held_bytes() const
{
    std::lock_guard guard(lock_);
    return held_bytes_;
}

void Unpaired::forget(ByAge::iterator at)
{
    auto& ids = at->second.address->second;
    ids.erase(std::find(ids.begin(), ids.end(), at->first));
    if (ids.empty())
        addresses_.erase(at->second.address);
    held_bytes_ -= at->second.bytes;
    by_age_.erase(at);
}

void Unpaired::leave(std::uint64_t id)
{
    bool last = false;
    {
        std::lock_guard guard(lock_);
        if (const auto at = by_age_.find(id); at != by_age_.end())
            forget(at);
        // a crowd gone, not each page's few requests
        last = by_age_.empty() && peak_ >= TRIM_AFTER_CONNECTIONS;
        if (last)
            peak_ = 0;
    }
    if (last)
        ::malloc_trim(0);
}

void Unpaired::pass(std::uint64_t id, std::weak_ptr<Cuttable> connection)
{
    std::lock_guard guard(lock_);
    if (const auto at = by_age_.find(id); at != by_age_.end())
        at->second.connection = std::move(connection);
}

void Unpaired::hold(std::uint64_t id, std::size_t bytes)
{
    std::lock_guard guard(lock_);
    if (const auto at = by_age_.find(id); at != by_age_.end()) {
        // The new figure replaces the earlier one: 100 and then 300 raises the sum by 200 the
        // second time.
        held_bytes_ += bytes;
        held_bytes_ -= at->second.bytes;
        at->second.bytes = bytes;
    }
}

} // namespace remote_unpaired
