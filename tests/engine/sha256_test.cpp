#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/alloc.h"
#include "engine/load.h"
#include "engine/policy_fingerprint.h"
#include "engine/policy_text.h"
#include "engine/sha256.h"
#include "tests/common/scratch_folder.h"

namespace {

std::string hex_of(const std::string &message) {
    char hex[Sha256::hex_size];
    sha256_hex(message.data(), message.size(), hex);
    return hex;
}

// The standard's examples, the empty message, and messages around the block and padding
// boundaries (55, 56, 63, 64 and 65 bytes: the length goes in the same block or the next).
TEST(Sha256, KnownAnswers) {
    struct Case {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
         "rlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(hex_of(c.message), c.digest);
    }
}

// Given in pieces of any size, the digest is the same as given at once.
TEST(Sha256, PiecesGiveTheSameDigest) {
    std::string message;
    for (int i = 0; i < 300; ++i)
        message += static_cast<char>(i * 7 + 3);
    const std::string whole = hex_of(message);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        Sha256 hash;
        for (std::size_t at = 0; at < message.size(); at += piece)
            hash.update(message.data() + at, std::min(piece, message.size() - at));
        unsigned char digest[Sha256::digest_size];
        hash.finish(digest);
        char hex[Sha256::hex_size];
        for (std::size_t i = 0; i < Sha256::digest_size; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(hex, whole) << piece;
    }
}

// The fingerprint is the digest of the complete policy text: equal policies, however written,
// have the same one, and any changed option changes it.
TEST(PolicyFingerprint, IsTheDigestOfTheCompletePolicyText) {
    PolicyParams defaults;
    reset_params(&defaults);
    char *text = policy_text(&defaults, PolicyTextForm::complete, nullptr);
    ASSERT_NE(text, nullptr);
    char fingerprint[Sha256::hex_size];
    ASSERT_TRUE(policy_fingerprint(&defaults, fingerprint, nullptr));
    EXPECT_EQ(fingerprint, hex_of(text));
    std::free(text);

    ScratchFolder scratch("fingerprint");
    const std::string written = (scratch.folder() / "a.conf").string();
    write_file(written, "# the defaults, written otherwise\n  max=127\r\nmin=disabled,24,11,8,7\n");
    PolicyParams loaded;
    reset_params(&loaded);
    char *reason = nullptr;
    ASSERT_EQ(load_params(&loaded, &reason, written.c_str()), 0);
    char loaded_fingerprint[Sha256::hex_size];
    ASSERT_TRUE(policy_fingerprint(&loaded, loaded_fingerprint, nullptr));
    EXPECT_STREQ(loaded_fingerprint, fingerprint);
    ASSERT_EQ(parse_params(&loaded, &reason, "match=5"), 0);
    ASSERT_TRUE(policy_fingerprint(&loaded, loaded_fingerprint, nullptr));
    EXPECT_STRNE(loaded_fingerprint, fingerprint);
    free_params(&loaded);
    free_params(&defaults);
}

// Lack of memory is told as lack of memory (no problem text), never as a policy that no file
// can hold: the filter package fails the load for the one and logs no fingerprint for the other.
TEST(PolicyFingerprint, LackOfMemoryIsToldAsSuch) {
    PolicyParams params;
    reset_params(&params);
    char *reason = nullptr;
    ASSERT_EQ(parse_params(&params, &reason, "wordlist=/lists/words.txt"), 0);
    ASSERT_EQ(parse_params(&params, &reason, "filter=/lists/known.tvk"), 0);
    char fingerprint[Sha256::hex_size];
    set_alloc_failure(-1);
    ASSERT_TRUE(policy_fingerprint(&params, fingerprint, nullptr));
    const long needed = engine_alloc_count();
    ASSERT_GT(needed, 2);
    for (long n = 0; n < needed; ++n) {
        SCOPED_TRACE(n);
        set_single_alloc_failure(n);
        char *problem = nullptr;
        const bool made = policy_fingerprint(&params, fingerprint, &problem);
        set_alloc_failure(-1);
        EXPECT_FALSE(made);
        EXPECT_EQ(problem, nullptr) << problem;
        std::free(problem);
    }
    free_params(&params);
}

// With lists named, the fingerprint covers what they hold: one byte changed in a list changes
// it, the same bytes elsewhere give the same one, a list that cannot be read is "unreadable".
TEST(PolicyFingerprint, CoversTheContentOfTheNamedLists) {
    ScratchFolder scratch("fingerprint-lists");
    const std::string words = scratch.write("words.txt", "dragon\nmonkey\n");
    const std::string deny = scratch.write("deny.txt", "Xq9#vvzz\n");
    PolicyParams params;
    reset_params(&params);
    char *reason = nullptr;
    ASSERT_EQ(parse_params(&params, &reason, ("wordlist=" + words).c_str()), 0);
    ASSERT_EQ(parse_params(&params, &reason, ("denylist=" + deny).c_str()), 0);
    char text_only[Sha256::hex_size], whole[Sha256::hex_size];
    ASSERT_TRUE(policy_fingerprint(&params, text_only, nullptr));
    ASSERT_TRUE(policy_fingerprint_with_lists(&params, whole, nullptr));
    EXPECT_EQ(whole, hex_of(std::string(text_only) + "\nwordlist=" + hex_of("dragon\nmonkey\n") +
                            "\ndenylist=" + hex_of("Xq9#vvzz\n") + "\n"));
    // The combination from digests the caller has, as the filter package's indexes give them.
    char combined[Sha256::hex_size];
    std::strcpy(combined, text_only);
    const std::string word_digest = hex_of("dragon\nmonkey\n"), deny_digest = hex_of("Xq9#vvzz\n");
    add_list_digests(combined, &params.quality, word_digest.c_str(), deny_digest.c_str());
    EXPECT_STREQ(combined, whole);

    char changed[Sha256::hex_size];
    for (const std::string &bytes : {std::string("dragon\nmonkez\n"), std::string(), std::string("dragon\n")}) {
        write_file(words, bytes);
        ASSERT_TRUE(policy_fingerprint_with_lists(&params, changed, nullptr));
        EXPECT_STRNE(changed, whole) << bytes;
    }
    std::filesystem::remove(words);
    ASSERT_TRUE(policy_fingerprint_with_lists(&params, changed, nullptr));
    EXPECT_EQ(changed, hex_of(std::string(text_only) + "\nwordlist=unreadable\ndenylist=" +
                              hex_of("Xq9#vvzz\n") + "\n"));

    // No list named: the text's fingerprint alone, as before.
    PolicyParams plain;
    reset_params(&plain);
    ASSERT_TRUE(policy_fingerprint(&plain, text_only, nullptr));
    ASSERT_TRUE(policy_fingerprint_with_lists(&plain, whole, nullptr));
    EXPECT_STREQ(whole, text_only);
    free_params(&params);
    free_params(&plain);
}

}  // namespace
