// The status type: the first failure is the one that survives, and a
// sequence of steps stops at the first failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status.h"

namespace brenvo {
namespace {

TEST(Status, TheFirstFailureIsKept) {
    Status st;
    EXPECT_TRUE(st.isOk());
    st.keepFirst(Status::ok());
    EXPECT_TRUE(st);
    st.keepFirst(Status::failure("first")).keepFirst(Status::failure("cleanup"));
    EXPECT_FALSE(st);
    EXPECT_TRUE(st.failed());
    EXPECT_EQ("first", st.text());
    st.keepFirst(Status::ok());
    EXPECT_EQ("first", st.text());
    // An empty text is still a failure.
    EXPECT_FALSE(Status::failure("").isOk());
}

TEST(Status, SequenceStopsAtTheFirstFailure) {
    std::vector<int> ran;
    auto step = [&](int n, bool good) {
        return [&ran, n, good] {
            ran.push_back(n);
            return good ? Status::ok() : Status::failure("step " + std::to_string(n));
        };
    };
    Status st = Status::sequence(step(1, true), step(2, false), step(3, false));
    EXPECT_EQ("step 2", st.text());
    EXPECT_EQ((std::vector<int>{1, 2}), ran);
    ran.clear();
    EXPECT_TRUE(Status::sequence(step(1, true), step(2, true)));
    EXPECT_EQ((std::vector<int>{1, 2}), ran);
    EXPECT_TRUE(Status::sequence());
}

}  // namespace
}  // namespace brenvo
