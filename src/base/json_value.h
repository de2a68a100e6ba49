// The program's dynamic values (settings, documents, records on queues,
// commands of paired devices): JSON values whose objects keep their members
// in the order they were given, as the files are written in that order. An
// object finds a member through a hashed index of its positions once it has
// more than a few, so reading or merging an object of n members costs in
// proportion to n, whatever n is (an order kept in a plain list would cost
// n² there: 100 000 keys took 22 s). The index hashes with a key drawn at
// random once a process (SipHash), so no one who writes a file or a message
// can choose keys that fall into one run of slots.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace json_value {

// A member's name hashed under this process's secret key (SipHash-2-4).
std::size_t member_hash(std::string_view key);

// A map that keeps its members in the order they were put in, with the
// interface the JSON library asks of an object type (that of its
// ordered_map). The members are a vector's elements that only the map's
// own operations change (the vector is no public base), so the index
// follows every change.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMap : private std::vector<std::pair<const Key, T>, Allocator> {
public:
    using key_type = Key;
    using mapped_type = T;
    using Container = std::vector<std::pair<const Key, T>, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using reverse_iterator = typename Container::reverse_iterator;
    using const_reverse_iterator = typename Container::const_reverse_iterator;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using value_type = typename Container::value_type;
    using reference = typename Container::reference;
    using const_reference = typename Container::const_reference;
    using allocator_type = typename Container::allocator_type;
    using key_compare = std::equal_to<>;

    using Container::begin;
    using Container::capacity;
    using Container::cbegin;
    using Container::cend;
    using Container::crbegin;
    using Container::crend;
    using Container::empty;
    using Container::end;
    using Container::get_allocator;
    using Container::max_size;
    using Container::rbegin;
    using Container::rend;
    using Container::reserve;
    using Container::size;

    IndexedMap() noexcept(noexcept(Container())) : Container{} {}
    explicit IndexedMap(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
    template <class It>
    IndexedMap(It first, It last, const Allocator& alloc = Allocator()) : Container{first, last, alloc}
    {
        reindex();
    }
    IndexedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container{init, alloc}
    {
        reindex();
    }
    IndexedMap(const IndexedMap& other) : Container(other), slots_(other.slots_) {}
    IndexedMap(IndexedMap&& other) noexcept = default;
    IndexedMap& operator=(const IndexedMap& other)
    {
        if (this != &other) {
            Container::operator=(other);
            slots_ = other.slots_;
        }
        return *this;
    }
    IndexedMap& operator=(IndexedMap&& other) noexcept = default;
    ~IndexedMap() = default;
    friend void swap(IndexedMap& a, IndexedMap& b) noexcept
    {
        a.members().swap(b.members());
        a.slots_.swap(b.slots_);
    }
    friend bool operator==(const IndexedMap& a, const IndexedMap& b) { return a.members() == b.members(); }
    friend auto operator<=>(const IndexedMap& a, const IndexedMap& b) { return a.members() <=> b.members(); }

    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& t)
    {
        if (const size_type at = position(key); at != this->size())
            return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
        index_last();
        return {std::prev(this->end()), true};
    }

    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    T& operator[](KeyType&& key)
    {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }
    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    const T& operator[](KeyType&& key) const
    {
        return at(key);
    }

    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    T& at(const KeyType& key)
    {
        const auto it = find(key);
        if (it == this->end())
            throw std::out_of_range("key not found");
        return it->second;
    }
    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    const T& at(const KeyType& key) const
    {
        const auto it = find(key);
        if (it == this->end())
            throw std::out_of_range("key not found");
        return it->second;
    }

    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    size_type erase(const KeyType& key)
    {
        const auto it = find(key);
        if (it == this->end())
            return 0;
        erase(it);
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last)
    {
        if (first == last)
            return first;
        const auto offset = std::distance(this->begin(), first);
        const auto removed = std::distance(first, last);
        // the keys are const: each later member is made anew in its earlier place
        for (auto it = first; std::next(it, removed) != this->end(); ++it) {
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, removed))};
        }
        Container::resize(this->size() - static_cast<size_type>(removed));
        reindex();
        return this->begin() + offset;
    }
    // Removes every member for which `drop(member)` holds, in one pass.
    template <class Drop>
    size_type erase_if(Drop drop)
    {
        const size_type before = this->size();
        size_type kept = 0;
        for (size_type i = 0; i < before; ++i) {
            if (drop(std::as_const(members()[i])))
                continue;
            if (kept != i) {
                members()[kept].~value_type();
                new (&members()[kept]) value_type{std::move(members()[i])};
            }
            ++kept;
        }
        Container::resize(kept);
        reindex();
        return before - kept;
    }
    void clear() noexcept
    {
        Container::clear();
        slots_.clear();
    }

    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    size_type count(const KeyType& key) const
    {
        return position(key) == this->size() ? 0 : 1;
    }
    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    iterator find(const KeyType& key)
    {
        return this->begin() + static_cast<std::ptrdiff_t>(position(key));
    }
    template <class KeyType, std::enable_if_t<std::is_convertible_v<const KeyType&, std::string_view>, int> = 0>
    const_iterator find(const KeyType& key) const
    {
        return this->begin() + static_cast<std::ptrdiff_t>(position(key));
    }

    std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
    std::pair<iterator, bool> insert(const value_type& value)
    {
        if (const size_type at = position(value.first); at != this->size())
            return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
        Container::push_back(value);
        index_last();
        return {std::prev(this->end()), true};
    }
    template <typename InputIt, typename = std::enable_if_t<std::is_convertible_v<
                                    typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last)
    {
        for (auto it = first; it != last; ++it)
            insert(*it);
    }

private:
    Container& members() { return *this; }
    const Container& members() const { return *this; }

    // Up to this many members are looked up one by one, without an index.
    static constexpr size_type kUnindexed = 8;
    static constexpr std::uint32_t kEmpty = 0;


    // Where `key` is among the members; size() when it is none of them.
    template <class KeyType>
    size_type position(const KeyType& key) const
    {
        const std::string_view wanted(key);
        if (slots_.empty()) {
            for (size_type i = 0; i < this->size(); ++i)
                if (std::string_view(members()[i].first) == wanted)
                    return i;
            return this->size();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = member_hash(wanted) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = slots_[slot];
            if (held == kEmpty)
                return this->size();
            if (std::string_view(members()[held - 1].first) == wanted)
                return held - 1;
        }
    }
    // Puts the member at `at` in its slot (the table has room).
    void place(size_type at)
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = member_hash(std::string_view(members()[at].first)) & mask;
        while (slots_[slot] != kEmpty)
            slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(at + 1);
    }
    // The index made anew for the members as they are now: none while they
    // are few, else a table at most half full. A key given twice (a range
    // with repeats) is found at its first place.
    void reindex()
    {
        slots_.clear();
        if (this->size() <= kUnindexed)
            return;
        std::size_t capacity = 32;  // a power of two, the mask of a slot
        while (capacity < 2 * this->size())
            capacity *= 2;
        slots_.assign(capacity, kEmpty);
        for (size_type i = 0; i < this->size(); ++i)
            if (position(members()[i].first) == this->size())
                place(i);
    }
    // The member just put last into the index.
    void index_last()
    {
        if (slots_.empty() || 2 * this->size() > slots_.size())
            reindex();
        else
            place(this->size() - 1);
    }

    std::vector<std::uint32_t> slots_;  // a member's position + 1; kEmpty for none
};

using Json = nlohmann::basic_json<IndexedMap>;

} // namespace json_value
