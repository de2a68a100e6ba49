// The bounds on connections not welcomed yet: an address's own oldest goes
// past its share, the oldest of all past the total, whatever the addresses
// and however many each holds; a place passed on keeps its age.
#include "remote/remote_unpaired.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using remote_unpaired::Unpaired;

// A connection whose cut lets go of its place at once, as a closed one does.
struct Connection : remote_unpaired::Cuttable {
    void cut() override
    {
        was_cut = true;
        ticket.reset();
    }
    std::unique_ptr<Unpaired::Ticket> ticket;
    bool was_cut = false;
};

class Table {
public:
    Table(std::size_t total, std::size_t per_address) : unpaired(std::make_shared<Unpaired>(total, per_address)) {}

    // A new connection from `address`, named `name`.
    void open(const std::string& name, const std::string& address)
    {
        auto connection = std::make_shared<Connection>();
        connections[name] = connection;
        connection->ticket = unpaired->admit(address, connection);
    }
    std::vector<std::string> cut() const
    {
        std::vector<std::string> names;
        for (const auto& [name, connection] : connections)
            if (connection->was_cut)
                names.push_back(name);
        return names;
    }

    std::shared_ptr<Unpaired> unpaired;
    std::map<std::string, std::shared_ptr<Connection>> connections;
};

TEST(RemoteUnpaired, AnAddressPastItsShareCutsItsOwnOldest)
{
    Table table(100, 3);
    table.open("a1", "10.0.0.1");
    table.open("b1", "10.0.0.2");
    table.open("a2", "10.0.0.1");
    table.open("a3", "10.0.0.1");
    EXPECT_TRUE(table.cut().empty());
    table.open("a4", "10.0.0.1");
    table.open("a5", "10.0.0.1");
    EXPECT_EQ(table.cut(), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(table.unpaired->count(), 4u);
}

// Past the total the oldest goes: not the address that holds the most, nor
// the one that sorts first. A browser's several young connections from the
// address that sorts first outlast a crowd's older ones.
TEST(RemoteUnpaired, PastTheTotalTheOldestOfAllGoes)
{
    Table table(6, 16);
    table.open("crowd1", "10.0.0.9");
    table.open("crowd2", "10.0.0.8");
    for (const char* name : {"page1", "page2", "page3", "page4"})
        table.open(name, "10.0.0.1");
    EXPECT_TRUE(table.cut().empty());
    table.open("page5", "10.0.0.1");
    EXPECT_EQ(table.cut(), (std::vector<std::string>{"crowd1"}));
    table.open("crowd3", "10.0.0.7");
    EXPECT_EQ(table.cut(), (std::vector<std::string>{"crowd1", "crowd2"}));
    // then the page's oldest, as the oldest of all
    table.open("crowd4", "10.0.0.7");
    EXPECT_EQ(table.cut(), (std::vector<std::string>{"crowd1", "crowd2", "page1"}));
    EXPECT_EQ(table.unpaired->count(), 6u);
}

// A WebSocket that takes over its request's place is as old as the request,
// and is what a newer one cuts.
TEST(RemoteUnpaired, APlacePassedOnKeepsItsAge)
{
    Table table(2, 16);
    table.open("request", "10.0.0.1");
    table.open("other", "10.0.0.2");
    auto socket = std::make_shared<Connection>();
    socket->ticket = std::move(table.connections["request"]->ticket);
    socket->ticket->pass_to(socket);
    table.open("newer", "10.0.0.3");
    EXPECT_TRUE(socket->was_cut);
    EXPECT_TRUE(table.cut().empty());
    EXPECT_EQ(table.unpaired->count(), 2u);
}

TEST(RemoteUnpaired, HeldBytesAreCountedUntilTheirConnectionsLeave)
{
    Table table(2, 16);
    table.open("a", "10.0.0.1");
    table.open("b", "10.0.0.2");
    table.connections["a"]->ticket->hold(1000);
    table.connections["b"]->ticket->hold(300);
    table.connections["a"]->ticket->hold(4000);
    EXPECT_EQ(table.unpaired->held_bytes(), 4300u);
    table.open("c", "10.0.0.3");  // cuts a
    EXPECT_EQ(table.unpaired->held_bytes(), 300u);
    table.connections["b"]->ticket.reset();
    table.connections["c"]->ticket.reset();
    EXPECT_EQ(table.unpaired->held_bytes(), 0u);
    EXPECT_EQ(table.unpaired->count(), 0u);
}

} // namespace
