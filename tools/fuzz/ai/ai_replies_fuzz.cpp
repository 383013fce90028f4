// Arbitrary bytes into the model services' own reply readers (the models list, the desk-chat service, the
// forecasting service's health, the Ollama pull) and into the key rule: no crash, every reader answers one of its
// outcomes, and whenever the rule lets the key go to an address, the HTTP client's own reading of that address
// names a host the key may go to.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/llm_key_rule.hpp"
#include "ai/service_replies.hpp"
#include "ai/web_address.hpp"
#include "net/url_parts.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

bool hosted(std::string_view host) {
  for (std::string_view entry : dk::kHostedLlmApiHosts) {
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

void check_key_rule(std::string_view address) {
  if (!dk::llm_endpoint_accepts_key(address)) return;
  const auto client = dk::http_client_url_parts(address);
  check(client.has_value());
  const std::string host = lower(client->host);
  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  check(client->scheme == "http" || client->scheme == "https");
  check(loopback || (client->scheme == "https" && hosted(host)));
  const auto ours = dk::read_web_address(address);
  check(ours.has_value() && ours->host == host && ours->port == client->port && ours->scheme == client->scheme);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto ids = dk::llm_models_reply_ids(text);
  if (!ids.empty()) check(dk::llm_models_reply_lists_any(text));

  const auto value = dk::json::Value::parse(text);
  if (value) {
    const auto sidecar = dk::agent_sidecar_reply(*value);
    if (!sidecar) check(sidecar.error() == dk::kSidecarNoReply);
    const auto pulled = dk::ollama_pull_outcome(*value);
    if (!pulled) check(pulled.error().starts_with("Ollama pull failed: "));
  }

  const std::string sentence = dk::kronos_health_sentence(200, text);
  check(sentence == "Connected \u2014 Kronos ready" || sentence == "Sidecar responded oddly" ||
        sentence == "Sidecar up, but Kronos not installed (pip install)");

  check_key_rule(text);
  check_key_rule("http://" + std::string(text));
  check_key_rule("https://" + std::string(text) + ".api.openai.com/v1");
  return 0;
}
