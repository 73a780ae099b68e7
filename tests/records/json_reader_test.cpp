/*
 * Pins down the JSON reader's accepted syntax, its exact error texts and positions, and the tree
 * it builds. One table of documents goes through both the in-memory reader and the stream reader,
 * the latter with several piece sizes, so the two cannot drift apart unnoticed. Further tests
 * cover number classes, repeated keys, and byte sources that fail or exceed a cap.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/json.h"

namespace vantor::records {
namespace {

// Gives "ok" for a document that parses, so one table can hold both accepted and refused
// documents. It also checks that the error is of the Json kind.
std::string value_error(std::string_view doc) {
  auto r = read_json_value(doc);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  return r.error().full_text();
}

std::string stream_error(std::string_view doc, size_t chunk) {
  MemoryByteSource source(doc, chunk);
  auto r = read_json_stream<JsonValue>(source);
  if (r) return "ok";
  return r.error().full_text();
}

// Wraps inner in depth pairs of brackets: depth 2 with "x" gives "[[x]]".
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<size_t>(depth), ']');
}

struct Case {
  std::string doc;
  std::string error;
  // Where the stream reader's position differs: it also counts a byte it looked at.
  std::string stream_error = {};
};

TEST(JsonReader, SyntaxMessagesAndPositions) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} \n  ", "ok"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{}\n {}", "trailing characters at line 2 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[x]", "expected value at line 1 column 2"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6",
       "invalid escape at line 1 column 6"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83D\\uDE00\"", "ok"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1e400]", "number out of range at line 1 column 6",
       "number out of range at line 1 column 7"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e-400", "ok"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {nested(127), "ok"},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"[\n1,\n2,\nx]", "expected value at line 4 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error(c.doc), c.error) << c.doc;
    // An empty stream_error means that both readers agree. They differ for "[1e400]": the number
    // ends at column 6, but the stream reader has already looked at the bracket in column 7.
    const std::string& streamed = c.stream_error.empty() ? c.error : c.stream_error;
    // Pieces of one byte split every escape and every multi-byte character, while 4096 is longer
    // than any document in the table.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}})
      EXPECT_EQ(stream_error(c.doc, chunk), streamed) << c.doc << " in pieces of " << chunk;
  }
}

TEST(JsonReader, GenericTreeKeepsOrderAndNumberClasses) {
  auto v = read_json_value(
      R"({"b":1,"a":[18446744073709551615,18446744073709551616,-9223372036854775808,)"
      R"(-9223372036854775809,-0,2.5e0,"x"],"b":{"c":null},"d":true})");
  ASSERT_TRUE(v) << v.error().full_text();
  const JsonObject& o = *v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.members()[0].first, "b");  // first place, last value
  EXPECT_TRUE(o.members()[0].second.find("c")->is_null());
  EXPECT_EQ(o.members()[1].first, "a");
  const JsonArray& a = *o.find("a")->as_array();
  // 18446744073709551615 is the largest unsigned 64-bit value. One more no longer fits and becomes
  // a double, as does the number just below INT64_MIN.
  EXPECT_EQ(a[0].kind(), JsonValue::Kind::Unsigned);
  EXPECT_EQ(a[1].kind(), JsonValue::Kind::Float);
  EXPECT_EQ(a[2].kind(), JsonValue::Kind::Signed);
  EXPECT_EQ(*a[2].as_i64(), INT64_MIN);
  EXPECT_EQ(a[3].kind(), JsonValue::Kind::Float);
  // An integer zero would lose the sign of "-0", so it is kept as a Float and written back as
  // "-0.0".
  EXPECT_EQ(a[4].kind(), JsonValue::Kind::Float);
  EXPECT_EQ(a[5].kind(), JsonValue::Kind::Float);
  EXPECT_EQ(write_json_compact(*v),
            R"({"b":{"c":null},"a":[18446744073709551615,1.8446744073709552e19,)"
            R"(-9223372036854775808,-9.223372036854776e18,-0.0,2.5,"x"],"d":true})");
}

TEST(JsonReader, RepeatedKeysInLargeObjects) {
  std::string doc = "{";
  for (int i = 0; i < 40; ++i) doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a trailing comma, so this repeat of k3 is the 41st member read. The object
  // must still hold 40, with k3 in its place at index 3 and its number replaced by the string.
  doc += "\"k3\":\"last\"}";
  auto v = read_json_value(doc);
  ASSERT_TRUE(v);
  const JsonObject& o = *v->as_object();
  ASSERT_EQ(o.size(), 40u);
  EXPECT_EQ(o.members()[3].first, "k3");
  EXPECT_EQ(*o.members()[3].second.as_string(), "last");
}

class FailingSource : public ByteSource {
 public:
  explicit FailingSource(std::string_view head) : head_(head) {}
  // Hands out the head, as much as the buffer takes, and then fails where an ordinary source would
  // report its end.
  Result<size_t> read(std::span<char> buffer) override {
    if (head_.empty()) return fail("Connection reset");
    size_t n = std::min(buffer.size(), head_.size());
    std::copy_n(head_.data(), n, buffer.data());
    head_.remove_prefix(n);
    return n;
  }

 private:
  // Only a view, so the text must outlive the source; the tests pass string literals.
  std::string_view head_;
};

TEST(JsonReader, StreamReportsTheSourceFailure) {
  // The text stops inside the array, so the reader has to ask for more and meets the failure. The
  // source's message must come back as it is, with no syntax error or position added.
  FailingSource broken(R"({"a":[1,2)");
  auto r = read_json_stream<JsonValue>(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "Connection reset");
  // A source that breaks after a complete value still fails.
  FailingSource after("{}");
  // The value is complete after "{}", but the reader must read on to rule out trailing characters,
  // and that read fails.
  EXPECT_FALSE(read_json_stream<JsonValue>(after));
}

TEST(JsonReader, CappedSourceRefusesTheByteAfterTheCap) {
  std::string doc = R"({"a":"0123456789"})";
  MemoryByteSource exact(doc, 5);
  // The document has 18 bytes. A cap of exactly 18 must pass, so reaching the end at the cap is
  // not an excess.
  CappedByteSource fits(exact, doc.size(), "too large");
  EXPECT_TRUE(read_json_stream<JsonValue>(fits));
  MemoryByteSource over(doc, 5);
  // With a cap of 17 only the closing brace is over. The cap's own message must win over an error
  // about an unfinished object.
  CappedByteSource capped(over, doc.size() - 1, "Workspace file is too large");
  auto r = read_json_stream<JsonValue>(capped);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "Workspace file is too large");
}

}  // namespace
}  // namespace vantor::records
