/*
 * Stores, reads, deletes and lists secrets in the desktop keyring through libsecret's blocking
 * calls, so a caller waits until the service answers. Every operation first checks its names with
 * item_name, then asks the service with attributes from the one shared schema. A GError becomes an
 * Error chain in failure(), which also frees it; the numeric code travels beside it in the result,
 * in some operations together with a flag for a service that could not be reached. An absent
 * secret is not an error.
 */
#include "platform/secret_store.hpp"

#include "platform/quote.hpp"

#include <libsecret/secret.h>

#include <algorithm>

namespace platform::secret_store {

namespace {

// Takes the place of a GError code when a name is rejected before libsecret is called.
constexpr int REFUSED_BEFORE_CALL = -1;

// Stored items are matched by the schema name and these attributes, so changing either would leave
// existing secrets unfound. The entry with a null name ends the list.
const SecretSchema* password_schema()
{
    static const SecretSchema SCHEMA = {
        "org.orvilan.Password",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
    };
    return &SCHEMA;
}

// The item's name as attribute values: D-Bus carries only valid UTF-8, and libsecret takes C strings.
struct ItemName {
    std::string service;
    std::string account;
};

Result<ItemName> item_name(std::string_view service, std::string_view account)
{
    // With an explicit length, g_utf8_validate also rejects embedded NUL bytes. That is why the
    // later c_str() calls pass the whole name and cannot cut it short to match another item.
    for (std::string_view part : { service, account }) {
        if (!g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr))
            return Error("the service or account name is not UTF-8 text without NUL bytes");
    }
    return ItemName { std::string(service), std::string(account) };
}

std::string describe(std::string_view verb, const ItemName& name)
{
    return "cannot " + std::string(verb) + " the secret of service " + platform::quoted(name.service)
        + ", account " + platform::quoted(name.account);
}

// Failures of reaching the service at all, as opposed to the service refusing a request.
bool is_unavailable(const GError& error)
{
    // Without a session bus, gio tries to start one with dbus-launch, which may not be installed.
    if (error.domain == G_SPAWN_ERROR)
        return true;
    // G_IO_ERROR_DBUS_ERROR is an error reply from the other side, so something did answer, and a
    // cancelled call says nothing about the service. Other I/O errors count as not reaching it.
    if (error.domain == G_IO_ERROR)
        return error.code != G_IO_ERROR_DBUS_ERROR && error.code != G_IO_ERROR_CANCELLED;
    // Errors from other domains, libsecret's own among them, count as a refusal by a service that
    // was reached.
    if (error.domain != G_DBUS_ERROR)
        return false;
    switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
    default:
        return false;
    }
}

// Takes ownership of `error` and frees it.
Error failure(std::string what, GError* error)
{
    // Decided first, because the error is freed before the result is needed.
    const bool unavailable = is_unavailable(*error);
    g_dbus_error_strip_remote_error(error);
    // Copies the message, which belongs to the error and goes with it.
    Error cause(error->message != nullptr ? error->message : "no reason given");
    g_error_free(error);
    // Puts the general reason between the operation and the detail, so the text reads: cannot read
    // the secret ...: the Secret Service is not available: detail.
    if (unavailable)
        cause = cause.context("the Secret Service is not available");
    return Error(std::move(what), std::move(cause));
}

} // namespace

StoreResult<std::optional<std::string>> read(std::string_view service, std::string_view account)
{
    auto name = item_name(service, account);
    if (!name)
        return { std::move(name).error().context("cannot read a secret"), REFUSED_BEFORE_CALL };
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(password_schema(), nullptr, &error, "service",
        name->service.c_str(), "account", name->account.c_str(), nullptr);
    if (error != nullptr) {
        // The code and the flag are taken out before failure() frees the error; reading them
        // afterwards would touch freed memory.
        const int code = error->code;
        const bool unavailable = is_unavailable(*error);
        return { failure(describe("read", *name), error), code, unavailable };
    }
    // Null without an error means no matching item, reported as success with an empty optional. A
    // stored secret of zero length gives an empty string instead, so callers can tell the two
    // apart.
    if (value == nullptr)
        return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, so a secret holding NUL bytes comes back whole. The copy must be made
    // before the unref, as the bytes belong to the value.
    std::string secret(bytes, length);
    secret_value_unref(value); // wipes libsecret's copy
    return std::optional<std::string>(std::move(secret));
}

