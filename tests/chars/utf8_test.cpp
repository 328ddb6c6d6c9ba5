// SPDX-License-Identifier: BSD-3-Clause
// UTF-8 validation (every error code and its offset, the ASCII fast path at
// every alignment, fast and exact paths agreeing), encoding, and newline
// recognition for the ANY and ANYCRLF conventions.
#include "chars/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix {
namespace {

// Takes int so that character and hexadecimal literals can be mixed in one list; each is then cut
// to a byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// rc is 0 for valid text and a negative code otherwise. offset is where the faulty character
// starts, not where the bad byte lies within it.
struct ValidateCase {
  std::vector<uint8_t> text;
  int rc;
  size_t offset;
};

TEST(Utf8Validate, ErrorCodesAndOffsets) {
  // Codes -3 to -7 tell how many bytes are missing at the end: E2 82 lacks one and gives -3, a
  // lone E2 lacks two and gives -4. Codes -8 to -12 tell which following byte is no continuation
  // byte: E2 28 A1 fails at the first and gives -8, E2 82 28 at the second and gives -9. Five- and
  // six-byte forms are measured and checked in full before they are refused with -13 or -14.
  const ValidateCase cases[] = {
      {bytes({}), 0, 0},
      {bytes({'a', 'b', 'c'}), 0, 0},
      {bytes({0xC2, 0x80, 0xDF, 0xBF}), 0, 0},
      {bytes({0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}), 0, 0},
      {bytes({0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}), 0, 0},
      {bytes({0xC3, 0x28}), -8, 0},
      {bytes({'x', 0xE2, 0x82}), -3, 1},
      {bytes({0xE2}), -4, 0},
      {bytes({0xF0, 0x90}), -4, 0},
      {bytes({0xF0}), -5, 0},
      {bytes({0xF8, 0x88}), -5, 0},
      {bytes({0xF8}), -6, 0},
      {bytes({0xFC}), -7, 0},
      {bytes({0xFC, 0x84, 0x80, 0x80, 0x80}), -3, 0},
      {bytes({0xE2, 0x28, 0xA1}), -8, 0},
      {bytes({0xE2, 0x82, 0x28}), -9, 0},
      {bytes({0xF0, 0x90, 0x80, 0x28}), -10, 0},
      {bytes({0xF8, 0x88, 0x80, 0x80, 0x28}), -11, 0},
      {bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x28}), -12, 0},
      {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), -13, 0},
      {bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), -14, 0},
      {bytes({0xF4, 0x90, 0x80, 0x80}), -15, 0},
      {bytes({0xF5, 0x80, 0x80, 0x80}), -15, 0},
      {bytes({0xF7, 0xBF, 0xBF, 0xBF}), -15, 0},
      {bytes({0xED, 0xA0, 0x80}), -16, 0},
      {bytes({0xED, 0xBF, 0xBF}), -16, 0},
      {bytes({0xC1, 0xBF}), -17, 0},
      {bytes({0xC0, 0x80}), -17, 0},
      {bytes({0xC0, 0x28}), -8, 0},  // continuation bytes are checked before overlong forms
      {bytes({0xE0, 0x9F, 0xBF}), -18, 0},
      {bytes({0xE0, 0x80}), -3, 0},  // missing bytes are checked first of all
      {bytes({0xF0, 0x8F, 0xBF, 0xBF}), -19, 0},
      {bytes({0xF8, 0x87, 0xBF, 0xBF, 0xBF}), -20, 0},
      {bytes({0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}), -21, 0},
      {bytes({'a', 'b', 'c', 'd', 'e', 0x80}), -22, 5},
      {bytes({0xC2, 0x80, 0xBF}), -22, 2},
      {bytes({0xFF}), -23, 0},
      {bytes({'a', 0xFE, 0x80}), -23, 1},
  };
  for (const ValidateCase &k : cases) {
    // An arbitrary mark, used below to show that the offset is left alone when the text is valid.
    size_t offset = 12345;
    int rc = utf8_validate(k.text.data(), k.text.size(), &offset);
    std::string hex;
    // std::to_string writes decimal, so 0xC3 appears as 195 in the messages.
    for (uint8_t b : k.text) hex += " " + std::to_string(b);
    EXPECT_EQ(rc, k.rc) << hex;
    if (k.rc != 0) {
      EXPECT_EQ(offset, k.offset) << hex;
    } else {
      EXPECT_EQ(offset, 12345u) << "offset written on success:" << hex;
    }
  }
}

