#pragma once

#include "cloud/SecretStore.h"

#include <chrono>
#include <memory>

namespace vl {

// The desktop's Secret Service (GNOME Keyring, KWallet) through QtKeychain, never
// falling back to a plain-text file. Safe to call from any thread once a Qt
// application object exists, whether or not its event loop runs yet; before that,
// every call answers SecretStatus::noBackendAvailable. A keyring that does not answer
// (a stalled daemon, a prompt nobody answers) ends each call at the deadline with
// SecretStatus::noAnswer; the request itself may still finish later, unseen. So does
// every call once the store is abandoned (the program is leaving).
class KeyringSecretStore : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultDeadline{20000};

    explicit KeyringSecretStore(std::chrono::milliseconds deadline = kDefaultDeadline);
    ~KeyringSecretStore() override;

    ReadResult read(std::string_view service, std::string_view account) override;
    std::int32_t write(std::string_view service, std::string_view account, std::string_view value) override;
    std::int32_t remove(std::string_view service, std::string_view account) override;
    void abandonRequests() override;

    // Where this store's callers wait for their answers (shared with the keyring's
    // thread, which may answer after they left).
    struct Waits;

private:
    std::chrono::milliseconds deadline_;
    std::shared_ptr<Waits> waits_;
};

// The store the application keeps its key in.
SecretStore& systemSecretStore();

} // namespace vl
