// The version block, read back from the built module.
#include <gtest/gtest.h>

#include <string>

#include "project_version.h"
#include "test_support.h"

namespace {

// Loads resource type 16, number 1, from the built module and compares it with the project's
// version macros and a set of fixed values. node decodes the header at one offset and children
// steps from sibling to sibling up to the parent's end, so the test descends from the root to the
// strings and the translation. They all share one byte buffer and index it without a range check,
// so an offset must lie inside it.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return u16(b, at) | uint32_t(u16(b, at + 2)) << 16;
}

// One node of the version tree: length, value length, type, a UTF-16 key,
// padding to 4 bytes, the value, then the children.
struct Node {
  // Offsets from the start of the whole buffer, not from the parent; end leaves out the padding
  // before the next sibling.
  size_t at, end, value_at;
  uint16_t value_length;
  std::string key;
};

Node node(const std::vector<uint8_t>& b, size_t at) {
  Node n{at, at + u16(b, at), 0, u16(b, at + 2), ""};
  size_t p = at + 6;
  for (; u16(b, p); p += 2) n.key += char(u16(b, p));
  // Skips the key's two-byte terminator, then rounds up to a multiple of 4. For the root, 15
  // characters from offset 6 end at 36, so the value starts at 40.
  n.value_at = (p + 2 + 3) & ~size_t(3);
  return n;
}

std::vector<Node> children(const std::vector<uint8_t>& b, const Node& parent, size_t first) {
  std::vector<Node> out;
  for (size_t at = (first + 3) & ~size_t(3); at < parent.end;) {
    Node n = node(b, at);
    // A node of length 0 ends where it begins, and without this the loop would never advance.
    if (n.end <= at) break;
    out.push_back(n);
    at = (n.end + 3) & ~size_t(3);
  }
  return out;
}

std::string text_value(const std::vector<uint8_t>& b, const Node& n) {
  std::string s;
  for (size_t p = n.value_at; u16(b, p); p += 2) s += char(u16(b, p));
  return s;
}

// The project's version, as the fixed part holds it: major and minor in
// the most significant word, patch and build in the least.
constexpr uint16_t VERSION[] = {PROJECT_VERSION_FIXED};
constexpr uint32_t VERSION_MS = uint32_t(VERSION[0]) << 16 | VERSION[1];
constexpr uint32_t VERSION_LS = uint32_t(VERSION[2]) << 16 | VERSION[3];

TEST(VersionBlock, FixedPartAndStringsGiveTheProjectVersion) {
  std::vector<uint8_t> b = test::module_resource(16, 1);
  ASSERT_FALSE(b.empty());
  Node root = node(b, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  // 52 bytes are the thirteen 32-bit fields listed below, the last at offset 48.
  ASSERT_EQ(root.value_length, 52);
  const size_t f = root.value_at;
  const struct {
    size_t offset;
    uint32_t value;
  } fixed[] = {{0, 0xFEEF04BD},  {4, 0x00010000},  {8, VERSION_MS}, {12, VERSION_LS},
               {16, VERSION_MS}, {20, VERSION_LS}, {24, 0x3F},      {28, 0},
               {32, 0x00010004}, {36, 2},          {40, 0},         {44, 0},
               {48, 0}};
  for (const auto& field : fixed) EXPECT_EQ(u32(b, f + field.offset), field.value) << field.offset;

  std::vector<Node> blocks = children(b, root, root.value_at + root.value_length);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].key, "StringFileInfo");
  EXPECT_EQ(blocks[1].key, "VarFileInfo");

  // The value is taken as empty here, so the children begin where it would have been.
  std::vector<Node> tables = children(b, blocks[0], blocks[0].value_at);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].key, "040904b0");
  std::vector<Node> strings = children(b, tables[0], tables[0].value_at);
  const std::vector<std::string> keys = {"CompanyName",    "FileDescription", "FileVersion",
                                         "LegalCopyright", "ProductName",     "ProductVersion"};
  ASSERT_EQ(strings.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(strings[i].key, keys[i]);
  EXPECT_EQ(text_value(b, strings[1]), "Mirvo_Pellastro_NAV_GPS gauge");
  EXPECT_EQ(text_value(b, strings[2]), PROJECT_VERSION_TEXT);
  EXPECT_EQ(text_value(b, strings[4]), "Mirvo_Pellastro_NAV_GPS");
  EXPECT_EQ(text_value(b, strings[5]), PROJECT_VERSION_TEXT);
  EXPECT_FALSE(text_value(b, strings[0]).empty());
  EXPECT_FALSE(text_value(b, strings[3]).empty());

  std::vector<Node> vars = children(b, blocks[1], blocks[1].value_at);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].key, "Translation");
  ASSERT_EQ(vars[0].value_length, 4);
  EXPECT_EQ(u16(b, vars[0].value_at), 0x0409);
  // 1200 is 0x04b0, so this pair repeats the language and code page spelled in the table's key,
  // 040904b0.
  EXPECT_EQ(u16(b, vars[0].value_at + 2), 1200);
}

}  // namespace
