/*
 * Builds the two forms a chip name is compared in and tests a prepared search text against one of
 * them: a substring test on the full form, or an in-order character test on the letters-and-digits
 * form.
 */
#include "catalog/match.h"

#include <cctype>

namespace brenvo::catalog {

namespace {
std::string normalise(std::string_view s, bool alnumOnly) {
    std::string r;
    r.reserve(s.size());
    for (unsigned char c : s) {
        if (c == ' ') continue;
        if (alnumOnly && !std::isalnum(c)) continue;
        r.push_back(char(std::toupper(c)));
    }
    return r;
}

// Greedy scan: each hay character equal to the next needed one advances i, so "27512" is found in
// "27C512".
bool isSubsequence(std::string_view needle, std::string_view hay) {
    size_t i = 0;
    for (char c : hay)
        if (i < needle.size() && needle[i] == c) ++i;
    return i == needle.size();
}
}  // namespace

MatchKey matchKey(std::string_view name) { return {normalise(name, false), normalise(name, true)}; }

std::string prepareQuery(std::string_view text, bool exact) { return normalise(text, !exact); }

bool matches(const MatchKey& key, std::string_view q, bool exact) {
    if (q.empty()) return true;
    return exact ? key.full.find(q) != std::string::npos : isSubsequence(q, key.fuzzy);
}

}  // namespace brenvo::catalog
