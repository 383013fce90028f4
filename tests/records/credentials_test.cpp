/*
 * Checks the stored-credential records by reading JSON text into each type and writing the result
 * back, so defaults, ignored fields and errors all show in one expected string. Each row pairs a
 * reader for one record type with input text and the exact text or error expected, and one loop
 * runs every row through the same comparison. Records read from either an object or a positional
 * array. Errors end in a line and a column.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/credentials.hpp"

namespace dk {
namespace {

// Folds success and failure into one string. A successful read is written straight back with
// to_json, so the expected text shows every filled-in default. A failed read becomes its message
// prefixed with "error: ".
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read_json<T>(text);
  return r ? json::to_json(*r) : "error: " + r.error();
}

TEST(StoredCredentials, ReadAndWriteBack) {
  struct Case {
    // A plain function pointer lets rows of different record types share one array, each pointing
    // at an outcome instantiation.
    std::string (*read)(std::string_view);
    const char* text;
    // Worked column: for {"access_token":"a","expires_at":null} the key ends at 32, the colon is
    // 33 and null spans 34 to 37, giving column 37. The null is refused even though a missing
    // expires_at reads as 0. In array form the reported length is the first absent required
    // position, so "[]" reports 0 and [null,null] for DataKeys reports 2.
    const char* result;
  } cases[] = {
      {outcome<StoredTokens>, R"({"access_token":"a"})", R"({"access_token":"a","refresh_token":null,"expires_at":0})"},
      {outcome<StoredTokens>, R"(["a"])", R"({"access_token":"a","refresh_token":null,"expires_at":0})"},
      {outcome<StoredTokens>, R"({"access_token":"a","refresh_token":null,"expires_at":17})",
       R"({"access_token":"a","refresh_token":null,"expires_at":17})"},
      {outcome<StoredTokens>, R"({"access_token":"a","expires_at":null})",
       "error: invalid type: null, expected i64 at line 1 column 37"},
      {outcome<StoredTokens>, R"({"access_token":"a","expires_at":1.5})",
       "error: invalid type: floating point `1.5`, expected i64 at line 1 column 36"},
      {outcome<StoredTokens>, R"({"access_token":"a","expires_at":"17"})",
       "error: invalid type: string \"17\", expected i64 at line 1 column 37"},
      {outcome<StoredTokens>, R"({"access_token":"a","access_token":"b"})",
       "error: duplicate field `access_token` at line 1 column 34"},
      {outcome<StoredTokens>, R"("a")", "error: invalid type: string \"a\", expected struct StoredTokens at line 1 column 3"},
      {outcome<StoredTokens>, "[]", "error: invalid length 0, expected struct StoredTokens with 3 elements at line 1 column 2"},
      {outcome<StoredTokens>, R"(["a",null,1,2])", "error: trailing characters at line 1 column 13"},
      {outcome<TokenResponse>, R"({"access_token":"a","x":{"y":[1,{"z":null}]}})",
       R"({"access_token":"a","refresh_token":null,"expires_in":null})"},
      {outcome<TokenResponse>, R"({"access_token":"a","refresh_token":"r","expires_in":3600})",
       R"({"access_token":"a","refresh_token":"r","expires_in":3600})"},
      {outcome<DataKeys>, "{}", R"({"polygon":null,"databento":null,"llm":null})"},
      {outcome<DataKeys>, "[null,null,null]", R"({"polygon":null,"databento":null,"llm":null})"},
      {outcome<DataKeys>, "[null,null]", "error: invalid length 2, expected struct DataKeys with 3 elements at line 1 column 11"},
      {outcome<AlpacaStore>, R"({"paper":{"key":"k","secret":"s"}})", "error: missing field `paper_mode` at line 1 column 34"},
      {outcome<AlpacaStore>, R"({"paper_mode":true})", R"({"paper":null,"live":null,"paper_mode":true})"},
      {outcome<AlpacaStore>, R"({"paper":["k"],"paper_mode":true})",
       "error: invalid length 1, expected struct Pair with 2 elements at line 1 column 14"},
      {outcome<AlpacaStore>, R"({"paper":5,"paper_mode":true})",
       "error: invalid type: integer `5`, expected struct Pair at line 1 column 10"},
      {outcome<KrakenStore>, "{}", R"({"creds":null,"demo":false})"},
      {outcome<KrakenStore>, "[null]", R"({"creds":null,"demo":false})"},
      {outcome<KrakenStore>, R"({"creds":{"key":"k","secret":"s"},"demo":true})",
       R"({"creds":{"key":"k","secret":"s"},"demo":true})"},
      {outcome<KrakenStore>, R"({"demo":null})", "error: invalid type: null, expected a boolean at line 1 column 12"},
      {outcome<RithmicCreds>, R"({"user":"u","password":"p"})", "error: missing field `system` at line 1 column 27"},
      {outcome<RithmicCreds>, "null", "error: invalid type: null, expected struct Creds at line 1 column 4"},
  };
  // The input text is streamed into any failure message because rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace dk