// A bad byte at every position of long ASCII and mixed texts: the word-wise
// skip must neither miss it nor misplace its offset, nor read past the end.
TEST(Utf8Validate, FastPathsAtEveryAlignment) {
  // Trying every length up to 80 with the bad byte at every position puts it at each place within
  // a machine word, in the first and last words, and in the tail that is too short for a whole
  // word.
  for (size_t len = 1; len <= 80; len++) {
    for (size_t bad = 0; bad < len; bad++) {
      std::vector<uint8_t> text(len, 'a');
      // Every seventh byte becomes a capital letter, so the text is not one repeated value. All of
      // these stay below 0x80.
      for (size_t i = 0; i < len; i += 7) text[i] = 'A' + static_cast<uint8_t>(i % 26);
      text[bad] = 0x80;
      size_t offset = 0;
      // Only ASCII comes before the 0x80, so it can belong to no character and must be reported as
      // a stray continuation byte.
      ASSERT_EQ(utf8_validate(text.data(), text.size(), &offset), -22) << len << " " << bad;
      ASSERT_EQ(offset, bad);
    }
    std::vector<uint8_t> valid(len, 'z');
    size_t offset = 0;
    ASSERT_EQ(utf8_validate(valid.data(), len, &offset), 0);
    // A truncated character at the very end, after the ASCII run.
    valid.back() = 0xE2;
    // 0xE2 needs two more bytes and has none, so the result is -4 at every length, even when it is
    // the only byte.
    ASSERT_EQ(utf8_validate(valid.data(), len, &offset), -4);
    ASSERT_EQ(offset, len - 1);
  }
}

// Runs of two- and three-byte characters with one faulty character at each
// position: the run loops must stop exactly there.
TEST(Utf8Validate, MultiByteRunsStopAtTheFaultyCharacter) {
  // good is one valid character, bad is one faulty character, and rc is the code that the faulty
  // one must give.
  struct Run {
    std::vector<uint8_t> good;
    std::vector<uint8_t> bad;
    int rc;
  };
  // The faults are of different kinds: a bad second or third byte, an overlong form, a surrogate
  // and a value above U+10FFFF. In the last row the faulty character is longer than the others, so
  // a run loop that assumes a fixed width would go wrong.
  const Run runs[] = {
      {bytes({0xD0, 0xB1}), bytes({0xD0, 0x28}), -8},
      {bytes({0xCE, 0xB1}), bytes({0xC1, 0x81}), -17},
      {bytes({0xE6, 0x98, 0xA5}), bytes({0xED, 0xA0, 0x80}), -16},
      {bytes({0xE6, 0x98, 0xA5}), bytes({0xE0, 0x80, 0x80}), -18},
      {bytes({0xE6, 0x98, 0xA5}), bytes({0xE6, 0x98, 0x28}), -9},
      {bytes({0xED, 0x95, 0x9C}), bytes({0xF4, 0x90, 0x80, 0x80}), -15},
  };
  for (const Run &r : runs) {
    for (size_t count = 1; count <= 12; count++) {
      for (size_t bad = 0; bad < count; bad++) {
        std::vector<uint8_t> text;
        size_t bad_offset = 0;
        for (size_t i = 0; i < count; i++) {
          if (i == bad) {
            // Taken before the bytes are added, so it is the start of the faulty character.
            bad_offset = text.size();
            text.insert(text.end(), r.bad.begin(), r.bad.end());
          } else {
            text.insert(text.end(), r.good.begin(), r.good.end());
          }
        }
        size_t offset = 0;
        ASSERT_EQ(utf8_validate(text.data(), text.size(), &offset), r.rc) << count << " " << bad;
        ASSERT_EQ(offset, bad_offset) << count << " " << bad;
      }
      std::vector<uint8_t> all;
      for (size_t i = 0; i < count; i++) all.insert(all.end(), r.good.begin(), r.good.end());
      size_t offset = 0;
      ASSERT_EQ(utf8_validate(all.data(), all.size(), &offset), 0);
      // Cut the last character short.
      ASSERT_EQ(utf8_validate(all.data(), all.size() - 1, &offset), -3);
      // One byte is missing whether the character has two or three, hence -3 for both. The offset
      // is the start of the cut character: twelve of three bytes make 36, so 33.
      ASSERT_EQ(offset, all.size() - r.good.size());
    }
  }
}

