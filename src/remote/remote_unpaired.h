// The connections of one port whose peer is not welcomed yet (a request
// being read or answered, a WebSocket before its welcome), by the peer's
// address: at most `per_address` of one address, whose own oldest is cut off
// when it opens one more, and `total` in all, past which the oldest of them
// all goes, whatever its address. A crowd from one address so cuts only its
// own; a crowd over many addresses cuts by age, so a peer that is served in a
// moment finishes before its turn comes, and the ones cut are those that have
// held a connection open the longest without pairing. The addresses are kept
// in order, not hashed: no peer can aim at the table. When the last of a
// crowd has gone, the allocator hands back what they took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace remote_unpaired {

// A connection held here, which a newer one may cut off.
class Cuttable {
public:
    virtual ~Cuttable() = default;
    virtual void cut() = 0;
};

class Unpaired : public std::enable_shared_from_this<Unpaired> {
public:
    // A connection's place among them; letting go of it leaves them.
    class Ticket {
    public:
        Ticket(std::shared_ptr<Unpaired> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
        ~Ticket() { owner_->leave(id_); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // Another connection takes this place at its age (a WebSocket that
        // its request became).
        void pass_to(std::weak_ptr<Cuttable> connection) { owner_->pass(id_, std::move(connection)); }
        // The bytes the connection holds for its peer now (its request head so far).
        void hold(std::size_t bytes) { owner_->hold(id_, bytes); }

    private:
        std::shared_ptr<Unpaired> owner_;
        std::uint64_t id_;
    };

    Unpaired(std::size_t total, std::size_t per_address) : total_(total), per_address_(per_address) {}

    // `address` without its port. Cuts another one off where the bounds ask
    // for it (outside the lock).
    std::unique_ptr<Ticket> admit(const std::string& address, std::weak_ptr<Cuttable> connection);

    // How many are held, and the bytes they said they hold.
    std::size_t count() const;
    std::size_t held_bytes() const;

private:
    using Addresses = std::map<std::string, std::deque<std::uint64_t>>;
    struct Held {
        Addresses::iterator address;
        std::weak_ptr<Cuttable> connection;
        std::size_t bytes = 0;
    };
    using ByAge = std::map<std::uint64_t, Held>;

    void leave(std::uint64_t id);
    void pass(std::uint64_t id, std::weak_ptr<Cuttable> connection);
    void hold(std::uint64_t id, std::size_t bytes);
    // With lock_ held: forgets the connection (and its address when it held no other).
    void forget(ByAge::iterator at);

    // Connections at once after which the last one's end hands memory back.
    static constexpr std::size_t TRIM_AFTER_CONNECTIONS = 16;

    const std::size_t total_;
    const std::size_t per_address_;
    mutable std::mutex lock_;
    Addresses addresses_;  // each address's ids, oldest first
    ByAge by_age_;         // ids are handed out in order, so the first is the oldest
    std::size_t held_bytes_ = 0;
    std::size_t peak_ = 0;  // the most held at once since the last hand-back
    std::uint64_t last_id_ = 0;
};

} // namespace remote_unpaired
