#pragma once

#include <stdexcept>
#include <string>

namespace vl {

// The cloud client's failures; what() is the sentence the user sees.
class FalError : public std::runtime_error {
public:
    enum class Kind {
        badURL,            // text: the address or path that did not parse
        http,              // status and what the body says: the vendor's reason, or the body's first 500 characters
        jobFailed,         // text: the vendor's status word
        missingAPIKey,
        unauthorized,      // text: the vendor's reason, when it gave one
        malformedResponse, // text: what came back instead of what was asked, when known
        noImageInResponse,
        timedOut,
        notAnswering,      // seconds: how long; text: the sentence of the last failure
    };

    static FalError badURL(std::string text) { return FalError(Kind::badURL, 0, std::move(text)); }
    static FalError http(int status, std::string body) { return FalError(Kind::http, status, std::move(body)); }
    static FalError jobFailed(std::string status) { return FalError(Kind::jobFailed, 0, std::move(status)); }
    static FalError missingAPIKey() { return FalError(Kind::missingAPIKey); }
    static FalError unauthorized(std::string reason = {}) { return FalError(Kind::unauthorized, 0, std::move(reason)); }
    static FalError malformedResponse(std::string cameBack = {})
    {
        return FalError(Kind::malformedResponse, 0, std::move(cameBack));
    }
    static FalError noImageInResponse() { return FalError(Kind::noImageInResponse); }
    static FalError timedOut() { return FalError(Kind::timedOut); }
    // A request given up after the vendor failed it in passing for this long.
    static FalError notAnswering(long long seconds, std::string lastFailure)
    {
        return FalError(Kind::notAnswering, 0, std::move(lastFailure), seconds);
    }

    Kind kind() const { return kind_; }
    int status() const { return status_; }               // http only
    long long seconds() const { return seconds_; }       // notAnswering only
    // badURL's address, http's body or reason, jobFailed's word, unauthorized's reason,
    // malformedResponse's answer in words, notAnswering's last failure
    const std::string& text() const { return text_; }

    friend bool operator==(const FalError& a, const FalError& b)
    {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.text_ == b.text_ && a.seconds_ == b.seconds_;
    }

private:
    explicit FalError(Kind kind, int status = 0, std::string text = {}, long long seconds = 0);
    static std::string describe(Kind kind, int status, const std::string& text, long long seconds);

    Kind kind_;
    int status_;
    std::string text_;
    long long seconds_;
};

} // namespace vl
