/*
 * Keeps the user's API key: its format check, its single item in the secret store, and a live
 * check with the vendor. normalizedKey is the one format gate, used by loading, saving and
 * verifying. Loading, saving and removing all address the same fixed service and account pair. A
 * secret store that gives no answer is reported as keyringNoAnswer by all three, never folded into
 * another outcome.
 */
#include "cloud/FalKeyStore.h"

#include "cloud/Url.h"
#include "model/Text.h"
#include "model/Uuid.h"

namespace vl {

std::optional<std::string> FalKeyStore::normalizedKey(std::string_view text)
{
    std::string trimmed = text::trimWhitespaceAndNewlines(text);
    // The first colon splits the key, so a second colon lands in the secret and fails the hex
    // check.
    const auto colon = trimmed.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    if (!Uuid::parse(std::string_view(trimmed).substr(0, colon)))
        return std::nullopt;
    const std::string_view secret = std::string_view(trimmed).substr(colon + 1);
    // Counts bytes, so any non-ASCII character also makes the length or the hex check fail.
    if (secret.size() != 32)
        return std::nullopt;
    for (const char c : secret)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    // The trimmed text keeps its letter case, so the key is stored exactly as typed.
    return trimmed;
}

std::optional<std::string> FalKeyStore::loadKey() const
{
    const auto result = secrets_->read(kService, kAccount);
    if (result.status == SecretStatus::noAnswer)
        throw FalCredentialError::keyringNoAnswer();
    // Any other failed read, or a value that is not valid UTF-8, reads as no key.
    if (result.status != SecretStatus::ok || !text::isValidUtf8(result.value))
        return std::nullopt;
    // A stored value that no longer passes the format rule also reads as no key.
    return normalizedKey(result.value);
}

void FalKeyStore::saveKey(std::string_view text) const
{
    // The key is checked before any write, so a bad key leaves the store as it was.
    const auto key = normalizedKey(text);
    if (!key)
        throw FalCredentialError::invalidKey();
    const std::int32_t status = secrets_->write(kService, kAccount, *key);
    if (status == SecretStatus::noAnswer)
        throw FalCredentialError::keyringNoAnswer();
    if (status != SecretStatus::ok)
        throw FalCredentialError::keychain(status);
}

void FalKeyStore::deleteKey() const
{
    const std::int32_t status = secrets_->remove(kService, kAccount);
    if (status == SecretStatus::noAnswer)
        throw FalCredentialError::keyringNoAnswer();
    // notFound counts as success, so removing twice does not throw.
    if (status != SecretStatus::ok && status != SecretStatus::notFound)
        throw FalCredentialError::keychainRemoval(status);
}

void FalKeyStore::verifyKey(std::string_view key, HttpClient& http, std::stop_token stop,
                            const FalEndpoints& endpoints)
{
    const auto normalized = normalizedKey(key);
    if (!normalized)
        throw FalCredentialError::invalidKey();

    auto parts = url::parse(endpoints.apiBaseURL);
    std::optional<std::string> address;
    if (parts) {
        // Only the scheme, host and port of the base address are kept; the path and query are
        // replaced and any fragment is dropped.
        parts->path = "/v1/models";
        parts->query = "limit=1";
        parts->fragment.reset();
        address = url::build(*parts);
    }
    // The key only ever travels to the vendor's own API host.
    if (!address || !endpoints.isVendorAddress(*address))
        throw FalCredentialError::validationUnavailable();

    HttpRequest request;
    request.url = *address;
    request.timeout = std::chrono::seconds(20);
    request.deadline = std::chrono::seconds(60);
    request.headers = {{"Authorization", "Key " + *normalized}};
    // A redirect is followed only to a vendor address, so the Authorization header never reaches
    // another host.
    const HttpResponse response = performFollowingRedirects(
        http, request, [&](std::string_view target) { return endpoints.isVendorAddress(target); }, stop);

    // A non-positive status is reported as validation unavailable, not as a bad key.
    if (response.status <= 0)
        throw FalCredentialError::validationUnavailable();
    if (response.status >= 200 && response.status <= 299)
        return;
    // Only 401 and 403 mean the key was refused; statuses such as 429 or 500 become
    // validationFailed.
    if (response.status == 401 || response.status == 403)
        throw FalCredentialError::invalidKey();
    // A body that is not valid UTF-8 is dropped whole; otherwise it is cut to 240 characters.
    const std::string body = text::isValidUtf8(response.body) ? response.body : std::string();
    throw FalCredentialError::validationFailed(static_cast<int>(response.status), text::cutToCharacters(body, 240));
}

} // namespace vl
