// PEM blocks: padding, line breaks and the BEGIN and END lines.
#include "decompile/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagsmith {
namespace {

std::string pem(std::string_view label, const std::vector<uint8_t>& data) {
  Bytes out = encodePEM(label, data);
  return std::string(out.begin(), out.end());
}

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

std::vector<uint8_t> text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(PEM, Blocks) {
  struct Case {
    std::string_view label;
    std::vector<uint8_t> data;
    std::string want;
  };
  const Case cases[] = {
      // No octets: no Base64 line at all.
      {"X", {}, "-----BEGIN X-----\n-----END X-----\n"},
      // The padding cases (RFC 4648 test vectors).
      {"T", text("f"), "-----BEGIN T-----\nZg==\n-----END T-----\n"},
      {"T", text("fo"), "-----BEGIN T-----\nZm8=\n-----END T-----\n"},
      {"T", text("foo"), "-----BEGIN T-----\nZm9v\n-----END T-----\n"},
      {"T", text("foobar"), "-----BEGIN T-----\nZm9vYmFy\n-----END T-----\n"},
      // 48 octets fill exactly one line; a 49th starts another.
      {"CERTIFICATE", counting(48),
       "-----BEGIN CERTIFICATE-----\n"
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
       "-----END CERTIFICATE-----\n"},
      {"CERTIFICATE", counting(49),
       "-----BEGIN CERTIFICATE-----\n"
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
       "MA==\n"
       "-----END CERTIFICATE-----\n"},
      // Every octet value, so every character of the alphabet appears.
      {"ENCRYPTED PRIVATE KEY", counting(256),
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
       "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\n"
       "YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P\n"
       "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/\n"
       "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v\n"
       "8PHy8/T19vf4+fr7/P3+/w==\n"
       "-----END ENCRYPTED PRIVATE KEY-----\n"},
      // The label goes in unchanged, whatever it holds.
      {"a-b -----", text("\xff"), "-----BEGIN a-b ----------\n/w==\n-----END a-b ----------\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(pem(c.label, c.data), c.want) << c.label << " " << c.data.size();
}

}  // namespace
}  // namespace tagsmith
