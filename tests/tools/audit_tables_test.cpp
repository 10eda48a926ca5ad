// The audit's tables of accounts: the array that grows without moving, and the sort that
// brings equal hashes together in the same order as a plain sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tools/account_hashes.h"
#include "tools/growing_array.h"

namespace {

TEST(GrowingArray, KeepsWhatItHoldsWhenItOutgrowsItsRoom) {
    GrowingArray<std::uint64_t> table;
    ASSERT_TRUE(table.reserve(10));  // a small room: it moves several times
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < 100000; i += 7) {
        const std::uint64_t items[7] = {i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6};
        ASSERT_TRUE(i % 2 == 0 ? table.append(items, 7) : table.push_back(items[0]));
        expected.insert(expected.end(), items, items + (i % 2 == 0 ? 7 : 1));
    }
    ASSERT_EQ(table.size(), expected.size());
    EXPECT_EQ(std::memcmp(table.data(), expected.data(), expected.size() * sizeof expected[0]), 0);
    table.release();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(table.push_back(5));  // usable again without a reserve
    EXPECT_EQ(table[0], 5u);
}

// Holders with many repeated hashes, hashes that differ only past the bits the buckets are
// made of, and accounts out of order within a hash: the sort must give what std::sort gives.
TEST(SortByHash, SameOrderAsAPlainSort) {
    std::mt19937_64 random(29);
    for (std::size_t count : {std::size_t(100), std::size_t(5000), std::size_t(300000)}) {
        std::vector<HashHolder> holders(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t words[2] = {random(), random()};
            if (i % 3 == 0)
                words[0] = 0x1234000000000000u | (random() & 0xFFFF);  // one bucket, 16 bits apart
            if (i % 5 == 0)
                words[1] = 0;  // equal first words, later words apart
            if (i % 7 == 0)
                std::memcpy(words, holders[i / 2].nt, 16);  // a repeated hash
            std::memcpy(holders[i].nt, words, 16);
            holders[i].account = std::uint32_t(random() % (count * 2));
        }
        std::vector<HashHolder> expected = holders;
        std::sort(expected.begin(), expected.end(), [](const HashHolder &a, const HashHolder &b) {
            const int order = hash_order(a, b);
            return order != 0 ? order < 0 : a.account < b.account;
        });
        for (unsigned threads : {1u, 4u}) {
            std::vector<HashHolder> sorted = holders;
            sort_by_hash(sorted.data(), sorted.size(), threads);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(hash_order(sorted[i], expected[i]), 0) << count << " at " << i;
                // Accounts that share a hash and an account number are the same holder.
                ASSERT_EQ(sorted[i].account, expected[i].account) << count << " at " << i;
            }
        }
    }
}

}  // namespace
