// Random option words of every kind, with the decoration the loader removes: the policy texts
// that the engine's sweep loads and prints back, and that the tool's test prints through the
// tool.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "engine/params.h"

class PolicyWords {
public:
    std::mt19937 random{20261222};


    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    std::string number(int low, int high) {
        switch (pick(0, 9)) {
        case 0:
            return "+" + std::to_string(pick(low, high));
        case 1:
            return " " + std::to_string(pick(low, high));
        case 2:
            return low == 0 ? "" : std::to_string(low);
        case 3:
            return std::to_string(high);
        default:
            return std::to_string(pick(low, high));
        }
    }

    std::string minimums() {
        std::string text = "min=";
        int below = disabled_length;
        for (int i = 0; i < 5; ++i) {
            int value = chance(15) ? below : pick(0, below < 40 ? below : 40);
            if (chance(10))
                value = 0;
            below = value;
            text += (value == disabled_length && chance(50)) ? "disabled"
                    : value == 0 && chance(50)              ? ""
                                                            : std::to_string(value);
            if (i < 4)
                text += ",";
        }
        return text;
    }

    std::string file_path() {
        if (chance(15))
            return "";
        std::string text;
        int length = pick(1, 30);
        for (int i = 0; i < length; ++i) {
            char c = static_cast<char>(pick(1, 255));
            // No line ends, and no Ctrl-Z, which ends a file in text mode on Windows.
            text += (c == '\r' || c == '\n' || c == '\x1a') ? 'x' : c;
        }
        // The loader removes blanks at the end of a line, so a path never ends in one.
        if (text.back() == ' ' || text.back() == '\t')
            text.back() = 'y';
        return text;
    }

    std::string word() {
        static const char *const flags[] = {"non-unix", "check_oldauthtok", "ask_oldauthtok",
                                            "ask_oldauthtok=update", "use_first_pass",
                                            "use_authtok", "noaudit", "mode=pilot",
                                            "mode=enforce"};
        static const char *const enforce[] = {"users", "everyone", "none"};
        switch (pick(0, 14)) {
        case 0:
            return minimums();
        case 1:
            return "max=" + number(8, 20000);
        case 2:
            return "passphrase=" + number(0, 12);
        case 3:
            return "match=" + number(0, 12);
        case 4:
            return chance(50) ? "similar=permit" : "similar=deny";
        case 5:
            return "random=" + (chance(20) ? std::string("0") : std::to_string(pick(24, 136))) +
                   (chance(40) ? ",only" : "");
        case 6:
            return "wordlist=" + file_path();
        case 7:
            return "denylist=" + file_path();
        case 8:
            return "filter=" + file_path();
        case 9:
            return std::string("enforce=") + enforce[pick(0, 2)];
        case 10:
            return "retry=" + number(0, 9);
        case 11:
            return "predictable=" + number(0, 128);
        default:
            return flags[pick(0, 8)];
        }
    }

    // The words of one file, as lines with the decoration the loader removes.
    std::string lines(const std::vector<std::string> &words) {
        std::string text;
        for (const std::string &w : words) {
            if (chance(10))
                text += chance(50) ? "\n" : "# a comment\n";
            text += (chance(20) ? " \t" : "") + w + (chance(20) ? " \t" : "") +
                    (chance(20) ? "\r\n" : "\n");
        }
        return text;
    }
};