// The documented algorithm, one character at a time, with no shortcuts.
int reference_validate(const uint8_t *p, size_t len, size_t *offset) {
  // Number of bytes that follow a lead byte, indexed by its low six bits: 32 entries of 1 for C0
  // to DF, 16 of 2 for E0 to EF, 8 of 3 for F0 to F7, 4 of 4 for F8 to FB, and the rest 5.
  static const int extra[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  // The header has no step, because the amount depends on the length of the character.
  for (size_t i = 0; i < len;) {
    int c = p[i];
    *offset = i;
    if (c < 0x80) {
      i++;
      continue;
    }
    // A byte from 0x80 to 0xBF can only continue a character, and none is open here.
    if (c < 0xC0) return -22;
    if (c >= 0xFE) return -23;
    int n = extra[c & 0x3F];
    int remaining = static_cast<int>(len - i - 1);
    // Must come before any read of the following bytes, since it is what keeps p[i + k] in bounds.
    // A lone E2 has n = 2 and remaining = 0, which gives -4.
    if (remaining < n) return -2 - (n - remaining);
    for (int k = 1; k <= n; k++) {
      // A bad first following byte gives -8, a bad fifth one -12.
      if ((p[i + k] & 0xC0) != 0x80) return -7 - k;
    }
    int d = p[i + 1];
    // True for C0 and C1 only, which could encode nothing above 0x7F and so are overlong.
    if (n == 1 && (c & 0x3E) == 0) return -17;
    // After E0 a second byte below 0xA0 gives a value under 0x800, which fits in two bytes.
    if (n == 2 && c == 0xE0 && (d & 0x20) == 0) return -18;
    // ED A0 80 is U+D800, the first surrogate; ED 9F BF just before it is valid.
    if (n == 2 && c == 0xED && d >= 0xA0) return -16;
    // After F0 a second byte from 0x80 to 0x8F gives a value under 0x10000, which fits in three
    // bytes.
    if (n == 3 && c == 0xF0 && (d & 0x30) == 0) return -19;
    // F4 8F BF BF is U+10FFFF, so F4 with a second byte of 0x90 or more, or any higher lead, is
    // out of range.
    if (n == 3 && (c > 0xF4 || (c == 0xF4 && d > 0x8F))) return -15;
    // A five-byte form is refused either way; the code only tells whether it was overlong too. F8
    // 88 is the first that is not, at 0x200000. The next line does the same for six bytes, from FC
    // 84 up.
    if (n == 4) return (c == 0xF8 && (d & 0x38) == 0) ? -20 : -13;
    if (n == 5) return (c == 0xFC && (d & 0x3C) == 0) ? -21 : -14;
    i += static_cast<size_t>(n) + 1;
  }
  return 0;
}

TEST(Utf8Validate, AgreesWithTheOneCharacterAlgorithm) {
  const int seconds[] = {0x00, 0x28, 0x7F, 0x80, 0x84, 0x87, 0x88,
                         0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  const int thirds[] = {0x28, 0x80, 0xBF, 0xC2};
  for (int lead = 0x80; lead <= 0xFF; lead++) {
    for (int s : seconds) {
      for (int t : thirds) {
        for (size_t cut = 1; cut <= 7; cut++) {
          // Prefix of ASCII so the character starts at an odd offset, then the
          // candidate, then more continuation-like bytes, cut at `cut`.
          std::vector<uint8_t> text = {'x',
                                       'y',
                                       'z',
                                       static_cast<uint8_t>(lead),
                                       static_cast<uint8_t>(s),
                                       static_cast<uint8_t>(t),
                                       0x80,
                                       0x80,
                                       0x80};
          text.resize(3 + cut);
          size_t got_offset = 999, want_offset = 999;
          int want = reference_validate(text.data(), text.size(), &want_offset);
          int got = utf8_validate(text.data(), text.size(), &got_offset);
          ASSERT_EQ(got, want) << std::hex << lead << " " << s << " " << t << " cut " << cut;
          if (want != 0) {
            ASSERT_EQ(got_offset, want_offset);
          }
        }
      }
    }
  }
}

struct EncodeCase {
  uint32_t c;
  std::vector<uint8_t> expected;
};

TEST(Utf8Encode, Lengths) {
  // Covers both sides of each change in length, from 0x7F and 0x80 up to 0xFFFF and 0x10000. The
  // last two values lie beyond Unicode and show that the encoder still produces five and six
  // bytes.
  const EncodeCase cases[] = {
      {0x00, bytes({0x00})},
      {0x7F, bytes({0x7F})},
      {0x80, bytes({0xC2, 0x80})},
      {0x7FF, bytes({0xDF, 0xBF})},
      {0x800, bytes({0xE0, 0xA0, 0x80})},
      {0x20AC, bytes({0xE2, 0x82, 0xAC})},
      {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
      {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
      {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {0x200000, bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
      {0x7FFFFFFF, bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
  };
  for (const EncodeCase &k : cases) {
    // Filled with a marker to reveal a write past the end. The longest encoding is six bytes, so
    // buffer[n] is always inside the array.
    uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    unsigned n = utf8_encode(k.c, buffer);
    ASSERT_EQ(n, k.expected.size()) << std::hex << k.c;
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), k.expected) << std::hex << k.c;
    EXPECT_EQ(buffer[n], 0xEE) << "wrote past the encoding of " << std::hex << k.c;
    // Decoding back is tried only for values within the Unicode range.
    if (k.c <= 0x10FFFF) {
      uint32_t back = 0;
      EXPECT_EQ(utf8_decode(buffer, &back), n);
      EXPECT_EQ(back, k.c);
    }
  }
}

TEST(Utf8Decode, StepsBackToTheLeadByte) {
  // The three-byte character starts at 1 and the four-byte one at 4. Stepping back from 4 passes
  // two continuation bytes and stops at 1.
  const uint8_t text[] = {'a', 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 'b'};
  EXPECT_EQ(utf8_back(text + 4, text), text + 1);
  EXPECT_EQ(utf8_back(text + 8, text), text + 4);
  EXPECT_EQ(utf8_back(text + 1, text), text);
  // The byte at index 2 is itself a continuation byte, but it is the start given, so the step ends
  // there instead of going on to the lead byte.
  EXPECT_EQ(utf8_back(text + 3, text + 2), text + 2);  // never before start
}

// length is compared only when found is true.
struct NewlineCase {
  std::vector<uint8_t> text;
  size_t at;  // position for newline_at; newline_before is asked at `before`
  int kind;
  bool utf;
  bool found;
  size_t length;
};

constexpr int kAny = NEWLINE_ANY;
constexpr int kCrlf = NEWLINE_ANYCRLF;

TEST(Newline, At) {
  const NewlineCase cases[] = {
      {bytes({'a', 0x0D, 0x0A}), 1, kAny, true, true, 2},
      {bytes({'a', 0x0D, 0x0A}), 1, kCrlf, false, true, 2},
      {bytes({'a', 0x0D}), 1, kAny, true, true, 1},  // CR as the last unit
      {bytes({0x0D, 'x'}), 0, kCrlf, true, true, 1},
      {bytes({0x0A}), 0, kCrlf, true, true, 1},
      {bytes({0x0B}), 0, kAny, true, true, 1},
      {bytes({0x0C}), 0, kAny, false, true, 1},
      {bytes({0x0B}), 0, kCrlf, true, false, 0},
      {bytes({0xC2, 0x85}), 0, kAny, true, true, 2},
      {bytes({0xC2, 0x85}), 0, kCrlf, true, false, 0},
      {bytes({0x85}), 0, kAny, false, true, 1},  // NEL as a byte
      {bytes({0x85}), 0, kAny, true, false, 0},  // a lone continuation byte is not NEL
      {bytes({0xE2, 0x80, 0xA8}), 0, kAny, true, true, 3},
      {bytes({0xE2, 0x80, 0xA9}), 0, kAny, true, true, 3},
      {bytes({0xE2, 0x80, 0xA8}), 0, kCrlf, true, false, 0},
      {bytes({0xE2, 0x80, 0xAA}), 0, kAny, true, false, 0},
      {bytes({0xE2, 0x80}), 0, kAny, true, false, 0},  // truncated, within bounds
      {bytes({'a'}), 0, kAny, true, false, 0},
  };
  for (const NewlineCase &k : cases) {
    size_t length = 0;
    bool found =
        newline_at(k.text.data() + k.at, k.kind, k.text.data() + k.text.size(), &length, k.utf);
    EXPECT_EQ(found, k.found) << "case with first unit " << +k.text[k.at] << " kind " << k.kind;
    if (k.found) {
      EXPECT_EQ(length, k.length) << "first unit " << +k.text[k.at];
    }
  }
}

TEST(Newline, Before) {
  // `at` is the position just after the newline.
  const NewlineCase cases[] = {
      {bytes({'a', 0x0D, 0x0A}), 3, kAny, true, true, 2},
      {bytes({'a', 0x0D, 0x0A}), 3, kCrlf, false, true, 2},
      {bytes({0x0A}), 1, kAny, true, true, 1},         // no CR before the start
      {bytes({0x0D, 0x0A}), 1, kCrlf, true, true, 1},  // the CR alone
      {bytes({0x0B}), 1, kAny, false, true, 1},
      {bytes({0x0C}), 1, kCrlf, false, false, 0},
      {bytes({'x', 0xC2, 0x85}), 3, kAny, true, true, 2},
      {bytes({'x', 0x85}), 2, kAny, false, true, 1},
      {bytes({'x', 0x85}), 2, kAny, true, false, 0},
      {bytes({0xE2, 0x80, 0xA9}), 3, kAny, true, true, 3},
      {bytes({0xE2, 0x80, 0xA9}), 3, kCrlf, true, false, 0},
      {bytes({0xE3, 0x80, 0xA8}), 3, kAny, true, false, 0},
      {bytes({0x80, 0xA8}), 2, kAny, true, false, 0},  // truncated at the start
      {bytes({'a', 'b'}), 2, kAny, true, false, 0},
  };
  for (const NewlineCase &k : cases) {
    size_t length = 0;
    bool found = newline_before(k.text.data() + k.at, k.kind, k.text.data(), &length, k.utf);
    EXPECT_EQ(found, k.found) << "last unit " << +k.text[k.at - 1] << " kind " << k.kind;
    if (k.found) {
      EXPECT_EQ(length, k.length) << "last unit " << +k.text[k.at - 1];
    }
  }
  // Starting within a CR LF pair: the newline before the LF's position.
  const uint8_t crlf[] = {'a', 0x0D, 0x0A};
  size_t length = 0;
  ASSERT_TRUE(newline_before(crlf + 2, kCrlf, crlf, &length, false));
  EXPECT_EQ(length, 1u);
}

}  // namespace
}  // namespace tavix
