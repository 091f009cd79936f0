// Refusal lines: one per address and minute, the rest counted and the count written later.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/common/RefusalLog.h"

namespace {

TEST(RefusalLog, AFloodFromOneAddressWritesOneLineAMinuteWithItsCount) {
    std::vector<std::string> lines;
    server::RefusalLog log([&lines](const std::string& line) { lines.push_back(line); }, 60000, 3);
    const std::string a = "admin: refused a request from 203.0.113.5";
    const std::string b = "admin: refused a request from 198.51.100.7";

    for (int i = 0; i < 400; ++i) log.Refused(a, 1000 + i);
    log.Refused(b, 2000);
    EXPECT_EQ(lines, (std::vector<std::string>{a, b}));

    // The next minute's first refusal brings the count of the last one.
    log.Refused(a, 61000);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], a + " (399 more within 60 s)");
    EXPECT_EQ(lines[3], a);

    // A count nobody adds to is still written once a later refusal finds its minute over; an
    // address refused once has nothing more to say.
    log.Refused(a, 62000);
    log.Refused(b, 200000);
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], a + " (1 more within 60 s)");
    EXPECT_EQ(lines[5], b);
}

TEST(RefusalLog, TooManyAddressesAtOnceAreCountedTogether) {
    std::vector<std::string> lines;
    server::RefusalLog log([&lines](const std::string& line) { lines.push_back(line); }, 60000, 2);
    for (int i = 0; i < 50; ++i) log.Refused("sign-in: refused from 10.0.0." + std::to_string(i), 1000);
    EXPECT_EQ(lines.size(), 2u);
    log.Refused("sign-in: refused from 10.0.0.1", 70000);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "refused 48 more requests from too many addresses to name");
    EXPECT_EQ(lines[3], "sign-in: refused from 10.0.0.1");
}

}  // namespace
