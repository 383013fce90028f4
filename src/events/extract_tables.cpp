/*
 * Holds the fixed word lists for headline tagging as constexpr arrays and hands them out as spans
 * over static storage. The theme table pairs each tag with its keyword list, the country table
 * maps terms to two-letter codes, the suffix and generic lists filter company names, and the
 * US-policy list vetoes a country. Compile-time checks reject empty entries. Words are lower case
 * because they are compared byte for byte against lower-cased titles and names.
 */
#include "events/extract_tables.hpp"

#include <array>

namespace dk {
namespace {

using W = std::string_view;

// Keywords with a space, such as "chip maker", match anywhere as substrings; single words such as
// "wafer" need non-alphanumeric bytes on both sides, so "wafers" does not match.
constexpr std::array<W, 11> kSemiconductors = {"semiconductor", "chipmaker",      "chip maker", "foundry",
                                               "wafer",         "lithography",    "nanometer",  "chip production",
                                               "chip sales",    "chip export",    "chips act"};
// Keyword order within a theme does not change the result, since the first hit ends that theme's
// search.
constexpr std::array<W, 10> kAiDatacenter = {"artificial intelligence", "data center", "datacenter", "hyperscaler",
                                             "ai chip",    "ai demand",  "ai spending", "ai capex",
                                             "inference",  "large language model"};
constexpr std::array<W, 6> kExportControls = {"export control", "export ban", "export restriction",
                                              "entity list",    "chip ban",   "technology transfer"};
constexpr std::array<W, 6> kTariffs = {"tariff",      "trade war",  "import duty",
                                       "import levy", "trade deal", "trade talks"};
// This theme does not depend on the country table, which has no China row, so such titles get the
// theme but no country code from these words.
constexpr std::array<W, 3> kChina = {"china", "chinese", "beijing"};
constexpr std::array<W, 7> kSupplyChain = {"supply chain", "shipping rate", "freight",   "port congestion",
                                           "logistics",    "shortage",      "bottleneck"};
// This theme and macro are the ones extract_theme_tags leaves out when a country is found.
constexpr std::array<W, 9> kFedPolicy = {"federal reserve", "fomc",            "powell",
                                         "rate cut",        "rate hike",       "interest rate",
                                         "monetary policy", "basis point",     "central bank"};
// "cpi" and "ppi" are bounded, so they match in "cpi rises" but not inside a longer word.
constexpr std::array<W, 7> kInflation = {"inflation", "consumer price", "producer price", "cpi",
                                         "ppi",       "disinflation",   "cost of living"};
constexpr std::array<W, 8> kMacro = {"gdp",       "nonfarm",     "payrolls",       "unemployment",
                                     "jobs report", "recession", "jobless claims", "retail sales"};
constexpr std::array<W, 10> kGeopolitics = {"sanction", "embargo",  "air strike", "airstrike", "missile",
                                            "invasion", "blockade", "hormuz",     "ceasefire", "military"};
constexpr std::array<W, 14> kOilSupply = {"opec",         "crude",         "wti",         "brent",
                                          "barrel of oil", "refinery",     "oil output",  "oil production",
                                          "petroleum",    "gasoline",      "diesel",      "fuel supply",
                                          "oil price",    "oil market"};
constexpr std::array<W, 4> kNatgas = {"natural gas", "lng", "henry hub", "liquefied natural"};
constexpr std::array<W, 7> kMetals = {"bullion",   "gold price", "silver price", "copper price",
                                      "platinum",  "palladium",  "smelter"};
constexpr std::array<W, 6> kAgriculture = {"soybean", "wheat crop",   "corn crop",
                                           "harvest", "grain export", "livestock"};
constexpr std::array<W, 5> kCrypto = {"bitcoin", "ethereum", "stablecoin", "blockchain", "crypto"};
constexpr std::array<W, 10> kEarnings = {"earnings",       "quarterly results", "beats estimates",
                                         "misses estimates", "profit forecast", "raises guidance",
                                         "cuts guidance",  "guidance for the",  "revenue growth",
                                         "per share"};
constexpr std::array<W, 5> kBanks = {"lender", "deposits", "loan growth", "net interest margin", "bank earnings"};
constexpr std::array<W, 4> kSoftware = {"cloud revenue", "software", "saas", "subscription growth"};
constexpr std::array<W, 5> kAutos = {"automaker", "electric vehicle", "vehicle sales", "car sales", "auto production"};
constexpr std::array<W, 5> kHealthcare = {"fda approval", "clinical trial", "drugmaker", "pharmaceutical", "vaccine"};
constexpr std::array<W, 4> kAerospace = {"defense contract", "fighter jet", "aerospace", "defense spending"};
constexpr std::array<W, 5> kEnergyMajors = {"exxon", "chevron", "shell plc", "bp plc", "totalenergies"};
constexpr std::array<W, 4> kRetail = {"same-store", "consumer spending", "holiday sales", "retailer"};

// Row order is the order in which theme tags are emitted, so under the eight-tag cap earlier
// themes survive truncation.
constexpr std::array<ThemeRow, 23> kThemes = {{
    {"semiconductors", kSemiconductors},
    {"ai-datacenter", kAiDatacenter},
    {"export-controls", kExportControls},
    {"tariffs", kTariffs},
    {"china", kChina},
    {"supply-chain", kSupplyChain},
    {"fed-policy", kFedPolicy},
    {"inflation", kInflation},
    {"macro", kMacro},
    {"geopolitics", kGeopolitics},
    {"oil-supply", kOilSupply},
    {"natgas", kNatgas},
    {"metals", kMetals},
    {"agriculture", kAgriculture},
    {"crypto", kCrypto},
    {"earnings", kEarnings},
    {"banks", kBanks},
    {"software", kSoftware},
    {"autos", kAutos},
    {"healthcare", kHealthcare},
    {"aerospace-defense", kAerospace},
    {"energy-majors", kEnergyMajors},
    {"retail-consumer", kRetail},
}};

// Checked before any country: a hit here leaves the title without one. "us " holds a space and
// matches as a plain substring; "u.s." has none and must be bounded, as in "u.s. yields".
constexpr std::array<W, 7> kUsPolicy = {"fed", "federal reserve", "fomc", "powell", "treasury", "u.s.", "us "};
// Joined only with three-byte country terms, in both orders, to form six-byte pairs.
constexpr std::array<W, 4> kPairCurrencies = {"usd", "eur", "gbp", "jpy"};

// The first row whose term matches decides the code, so a title naming Brazil and Mexico gets br.
// "south africa" matches as a substring, and bounded short terms avoid hits inside words: "rand"
// is not found in "brand".
constexpr std::array<CountryTerm, 84> kCountries = {{
    {"brazil", "br"},     {"brazilian", "br"},  {"brasilia", "br"},    {"brl", "br"},
    {"turkey", "tr"},     {"turkish", "tr"},    {"lira", "tr"},
    {"india", "in"},      {"indian", "in"},     {"rbi", "in"},         {"rupee", "in"},      {"inr", "in"},
    {"mexico", "mx"},     {"mexican", "mx"},    {"banxico", "mx"},     {"peso", "mx"},       {"mxn", "mx"},
    {"indonesia", "id"},  {"rupiah", "id"},     {"idr", "id"},
    {"nigeria", "ng"},    {"naira", "ng"},      {"ngn", "ng"},
    {"argentina", "ar"},  {"ars", "ar"},
    {"chile", "cl"},      {"clp", "cl"},
    {"colombia", "co"},   {"cop", "co"},
    {"peru", "pe"},
    {"egypt", "eg"},      {"egp", "eg"},
    {"pakistan", "pk"},   {"pkr", "pk"},
    {"vietnam", "vn"},    {"vnd", "vn"},        {"dong", "vn"},
    {"philippines", "ph"}, {"php", "ph"},
    {"thailand", "th"},   {"baht", "th"},       {"thb", "th"},
    {"malaysia", "my"},   {"ringgit", "my"},    {"myr", "my"},
    {"ghana", "gh"},      {"cedi", "gh"},       {"ghs", "gh"},
    {"kenya", "ke"},
    {"south africa", "za"}, {"rand", "za"},     {"zar", "za"},
    {"hungary", "hu"},    {"forint", "hu"},     {"huf", "hu"},
    {"poland", "pl"},     {"zloty", "pl"},      {"pln", "pl"},
    {"czech", "cz"},      {"koruna", "cz"},     {"czk", "cz"},
    {"romania", "ro"},
    {"ukraine", "ua"},    {"hryvnia", "ua"},    {"uah", "ua"},
    {"kazakhstan", "kz"}, {"tenge", "kz"},      {"kzt", "kz"},
    {"shekel", "il"},     {"ils", "il"},
    {"krw", "kr"},
    {"ruble", "ru"},      {"rouble", "ru"},     {"rub", "ru"},
    {"sek", "se"},
    {"nok", "no"},
    {"dkk", "dk"},
    {"sgd", "sg"},
    {"hkd", "hk"},
    {"twd", "tw"},
    {"dinar", "xx"},      {"dirham", "xx"},     {"riyal", "xx"},
    {"taka", "bd"},
}};

// A name piece equal to one of these is skipped when picking the key word, so "Capital Northwind"
// gives northwind.
constexpr std::array<W, 34> kSuffixWords = {
    "inc",   "corp",   "corporation", "company", "companies", "holdings", "holding", "group", "technologies",
    "technology", "international", "systems", "industries", "enterprises", "partners", "capital", "financial",
    "the",   "and",    "plc",   "ltd",   "limited", "class", "common", "stock", "shares", "trust", "fund", "etf",
    "index", "adr",    "nv",    "sa",    "ag"};

// Skipped like the suffixes: "Blue Star Capital" has no key word and is tagged only by its symbol,
// if that symbol is 3 bytes or longer.
constexpr std::array<W, 60> kGenericWords = {
    "bank",    "general", "american", "america",  "united",  "national", "global",   "first",   "energy",  "oil",
    "gas",     "gold",    "silver",   "health",   "home",    "world",    "star",     "city",    "state",   "north",
    "south",   "east",    "west",     "new",      "real",    "best",     "prime",    "core",    "next",    "open",
    "blue",    "green",   "public",   "central",  "federal", "standard", "premier",  "select",  "advanced", "micro",
    "digital", "data",    "cloud",    "power",    "water",   "air",      "sun",      "moon",    "peak",    "summit",
    "apex",    "mini",    "emini",    "natural",  "index",   "average",  "futures",  "spot",    "continuous", "month"};

// True when get yields a non-empty view for every row; usable in constant expressions for the
// asserts below.
template <class Rows, class Get>
constexpr bool none_empty(const Rows& rows, Get get) {
  for (const auto& row : rows) {
    if (get(row).empty()) return false;
  }
  return true;
}
// Identity projection for lists that hold plain words.
constexpr auto self = [](W w) { return w; };
// Also rejects a theme with an empty name, which would add an empty tag.
constexpr bool themes_complete() {
  for (const ThemeRow& row : kThemes) {
    if (row.theme.empty() || !none_empty(row.keywords, self)) return false;
  }
  return true;
}
// An array given fewer words than its size would hold empty terms, and an empty term matches every title.
static_assert(themes_complete());
// Country terms must be non-empty too; the codes are not checked.
static_assert(none_empty(kCountries, [](const CountryTerm& t) { return t.term; }));
// An empty US-policy term would match every title and remove every country, so the build fails
// instead.
static_assert(none_empty(kSuffixWords, self) && none_empty(kGenericWords, self) && none_empty(kUsPolicy, self));

}  // namespace

// The spans refer to the static arrays and stay valid for the program's life.
std::span<const ThemeRow> extract_theme_table() { return kThemes; }
std::span<const std::string_view> extract_us_policy_terms() { return kUsPolicy; }
std::span<const std::string_view> extract_pair_currencies() { return kPairCurrencies; }
std::span<const CountryTerm> extract_country_terms() { return kCountries; }
std::span<const std::string_view> extract_suffix_words() { return kSuffixWords; }
std::span<const std::string_view> extract_generic_words() { return kGenericWords; }

}  // namespace dk
