#pragma once
// Where the language-model API key may travel: a loopback host over http or https, or a hosted provider's API host
// (or a subdomain of one) over https. Shared by every chat request of the system (the news relevance call too).
#include <array>
#include <string_view>

namespace dk {

// Each provider's documented chat-completions API host: OpenAI, OpenRouter, Groq, Google (Generative Language API),
// Anthropic, Mistral AI, DeepSeek, Together AI, Perplexity, xAI, Cohere, Fireworks AI.
inline constexpr std::array<std::string_view, 12> kHostedLlmApiHosts = {
    "api.openai.com",      "openrouter.ai",   "api.groq.com",   "generativelanguage.googleapis.com",
    "api.anthropic.com",   "api.mistral.ai",  "api.deepseek.com", "api.together.xyz",
    "api.perplexity.ai",   "api.x.ai",        "api.cohere.ai",  "api.fireworks.ai",
};

// True when the key may be sent to this address. The address is read twice, by the browser's URL rules and by the
// HTTP client's own parser, and both readings must agree on scheme, host and port: a text the two read
// differently (a backslash, an "@" in odd places) never gets the key.
bool llm_endpoint_accepts_key(std::string_view address);

// True when the two addresses reach the same scheme, host and port by both readings (a request sent to `to` may
// carry what `configured` was judged fit for).
bool llm_same_endpoint(std::string_view configured, std::string_view to);

}  // namespace dk
