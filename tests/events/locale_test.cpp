// Tagging does not depend on the process locale: under Turkish rules "I" lower-cases to a dotless ı in the C
// library, yet the tags stay those of the C locale. Its own binary: the locale is switched while no other thread
// runs.
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>
#include <vector>

#include "core/unicode_case.hpp"
#include "events/extract.hpp"

namespace dk {
namespace {

struct Case {
  std::string title;
  std::string category;
  bool direct;
};

std::vector<std::vector<std::string>> tags_of(const std::vector<Case>& cases, const std::vector<SymRef>& universe) {
  std::vector<std::vector<std::string>> out;
  for (const Case& c : cases) out.push_back(extract_headline_tags(c.title, c.category, c.direct, universe));
  return out;
}

TEST(ExtractLocale, TurkishLocaleGivesTheSameTagsAsC) {
  const std::vector<Case> cases = {{"INFLATION IN INDIA", "macro", true},
                                   {"ISTANBUL: TURKISH LIRA SLIDES", "markets", false},
                                   {"INTEL AND NVIDIA RISE ON AI CHIP DEMAND", "markets", false},
                                   {"\xC4\xB0NFLAT\xC4\xB0ON", "markets", false},  // İNFLATİON
                                   {"STRASSE REPORTS", "markets", false}};
  const std::vector<SymRef> universe = {{"INTC", "Intel Corporation"}, {"NVDA", "NVIDIA Corporation"},
                                        {"stra\xC3\x9F" "e", "Strasse Group"}, {"ISRG", "Intuitive Surgical Inc"}};

  // NOLINTNEXTLINE(concurrency-mt-unsafe): this binary runs no other thread (why it is a binary of its own)
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const auto in_c = tags_of(cases, universe);
  const std::string upper_c = unicode_upper("istanbul i\xC4\xB1");

  // NOLINTNEXTLINE(concurrency-mt-unsafe): as above
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr)
      << "the tr_TR.UTF-8 locale is missing: scripts/setup.sh generates it";
  // The locale is in force: the C library now maps I to dotless ı.
  EXPECT_EQ(std::towlower(L'I'), static_cast<std::wint_t>(0x0131));
  const auto in_tr = tags_of(cases, universe);
  const std::string upper_tr = unicode_upper("istanbul i\xC4\xB1");
  std::setlocale(LC_ALL, "C");  // NOLINT(concurrency-mt-unsafe): as above

  EXPECT_EQ(in_tr, in_c);
  EXPECT_EQ(upper_tr, upper_c);
  EXPECT_EQ(upper_c, "ISTANBUL II");
  EXPECT_EQ(in_c[0], (std::vector<std::string>{"inflation", "geo:in"}));
  EXPECT_EQ(in_c[1], (std::vector<std::string>{"geo:tr"}));
  EXPECT_EQ(in_c[2], (std::vector<std::string>{"INTC", "NVDA", "ai-datacenter"}));
  EXPECT_EQ(in_c[4], (std::vector<std::string>{"STRASSE"}));
}

}  // namespace
}  // namespace dk
