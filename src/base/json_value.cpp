/*
 * Keeps keyed_hash out of the header, whose IndexedMap calls member_hash.
 */
#include "base/json_value.h"

#include "base/keyed_hash.h"

namespace json_value {

std::size_t member_hash(std::string_view key) { return keyed_hash::hash(key); }

}  // namespace json_value
