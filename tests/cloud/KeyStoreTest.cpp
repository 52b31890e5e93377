/*
 * Checks FalKeyStore: the key format rule, saving and loading through an in-memory secret store,
 * the user's error sentences, and verifyKey's single request to the fake vendor. The secret store
 * can be told to fail reads, writes or removals with a chosen SecretStatus, which shows how each
 * failure is reported. The KeyStore fixture reads the raw stored item, so a test sees what was
 * written and not what loadKey makes of it. Verification is parameterised by the answer injected
 * on the vendor and the credential error expected back.
 */
#include "CloudTestSupport.h"

#include "cloud/FalKeyStore.h"
#include "cloud/MemorySecretStore.h"
#include "fakes/VendorReplies.h"
#include "model/Text.h"

#include <functional>

namespace vl::testing {
namespace {

using fakes::Reply;
using fakes::Route;

TEST(KeyFormat, AcceptsOnlyUuidColonThirtyTwoHexDigits)
{
    // Lowercase UUID, mixed-case hex: the accepted cases come back unchanged in case, only
    // trimmed.
    const std::string uuid = "0b5e2c4a-1234-4abc-9def-0123456789ab";
    const std::string hex = "0123456789abcdef0123456789ABCDEF";
    // Most rejected keys still have 32 bytes after the colon: 31 digits plus "g", a colon inside,
    // a space, or two non-ASCII bytes. A length check alone would therefore miss them. Surrounding
    // spaces, tabs and line ends are trimmed before the check.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {uuid + ":" + hex, uuid + ":" + hex},
        {"  " + uuid + ":" + hex + " \n", uuid + ":" + hex},
        {"\t" + std::string(kGoodKey) + "\r\n", kGoodKey},
        {uuid + ":" + hex.substr(1), std::nullopt},
        {uuid + ":" + hex + "0", std::nullopt},
        {uuid + ":" + hex.substr(1) + "g", std::nullopt},
        {uuid + hex, std::nullopt},
        {"not-a-uuid:" + hex, std::nullopt},
        {"{" + uuid + "}:" + hex, std::nullopt},
        {uuid + ":" + hex.substr(0, 16) + ":" + hex.substr(17), std::nullopt},
        {uuid + ": " + hex.substr(1), std::nullopt},
        {uuid + ":" + hex.substr(2) + "\xc3\xa9", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(FalKeyStore::normalizedKey(text), expected) << text;
}

class KeyStore : public ::testing::Test {
protected:
    MemorySecretStore secrets;
    // Declared after `secrets`, so the store is built before the key store that is given it.
    FalKeyStore keys{secrets};

    // The item exactly as written, without the normalisation that loadKey applies.
    std::optional<std::string> stored() const { return secrets.stored(FalKeyStore::kService, FalKeyStore::kAccount); }
};

TEST_F(KeyStore, SavesTheNormalizedKeyAndLoadsItBack)
{
    EXPECT_EQ(keys.loadKey(), std::nullopt);
    // The leading spaces and newline are gone in the stored item.
    keys.saveKey(std::string("  ") + kGoodKey + "\n");
    EXPECT_EQ(stored(), kGoodKey);
    EXPECT_EQ(keys.loadKey(), kGoodKey);

    const std::string other = "11111111-2222-3333-4444-555555555555:ffffffffffffffffffffffffffffffff";
    // A second save replaces the first.
    keys.saveKey(other);
    EXPECT_EQ(keys.loadKey(), other);
}

TEST_F(KeyStore, RefusesAnInvalidKeyWithoutTouchingTheStore)
{
    keys.saveKey(kGoodKey);
    // Set only after the good save. If saving "garbage" reached a write, it would throw a keychain
    // error instead of invalidKey.
    secrets.failWrites(SecretStatus::otherError); // a write would show up as a keyring error
    try {
        keys.saveKey("garbage");
        FAIL();
    } catch (const FalCredentialError& error) {
        EXPECT_EQ(error, FalCredentialError::invalidKey());
    }
    EXPECT_EQ(stored(), kGoodKey);
}

TEST_F(KeyStore, LoadsNothingFromABrokenOrUnreadableItem)
{
    // An item that breaks the format reads as no key, rather than as an error.
    secrets.write(FalKeyStore::kService, FalKeyStore::kAccount, "not a key");
    EXPECT_EQ(keys.loadKey(), std::nullopt);
    // A valid key followed by one more byte also fails the format, so it loads as nothing.
    secrets.write(FalKeyStore::kService, FalKeyStore::kAccount, std::string(kGoodKey) + "\xff");
    EXPECT_EQ(keys.loadKey(), std::nullopt);
    keys.saveKey(kGoodKey);
    // A denied read also yields nothing; only noAnswer, tested below, throws.
    secrets.failReads(SecretStatus::accessDenied);
    EXPECT_EQ(keys.loadKey(), std::nullopt);
}

TEST_F(KeyStore, RemovingSucceedsWhetherOrNotAKeyIsThere)
{
    keys.saveKey(kGoodKey);
    EXPECT_NO_THROW(keys.deleteKey());
    EXPECT_EQ(stored(), std::nullopt);
    // A second removal, with nothing stored, must not throw either.
    EXPECT_NO_THROW(keys.deleteKey());
}

TEST_F(KeyStore, KeyringFailuresSaySaveOrRemoveAsTheCaseIs)
{
    // The test pins noBackendAvailable as 5 in the save sentence and accessDenied as 4 in the
    // removal sentence.
    secrets.failWrites(SecretStatus::noBackendAvailable);
    try {
        keys.saveKey(kGoodKey);
        FAIL();
    } catch (const FalCredentialError& error) {
        EXPECT_EQ(error, FalCredentialError::keychain(5));
        EXPECT_STREQ(error.what(), "The fal.ai key could not be saved securely in the system keyring (5).");
    }
    // nullopt lifts the write failure, so this save succeeds.
    secrets.failWrites(std::nullopt);
    keys.saveKey(kGoodKey);
    secrets.failRemovals(SecretStatus::accessDenied);
    try {
        keys.deleteKey();
        FAIL();
    } catch (const FalCredentialError& error) {
        EXPECT_EQ(error, FalCredentialError::keychainRemoval(4));
        EXPECT_STREQ(error.what(), "The fal.ai key could not be removed from the system keyring (4).");
    }
    // The failed removal left the saved key in place.
    EXPECT_EQ(stored(), kGoodKey);
}

// A keyring past its deadline says nothing about the key: reading, saving and removing
// all say that it did not answer, and a reading never passes for a missing key.
TEST_F(KeyStore, AKeyringThatDoesNotAnswerIsNeverTakenForAMissingKey)
{
    keys.saveKey(kGoodKey);
    // Each case sets its own failure, and earlier failures stay set. A read must throw
    // keyringNoAnswer, unlike the accessDenied read above, which returned nothing.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"read", [&] { secrets.failReads(SecretStatus::noAnswer); (void)keys.loadKey(); }},
        {"save", [&] { secrets.failWrites(SecretStatus::noAnswer); keys.saveKey(kGoodKey); }},
        {"remove", [&] { secrets.failRemovals(SecretStatus::noAnswer); keys.deleteKey(); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const FalCredentialError& error) {
            EXPECT_EQ(error, FalCredentialError::keyringNoAnswer());
        }
    }
    // No case wrote or removed anything.
    EXPECT_EQ(stored(), kGoodKey);
}

TEST(CredentialErrorText, IsTheSentenceTheUserSees)
{
    const std::pair<FalCredentialError, const char*> cases[] = {
        {FalCredentialError::validationFailed(500, "details"),
         "fal.ai could not verify the key (HTTP 500). Try again in a moment."},
        {FalCredentialError::invalidKey(),
         "That does not appear to be a valid fal.ai API key. Create an API-scoped key and copy the full value."},
        {FalCredentialError::validationUnavailable(),
         "The fal.ai key could not be verified right now. Check your connection and try again."},
        {FalCredentialError::keyringNoAnswer(),
         "The system keyring did not answer \u2014 check that it is running and unlocked, then try again."},
    };
    for (const auto& [error, text] : cases)
        EXPECT_STREQ(error.what(), text);
}

// answer: none leaves the vendor's default answer. error: none means verification must succeed.
struct VerifyCase {
    const char* name;
    std::optional<Reply> answer;
    std::optional<FalCredentialError> error;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class Verification : public CloudTest, public ::testing::WithParamInterface<VerifyCase> {};

// 2000 characters in 6000 bytes, so a cut by characters and a cut by bytes differ.
const std::string kLongBody = multibyteText(2000);

TEST_P(Verification, MapsTheVendorsAnswer)
{
    if (GetParam().answer)
        vendor.inject(Route::verifyKey, *GetParam().answer);
    const auto verify = [&] {
        // The key is padded with whitespace; the Authorization check below expects it trimmed.
        FalKeyStore::verifyKey(std::string(" ") + kGoodKey + "\n", sharedHttpClient(), {}, vendor.endpoints());
    };
    if (!GetParam().error) {
        EXPECT_NO_THROW(verify());
    } else {
        try {
            verify();
            FAIL();
        } catch (const FalCredentialError& error) {
            EXPECT_EQ(error, *GetParam().error);
        }
    }
    // Every case sends exactly one GET /v1/models?limit=1, whatever the answer.
    const auto log = vendor.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/v1/models");
    EXPECT_EQ(log[0].query, "limit=1");
    EXPECT_EQ(log[0].header("Authorization"), std::string("Key ") + kGoodKey);
}

// 401 and 403 both mean an invalid key. Other statuses give validationFailed with the body cut to
// 240 characters, or empty when it is not UTF-8. A 204 with no body passes.
INSTANTIATE_TEST_SUITE_P(
    Key, Verification,
    ::testing::Values(
        VerifyCase{"Accepted", std::nullopt, std::nullopt},
        VerifyCase{"AcceptedWithoutBody", Reply::text("", 204), std::nullopt},
        VerifyCase{"Rejected401", fakes::replies::refusal(401), FalCredentialError::invalidKey()},
        VerifyCase{"Rejected403", fakes::replies::refusal(403), FalCredentialError::invalidKey()},
        VerifyCase{"ServerErrorKeeps240Characters", Reply::text(kLongBody, 500),
                   FalCredentialError::validationFailed(500, text::cutToCharacters(kLongBody, 240))},
        VerifyCase{"NonUtf8BodyIsEmpty", Reply::text("\xff\xfe", 429), FalCredentialError::validationFailed(429, "")}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CloudTest, VerificationFollowsRedirectsOnlyOnTheVendorsHosts)
{
    // A 308 to the same vendor address is followed, and the key is sent again on the second
    // request.
    vendor.inject(Route::verifyKey, Reply::redirect(vendor.url("/v1/models?limit=1&hop=1"), 308));
    EXPECT_NO_THROW(FalKeyStore::verifyKey(kGoodKey, sharedHttpClient(), {}, vendor.endpoints()));
    const auto checks = vendor.requests(Route::verifyKey);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[1].query, "limit=1&hop=1");
    EXPECT_EQ(checks[1].header("Authorization"), std::string("Key ") + kGoodKey);

    // Another host (another port on loopback) never sees the key.
    fakes::FakeVendor elsewhere;
    // A 302 to another port on loopback is not followed. It surfaces as validationFailed(302, "")
    // and the other server sees nothing.
    vendor.inject(Route::verifyKey, Reply::redirect(elsewhere.url("/v1/models?limit=1"), 302));
    try {
        FalKeyStore::verifyKey(kGoodKey, sharedHttpClient(), {}, vendor.endpoints());
        FAIL() << "followed to another host";
    } catch (const FalCredentialError& error) {
        EXPECT_EQ(error, FalCredentialError::validationFailed(302, ""));
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST_F(CloudTest, VerificationOfAMalformedKeySendsNothing)
{
    // A malformed key throws before any request is made.
    EXPECT_THROW(FalKeyStore::verifyKey("abc", sharedHttpClient(), {}, vendor.endpoints()), FalCredentialError);
    EXPECT_EQ(vendor.requestCount(), 0u);
}

TEST_F(CloudTest, VerificationPassesNetworkFailuresOn)
{
    // Nothing listens on port 1, so the request fails in transport. verifyKey passes that
    // HttpError on rather than turning it into a credential error.
    FalEndpoints closed = FalEndpoints::loopback("http://127.0.0.1:1");
    EXPECT_THROW(FalKeyStore::verifyKey(kGoodKey, sharedHttpClient(), {}, closed), HttpError);
}

} // namespace
} // namespace vl::testing