StoreResult<void> write(std::string_view service, std::string_view account, std::string_view secret)
{
    auto name = item_name(service, account);
    if (!name)
        return { std::move(name).error().context("cannot store a secret"), REFUSED_BEFORE_CALL };
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The label is only the readable name of the item, such as "mail: work"; lookups go by the
    // attributes.
    const std::string label = name->service + ": " + name->account;
    GError* error = nullptr;
    secret_password_store_binary_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
        nullptr, &error, "service", name->service.c_str(), "account", name->account.c_str(), nullptr);
    // Released before the error check, so both outcomes drop the reference.
    secret_value_unref(value);
    if (error != nullptr) {
        const int code = error->code;
        const bool unavailable = is_unavailable(*error);
        return { failure(describe("store", *name), error), code, unavailable };
    }
    return {};
}

StoreResult<void> remove(std::string_view service, std::string_view account)
{
    auto name = item_name(service, account);
    if (!name)
        return { std::move(name).error().context("cannot delete a secret"), REFUSED_BEFORE_CALL };
    GError* error = nullptr;
    // False without an error means there was nothing to delete.
    secret_password_clear_sync(password_schema(), nullptr, &error, "service", name->service.c_str(),
        "account", name->account.c_str(), nullptr);
    if (error != nullptr) {
        const int code = error->code;
        return { failure(describe("delete", *name), error), code };
    }
    return {};
}

// Tells whether using this secret would first need an unlock. Matching items decide if there are
// some, and one locked item is enough; otherwise the lock of the default collection decides.
// Nothing is unlocked here.
StoreResult<bool> locked(std::string_view service, std::string_view account)
{
    auto name = item_name(service, account);
    if (!name)
        return { std::move(name).error().context("cannot look at a secret"), REFUSED_BEFORE_CALL };
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (error != nullptr) {
        // Whatever the reason, a keyring that cannot be reached holds nothing for this run.
        const int code = error->code;
        return { failure("cannot reach the keyring", error), code, true };
    }
    GHashTable* query = secret_attributes_build(
        password_schema(), "service", name->service.c_str(), "account", name->account.c_str(), nullptr);
    // SECRET_SEARCH_ALL asks for every match instead of just the first. Neither the unlock nor the
    // load-secrets flag is set, so the search raises no prompt and fetches no secret.
    GList* items
        = secret_service_search_sync(secrets, password_schema(), query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    if (error != nullptr) {
        // From here on the service reference is ours, so each way out has to release it.
        g_object_unref(secrets);
        const int code = error->code;
        const bool unavailable = is_unavailable(*error);
        return { failure(describe("look at", *name), error), code, unavailable };
    }
    bool shut = false;
    for (GList* item = items; item != nullptr; item = item->next)
        shut = shut || secret_item_get_locked(SECRET_ITEM(item->data));
    if (items == nullptr) {
        // A new item would go to the default collection, which must be open to take it.
        SecretCollection* home = secret_collection_for_alias_sync(
            secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        // A failed lookup of the default collection is dropped, and a missing collection gives
        // null without an error; in both cases the answer stays false.
        if (error != nullptr)
            g_error_free(error);
        else if (home != nullptr)
            shut = secret_collection_get_locked(home);
        if (home != nullptr)
            g_object_unref(home);
    }
    // Frees the list and drops the reference held on each item; an empty result is a null list,
    // which is fine here.
    g_list_free_full(items, g_object_unref);
    g_object_unref(secrets);
    return shut;
}

StoreResult<std::vector<std::string>> accounts(std::string_view service)
{
    // The empty account only satisfies item_name; the query below names the service alone and so
    // matches all its accounts.
    auto name = item_name(service, "");
    if (!name)
        return { std::move(name).error().context("cannot list secrets"), REFUSED_BEFORE_CALL };
    GError* error = nullptr;
    // Locked items are listed too: naming them needs no secret, and nothing is unlocked here. The
    // service's own search, not secret_password_search_sync: that one leaks a few bytes of gio's
    // asynchronous set-up for every item it finds (libsecret 0.20.5), whatever the caller frees.
    GHashTable* query = secret_attributes_build(password_schema(), "service", name->service.c_str(), nullptr);
    GList* items
        = secret_service_search_sync(nullptr, password_schema(), query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    if (error != nullptr) {
        const int code = error->code;
        return { failure("cannot list the secrets of service " + platform::quoted(name->service), error),
            code };
    }
    std::vector<std::string> found;
    for (GList* item = items; item != nullptr; item = item->next) {
        // Returns a table reference that we own, hence the unref at the end of the round. The
        // account is copied into the vector before that, since the looked-up string belongs to the
        // table.
        GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(item->data));
        if (attributes == nullptr)
            continue;
        if (auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account")))
            found.emplace_back(account);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    // std::unique removes only neighbouring duplicates, so the sort must come first: b, a, b
    // becomes a, b. The same account can turn up twice when items in different collections share
    // it.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

} // namespace platform::secret_store
