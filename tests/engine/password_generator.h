// Random policies and passwords for the differential tests of the dictionary check: passwords
// built from the word table's own words, stretches of its sequences, years, look-alike
// spellings and capitals, so that every search finds something often enough.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "engine/dictionary.h"
#include "engine/params.h"
#include "engine/word_table.h"

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::string piece() {
        switch (below(6)) {
        case 0: {  // a table word, cut or whole
            const char *entry = WordTable[below(static_cast<int>(word_table_size))];
            std::string w(entry, strnlen(entry, 6));
            return w.substr(0, static_cast<std::size_t>(std::max(1, static_cast<int>(w.size()) - below(3))));
        }
        case 1: {  // a stretch of a sequence
            std::string s = SequenceTable[below(static_cast<int>(sequence_table_size))];
            const int start = below(static_cast<int>(s.size()));
            return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(1 + below(9)));
        }
        case 2:
            return std::to_string(1890 + below(160));
        case 3:
            return std::string(1, "!#@$|+ -_."[below(10)]);
        case 4:
            return std::string(1, static_cast<char>('0' + below(10)));
        default: {
            std::string s;
            for (int k = below(4); k >= 0; --k)
                s += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xC3\xA9"[below(54)];
            return s;
        }
        }
    }

    std::string password() {
        std::string p;
        for (int k = below(5); k >= 0; --k)
            p += piece();
        // Look-alike spellings and capitals, so that normalisation matters.
        for (char &c : p) {
            if (below(8) == 0)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            else if (below(12) == 0 && c == 'a')
                c = '@';
            else if (below(12) == 0 && c == 's')
                c = '$';
        }
        if (below(4) == 0)
            std::reverse(p.begin(), p.end());
        return p.substr(0, static_cast<std::size_t>(1 + below(28)));
    }

    QualityParams policy() {
        PolicyParams p;
        reset_params(&p);
        QualityParams q = p.quality;
        const int lengths[] = {-1, 0, 1, 2, 3, 3, 4, 4, 4, 4, 5, 5, 6, 7, 8};
        q.match_length = lengths[below(static_cast<int>(std::size(lengths)))];
        if (below(3) == 0) {
            int m = 1 + below(12);
            for (int &v : q.min) {
                v = m;
                m -= below(4);
                m = std::max(m, 1);
            }
            if (below(3) == 0)
                q.min[0] = disabled_length;
        }
        q.passphrase_words = below(5);
        return q;
    }

private:
    std::mt19937 random_;
};
