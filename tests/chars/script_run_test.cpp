// SPDX-License-Identifier: BSD-3-Clause
// Script runs: single scripts with Common and Inherited characters, script
// extensions narrowing the acceptable set, the Han mixtures (kana, Hangul or
// Bopomofo, never two of them), unknown characters, and digit sets.
#include "chars/script_run.h"

#include <gtest/gtest.h>

#include <vector>

#include "chars/utf8.h"
#include "encode_chars.h"

namespace tavix {
namespace {

using tavix_test::encode_utf8;

struct RunCase {
  const char *what;
  std::vector<uint32_t> chars;
  bool run;
};

constexpr uint32_t kHan = 0x6F22, kHira = 0x3072, kKata = 0x30AB, kHangul = 0xD55C, kBopo = 0x3105,
                   kUnassigned = 0x0378;

TEST(ScriptRun, Utf) {
  const RunCase cases[] = {
      {"empty", {}, true},
      {"one unassigned character", {kUnassigned}, true},
      {"Latin then unassigned", {'a', kUnassigned}, false},
      {"unassigned then Latin", {kUnassigned, 'a'}, false},
      {"Latin with spaces and punctuation",
       {'H', 'i', ',', ' ', 'y', 'o', 'u', '!', ' ', '4', '2'},
       true},
      {"Latin with a combining mark", {'e', 0x301, 'x'}, true},
      {"Latin mixed with Greek", {'a', 'b', 0x3B1}, false},
      {"Common, then Latin, then Greek", {' ', 'a', ' ', 0x3B1}, false},
      {"only Common", {' ', '.', '!'}, true},
      {"Han Hiragana Katakana", {kHan, kHira, kKata}, true},
      {"Han Hangul", {kHan, kHangul}, true},
      {"Hangul Han", {kHangul, kHan}, true},
      {"Han Bopomofo", {kHan, kBopo, kHan}, true},
      {"Hiragana Han", {kHira, kHan, kKata}, true},
      {"Hiragana Hangul", {kHira, kHangul}, false},
      {"Han Hiragana Hangul", {kHan, kHira, kHangul}, false},
      {"Han Hangul Hiragana", {kHan, kHangul, kHira}, false},
      {"Han Bopomofo Hiragana", {kHan, kBopo, kHira}, false},
      {"Han Katakana Bopomofo", {kHan, kKata, kBopo}, false},
      {"Han Han Latin", {kHan, kHan, 'a'}, false},
      // U+3001 (Common; extensions Bopomofo, Hangul, Han, Hiragana, Katakana,
      // Yi) fits every Han mixture and decides none of them.
      {"Han, ideographic comma, Hangul", {kHan, 0x3001, kHangul}, true},
      {"Han, ideographic comma, Hiragana", {kHan, 0x3001, kHira}, true},
      // U+30FC (Common; extensions Hiragana, Katakana) after Han means kana.
      {"Han, prolonged sound mark, Katakana", {kHan, 0x30FC, kKata}, true},
      {"Han, prolonged sound mark, Hangul", {kHan, 0x30FC, kHangul}, false},
      // U+3220 PARENTHESIZED IDEOGRAPH ONE is Common with the extension Han:
      // accepted on either side of Han, and it leaves the companion open.
      {"parenthesized ideograph, Han", {0x3220, kHan}, true},
      {"Han, parenthesized ideograph", {kHan, 0x3220}, true},
      {"Han, parenthesized ideograph, Hangul", {kHan, 0x3220, kHangul}, true},
      {"Han, parenthesized ideograph, Latin", {kHan, 0x3220, 'a'}, false},
      // U+303C MASU MARK (extensions Han, Hiragana, Katakana) means kana.
      {"Han, masu mark, Hangul", {kHan, 0x303C, kHangul}, false},
      {"ASCII digits then Arabic-Indic digits", {'1', '2', 0x661, 0x662}, false},
      {"Arabic with Arabic-Indic digits", {0x627, 0x661, 0x662}, true},
      {"Arabic with ASCII digits", {0x627, '1', '2'}, true},
      {"Arabic-Indic with extended Arabic-Indic digits", {0x661, 0x6F1}, false},
      {"tatweel then Arabic", {0x640, 0x627}, true},
      {"tatweel then Latin", {0x640, 'a'}, false},
      {"tatweel, Syriac, then Arabic", {0x640, 0x710, 0x627}, false},
      {"Arabic, tatweel, Arabic", {0x627, 0x640, 0x628}, true},
      {"Devanagari danda with Bengali", {0x964, 0x995}, true},
      {"Bengali, danda, Devanagari", {0x995, 0x964, 0x915}, false},
  };
  for (const RunCase &k : cases) {
    std::vector<uint8_t> text = encode_utf8(k.chars);
    EXPECT_EQ(script_run_check(text.data(), text.data() + text.size(), true), k.run) << k.what;
  }
}

TEST(ScriptRun, EightBit) {
  const struct {
    std::vector<uint8_t> text;
    bool run;
  } cases[] = {
      {{'a', 'b', 'c'}, true},
      {{'a', 0xE9, ' ', '7'}, true},  // é is Latin, space and digit Common
      {{0xB5, 'a'}, true},            // µ is Common
      {{0x80}, true},                 // one character
  };
  for (const auto &k : cases) {
    EXPECT_EQ(script_run_check(k.text.data(), k.text.data() + k.text.size(), false), k.run);
  }
}

}  // namespace
}  // namespace tavix
