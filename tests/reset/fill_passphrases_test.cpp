// FillPassphrases against a generator that this program scripts: it takes the place of the
// engine's generate_passphrase (linked instead of it), so that the 1024-byte total, a none
// between passphrases and the wipe of every passphrase can be shown.
#include "reset_fixture.h"

#include "engine/passphrase.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

namespace {

struct Given {
    const char *address;
    std::size_t length;
};

std::deque<std::optional<std::string>> script;  // none: the generator gives none
std::vector<Given> given;
std::vector<const QualityParams *> asked_with;

}  // namespace

char *generate_passphrase(const QualityParams *params, RandomSource) {
    asked_with.push_back(params);
    if (script.empty() || !script.front()) {
        if (!script.empty()) script.pop_front();
        return nullptr;
    }
    std::string text = *script.front();
    script.pop_front();
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    given.push_back({copy, text.size()});
    return copy;
}

namespace {

class FillPassphrasesTest : public ResetTest {
protected:
    void SetUp() override {
        ResetTest::SetUp();
        script.clear();
        given.clear();
        asked_with.clear();
    }
    // The box after the dialog's initialisation with this script.
    std::string shown(std::deque<std::optional<std::string>> s) {
        script = std::move(s);
        std::string text;
        run_reset("PC1", "alice", [&](DialogDriver &d) { text = d.text(IDC_PASSPHRASES); });
        return text;
    }
    // Every passphrase given out was wiped over its length (before it was released), and so
    // was a 1024-byte text.
    void expect_all_wiped() {
        for (const Given &g : given) {
            bool found = false;
            for (const WipeRecord &w : wipes())
                found = found || (w.address == reinterpret_cast<const unsigned char *>(g.address) &&
                                  w.length >= g.length);
            EXPECT_TRUE(found) << "a passphrase of " << g.length << " characters";
        }
        bool text_wiped = false;
        for (const WipeRecord &w : wipes()) text_wiped = text_wiped || w.length == 1024;
        EXPECT_TRUE(text_wiped);
    }
};

TEST_F(FillPassphrasesTest, FourPassphrasesOnePerLine) {
    EXPECT_EQ(shown({"alpha-one", "beta-two", "gamma-three", "delta-four", "unused"}),
              "alpha-one\r\nbeta-two\r\ngamma-three\r\ndelta-four\r\n");
    EXPECT_EQ(asked_with.size(), 4u);
    for (const QualityParams *q : asked_with) EXPECT_EQ(q, &params.quality);
    expect_all_wiped();
}

TEST_F(FillPassphrasesTest, TheRunningTotalStopsAt1024) {
    const std::string p300(300, 'p');
    // 302, 604, 906 fit; the fourth would bring the total to 1208.
    EXPECT_EQ(shown({p300, p300, p300, p300}), p300 + "\r\n" + p300 + "\r\n" + p300 + "\r\n");
    EXPECT_EQ(given.size(), 4u);  // the fourth was made, then released unshown
    expect_all_wiped();
    // A total of exactly 1024 stops too: 1022 + 2.
    EXPECT_EQ(shown({std::string(1022, 'q')}), reset::no_passphrase_text);
    EXPECT_EQ(shown({std::string(1021, 'q'), "x"}), std::string(1021, 'q') + "\r\n");
}

TEST_F(FillPassphrasesTest, NoneEndsTheFillWithWhatWasMade) {
    EXPECT_EQ(shown({"alpha-one", "beta-two", std::nullopt, "never"}),
              "alpha-one\r\nbeta-two\r\n");
    EXPECT_EQ(asked_with.size(), 3u);  // no call after a none
    EXPECT_EQ(shown({std::nullopt}), reset::no_passphrase_text);
}

TEST_F(FillPassphrasesTest, EachPressReplacesTheBox) {
    script = {"a-1", "b-2", "c-3", "d-4", "e-5", std::nullopt};
    std::vector<std::string> texts;
    run_reset("PC1", "alice", [&](DialogDriver &d) {
        texts.push_back(d.text(IDC_PASSPHRASES));
        d.click(IDC_GENERATE_PASSPHRASE);
        texts.push_back(d.text(IDC_PASSPHRASES));
        d.click(IDC_GENERATE_PASSPHRASE);
        texts.push_back(d.text(IDC_PASSPHRASES));
        EXPECT_TRUE(d.text(IDC_NEW_PASSWORD).empty());  // nothing copied into the fields
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"a-1\r\nb-2\r\nc-3\r\nd-4\r\n", "e-5\r\n",
                                               reset::no_passphrase_text}));
}

}  // namespace
