// The event texts: the message table that the DLL carries holds exactly the texts the package
// renders, and each fact stands in an insertion string of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "package/events.h"

namespace {

// MessageId=N ... Language=English, then the text up to a line holding ".".
std::map<int, std::string> messages_of(const std::string &file) {
    std::ifstream in(file);
    std::map<int, std::string> messages;
    std::string line;
    int id = -1;
    bool in_text = false;
    std::string text;
    while (std::getline(in, line)) {
        if (in_text) {
            if (line == ".") {
                messages[id] = text;
                in_text = false;
            } else {
                text += (text.empty() ? "" : "\n") + line;
            }
        } else if (line.rfind("MessageId=", 0) == 0) {
            id = std::stoi(line.substr(10));
        } else if (line.rfind("Language=", 0) == 0) {
            in_text = true;
            text.clear();
        }
    }
    return messages;
}

TEST(PackageEvents, TheMessageTableHoldsTheRenderedTexts) {
    const std::map<int, std::string> table = messages_of(TOLVANIC_MESSAGES_FILE);
    ASSERT_EQ(table.size(), 6u);
    for (const auto &[id, text] : table) {
        SCOPED_TRACE(id);
        const char *rendered = package::event_template(static_cast<package::EventKind>(id));
        ASSERT_NE(rendered, nullptr);
        EXPECT_EQ(text, rendered);
    }
}

TEST(PackageEvents, RenderingPutsEachStringInItsPlace) {
    const char *strings[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    char out[4096];
    package::render_event(package::EventKind::policy_loaded, strings, 10, out, sizeof out);
    const std::string text = out;
    EXPECT_NE(text.find("fingerprint is a (SHA-256"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMode: i\nPackage version: j"), std::string::npos) << text;
    // An insertion string is not read for placeholders of its own.
    const char *refusal[] = {"%2%n", "too short", "enforced", "none"};
    package::render_event(package::EventKind::refused, refusal, 4, out, sizeof out);
    EXPECT_EQ(std::string(out),
              "Password refused for account \"%2%n\": too short\n\nEnforcement: enforced\nPolicy "
              "fingerprint: none");
    // Cut at the buffer's end.
    char small[10];
    package::render_event(package::EventKind::refused, refusal, 4, small, sizeof small);
    EXPECT_EQ(std::string(small), "Password ");
}

}  // namespace
