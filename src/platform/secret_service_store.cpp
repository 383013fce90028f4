/*
 * Stores, reads and removes credentials in the Secret Service keyring through libsecret's
 * asynchronous calls, each item keyed by a service and a user name. Each public method builds an
 * Attributes table and refuses names holding a NUL byte. It then hands the libsecret call to
 * run_bounded, which drives the call on a private main context and cancels it when the store's
 * time-out passes. The matching finish call turns the completed result into a value or an error,
 * and a cancellation is reported with the same time-out message as a deadline passing before any
 * result.
 */
#include "platform/secret_service_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace dk {
namespace {

// Items are found by these two attributes; the label only helps a person browsing the keyring.
const SecretSchema* schema() {
  // Static, so the pointer returned stays valid for every call; the nullptr entry ends the
  // attribute list.
  static const SecretSchema kSchema = {
      "com.dravenkol.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &kSchema;
}

// Deleter for unique_ptr that calls the given GLib free function and skips null, so an empty
// ErrorPtr frees nothing.
template <class T, void (*Free)(T*)>
struct GFree {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
using ErrorPtr = std::unique_ptr<GError, GFree<GError, g_error_free>>;

// Destroy notify for the deadline source: drops the extra reference run_bounded takes on the
// cancellable, so the cancellable lives as long as the source can still fire.
void unref_object(gpointer p) { g_object_unref(p); }

// The two attribute values; the strings must outlive the table.
struct Attributes {
  // The views are copied into members first and the table points at those buffers, so the table
  // never refers to the caller's memory.
  Attributes(std::string_view service, std::string_view user) : service_(service), user_(user) {
    table_ = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_, const_cast<char*>("username"), user_.data());
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  // The table passes the values as C strings, so a NUL inside either name would cut it short and
  // match a different item; the callers refuse such names instead.
  bool has_nul() const {
    return service_.find('\0') != std::string::npos || user_.find('\0') != std::string::npos;
  }
  GHashTable* table() const { return table_; }

 private:
  std::string service_;
  std::string user_;
  GHashTable* table_;
};

// Shared by the waiting call and the completion callback, which may outlive the call when a cancelled
// operation never completes.
struct Pending {
  GAsyncResult* result = nullptr;
  ~Pending() {
    if (result != nullptr) g_object_unref(result);
  }
};

// The heap shared_ptr passed as callback data is deleted here, so the callback gives up its share
// exactly once. The result is referenced because it is only lent to the callback, and Pending's
// destructor drops that reference.
void on_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<Pending>*>(data);
  (*pending)->result = G_ASYNC_RESULT(g_object_ref(result));
  delete pending;
}

// Returns G_SOURCE_REMOVE, so the deadline cancels at most once.
gboolean on_deadline(gpointer data) {
  g_cancellable_cancel(static_cast<GCancellable*>(data));
  return G_SOURCE_REMOVE;
}

// Runs one libsecret call (started by `start` with a cancellable, callback and data) on a private main context
// until it completes, cancelling it when the time-out passes. Returns the completed result, or nullptr when the
// operation did not even finish after its cancel (then it is abandoned).
template <class Start>
std::shared_ptr<Pending> run_bounded(std::chrono::milliseconds timeout, bool& timed_out, Start start) {
  GMainContext* context = g_main_context_new();
  // Pushed as thread default before start, so libsecret dispatches its completion callback on this
  // context, which only this loop iterates.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();

  auto pending = std::make_shared<Pending>();
  start(cancellable, &on_done, new std::shared_ptr<Pending>(pending));

  GSource* deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(deadline, &on_deadline, g_object_ref(cancellable), &unref_object);
  g_source_attach(deadline, context);
  while (pending->result == nullptr && !g_cancellable_is_cancelled(cancellable)) g_main_context_iteration(context, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);

  // Fixed here, so a result that arrives during the grace period below is still reported as a
  // time-out.
  timed_out = pending->result == nullptr;
  if (timed_out) {
    // Give the cancelled operation a moment to wind down so that nothing is left waiting on the bus.
    GSource* grace = g_timeout_source_new(1000);
    g_source_set_callback(grace, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(grace, context);
    while (pending->result == nullptr && !g_source_is_destroyed(grace)) g_main_context_iteration(context, TRUE);
    g_source_destroy(grace);
    g_source_unref(grace);
  }
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return pending;
}

std::string store_error(const GError* error) {
  return fmt::format("credential store: {}", error != nullptr ? error->message : "unknown error");
}

std::string timeout_error(std::chrono::milliseconds timeout) {
  return fmt::format("credential store: no answer within {} ms (is the keyring locked?)", timeout.count());
}

constexpr std::string_view kNulInName = "credential store: an entry name may not hold a NUL byte";

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::read(std::string_view service, std::string_view user) {
  Attributes attributes(service, user);
  if (attributes.has_nul()) return fail(std::string(kNulInName));
  bool timed_out = false;
  auto pending = run_bounded(timeout_, timed_out, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_lookup(nullptr, schema(), attributes.table(), c, cb, data);
  });
  if (timed_out) return fail(timeout_error(timeout_));
  GError* raw = nullptr;
  SecretValue* value = secret_service_lookup_finish(nullptr, pending->result, &raw);
  ErrorPtr error(raw);
  if (error) {
    // Only the deadline ever cancels the cancellable, so a cancellation error means the result and
    // the deadline were dispatched in the same iteration; it is reported as a time-out.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return fail(timeout_error(timeout_));
    return fail(store_error(error.get()));
  }
  // Null with no error means no item matched the two attributes: an empty optional, not a failure.
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Built from the pointer and the length, so the secret's bytes are copied whole, including any
  // NUL.
  std::optional<std::string> secret(std::in_place, bytes, length);
  secret_value_unref(value);
  return secret;
}

Result<void> SecretServiceStore::write(std::string_view service, std::string_view user, std::string_view secret) {
  Attributes attributes(service, user);
  if (attributes.has_nul()) return fail(std::string(kNulInName));
  // Item label only, e.g. user "ops" and service "kraken" give "ops.kraken"; lookups never use it.
  const std::string label = fmt::format("{}.{}", user, service);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  bool timed_out = false;
  auto pending = run_bounded(timeout_, timed_out, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_store(nullptr, schema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, c,
                         cb, data);
  });
  secret_value_unref(value);
  if (timed_out) return fail(timeout_error(timeout_));
  GError* raw = nullptr;
  const bool stored = secret_service_store_finish(nullptr, pending->result, &raw) != FALSE;
  ErrorPtr error(raw);
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return fail(timeout_error(timeout_));
  // A false result with no error still fails, with the "unknown error" text from store_error.
  if (error || !stored) return fail(store_error(error.get()));
  return {};
}

Result<bool> SecretServiceStore::remove(std::string_view service, std::string_view user) {
  Attributes attributes(service, user);
  if (attributes.has_nul()) return fail(std::string(kNulInName));
  bool timed_out = false;
  auto pending = run_bounded(timeout_, timed_out, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_clear(nullptr, schema(), attributes.table(), c, cb, data);
  });
  if (timed_out) return fail(timeout_error(timeout_));
  GError* raw = nullptr;
  // False with no error when no item matched, which remove returns as false rather than as a
  // failure.
  const bool removed = secret_service_clear_finish(nullptr, pending->result, &raw) != FALSE;
  ErrorPtr error(raw);
  if (error) {
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return fail(timeout_error(timeout_));
    return fail(store_error(error.get()));
  }
  return removed;
}

}  // namespace dk
