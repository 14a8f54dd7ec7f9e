#pragma once
// Chip-name matching for catalogue searches.
//
// Full: the name with spaces removed contains the search text, ignoring case.
// Fuzzy: only letters and digits count, and the name holds the search text's
// characters in order with anything between them ("27512" finds "27C512").
// An empty search text matches every name.
#include <string>
#include <string_view>

namespace brenvo::catalog {

// The forms a name is compared in; computed once per name.
struct MatchKey {
    std::string full;   // upper case, no spaces
    std::string fuzzy;  // upper case, letters and digits only
};

MatchKey matchKey(std::string_view name);
// Prepares the user's text the same way; `exact` picks the Full form.
std::string prepareQuery(std::string_view text, bool exact);
bool matches(const MatchKey& key, std::string_view preparedQuery, bool exact);

}  // namespace brenvo::catalog
