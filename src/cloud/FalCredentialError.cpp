/*
 * Builds a credential error's message from its kind, using the domain name and the keyring or HTTP
 * status where one applies, and keeps the raw status codes and response body on the object.
 */
#include "cloud/FalCredentialError.h"

#include "cloud/FalEndpoints.h"

namespace vl {

// describe runs inside the base-class initializer, before any member is set, so it works only from
// its arguments.
FalCredentialError::FalCredentialError(Kind kind, std::int32_t keychainStatus, int httpStatus, std::string body)
    : std::runtime_error(describe(kind, keychainStatus, httpStatus)), kind_(kind), keychainStatus_(keychainStatus),
      httpStatus_(httpStatus), body_(std::move(body))
{
}

std::string FalCredentialError::describe(Kind kind, std::int32_t keychainStatus, int httpStatus)
{
    const std::string domain(kFalWebDomain);
    // Every listed kind returns its own sentence; the empty string after the switch covers a Kind
    // value outside the enumerators.
    switch (kind) {
    case Kind::keychain:
        return "The " + domain + " key could not be saved securely in the system keyring ("
               + std::to_string(keychainStatus) + ").";
    case Kind::keychainRemoval:
        return "The " + domain + " key could not be removed from the system keyring ("
               + std::to_string(keychainStatus) + ").";
    case Kind::keyringNoAnswer:
        return "The system keyring did not answer \u2014 check that it is running and unlocked, then try again.";
    case Kind::validationFailed:
        return domain + " could not verify the key (HTTP " + std::to_string(httpStatus) + "). Try again in a moment.";
    case Kind::invalidKey:
        return "That does not appear to be a valid " + domain
               + " API key. Create an API-scoped key and copy the full value.";
    case Kind::validationUnavailable:
        return "The " + domain + " key could not be verified right now. Check your connection and try again.";
    }
    return {};
}

} // namespace vl
