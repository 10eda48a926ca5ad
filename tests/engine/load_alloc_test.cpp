#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/alloc.h"
#include "engine/load.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"

namespace {

class LoadAllocation : public PolicyFiles {
  protected:
    int load(const std::string &path) { return load_params(policy.get(), reason.out(), path.c_str()); }

    AllocFailureGuard guard;
    Policy policy;
    Reason reason;
};

// The load allocates, in order: the outer line buffer, the word-list copy, the inner line
// buffer, the deny-list copy and the filter copy. When one of them fails, the reason names it.
TEST_F(LoadAllocation, EachFailedAllocationOfANestedLoad) {
    std::string inner = write("inner.conf", "denylist=/d\nfilter=/f\n");
    std::string outer = write("outer.conf", "max=20\nwordlist=/w\nconfig=" + inner + "\npassphrase=9\n");
    std::string nested = "Error loading \"" + outer + "\" at line 3: Error parsing parameter \"config=" +
                         inner + "\": ";
    const std::vector<std::string> reasons = {
        "Error reading \"" + outer + "\": Out of memory",
        "Error loading \"" + outer + "\" at line 2: Error parsing parameter \"wordlist=/w\": Out of memory",
        nested + "Error reading \"" + inner + "\": Out of memory",
        nested + "Error loading \"" + inner + "\" at line 1: Error parsing parameter \"denylist=/d\": Out of memory",
        nested + "Error loading \"" + inner + "\" at line 2: Error parsing parameter \"filter=/f\": Out of memory",
    };
    for (long failing = 0;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        for (bool single : {true, false}) {
            policy.reset();
            if (single)
                set_single_alloc_failure(failing);
            else
                set_alloc_failure(failing);
            int result = load(outer);
            set_alloc_failure(-1);
            if (failing >= static_cast<long>(reasons.size())) {
                ASSERT_EQ(result, 0) << reason.str();
                EXPECT_STREQ(policy->quality.filter, "/f");
                EXPECT_EQ(policy->quality.passphrase_words, 9);
                continue;
            }
            EXPECT_EQ(result, -1);
            // Once every later allocation fails too, no reason text can be made either.
            EXPECT_EQ(reason.str(), single ? reasons[failing] : "(none)");
            EXPECT_EQ(describe(policy.params), describe_defaults());
        }
        if (failing >= static_cast<long>(reasons.size()))
            break;
    }
}

// A level that leaves no reason is reported as out of memory by the level above it.
TEST_F(LoadAllocation, AReasonThatCouldNotBeMade) {
    std::string bad = write("bad.conf", "max=7\n");
    set_single_alloc_failure(1);  // the parser's reason
    EXPECT_EQ(load(bad), -1);
    EXPECT_EQ(reason.str(), "Error loading \"" + bad + "\" at line 1: Out of memory");

    policy.reset();
    std::string missing = path("missing.conf");
    std::string outer = write("outer.conf", "config=" + missing + "\n");
    set_single_alloc_failure(1);  // the inner loader's reason
    EXPECT_EQ(load(outer), -1);
    EXPECT_EQ(reason.str(), "Error loading \"" + outer + "\" at line 1: Error parsing parameter \"config=" +
                                missing + "\": Out of memory");
    EXPECT_EQ(describe(policy.params), describe_defaults());
}

}  // namespace
