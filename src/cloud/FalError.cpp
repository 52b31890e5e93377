/*
 * Turns each FalError kind into the sentence the user sees. The constructor builds that sentence
 * once through describe and passes it to std::runtime_error, so what() returns it. The kind,
 * status, text and seconds are kept beside it for callers and for equality. spanText writes the
 * duration used only by notAnswering.
 */
#include "cloud/FalError.h"

#include "cloud/FalEndpoints.h"

#include <cctype>

namespace vl {

namespace {

// "45 seconds", or whole minutes once past a minute and a half.
std::string spanText(long long seconds)
{
    if (seconds < 90)
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    // Rounds to the nearest minute, halves up: 90 s gives (90+30)/60 = 2 minutes, 149 s gives 2,
    // and 150 s gives 3.
    return std::to_string((seconds + 30) / 60) + " minutes";
}

} // namespace

// The base is initialised before the members, so describe reads text before it is moved into
// text_.
FalError::FalError(Kind kind, int status, std::string text, long long seconds)
    : std::runtime_error(describe(kind, status, text, seconds)), kind_(kind), status_(status), text_(std::move(text)),
      seconds_(seconds)
{
}

std::string FalError::describe(Kind kind, int status, const std::string& text, long long seconds)
{
    switch (kind) {
    case Kind::badURL:
        return "Invalid URL: " + text;
    case Kind::http:
        return "Generation error " + std::to_string(status) + ": " + text;
    case Kind::jobFailed:
        return "Generation failed (" + text + ").";
    case Kind::missingAPIKey:
        return "Connect your " + std::string(kFalWebDomain) + " API key in Settings before using cloud generation.";
    case Kind::unauthorized: {
        std::string sentence = "The generation service rejected the request.";
        if (text.empty())
            return sentence;
        // The vendor's own reason (no credit left, a locked account) is what the user can act on.
        sentence += " " + text;
        // A period is added only after a letter or digit. "Insufficient balance" gets one, while a
        // reason that already ends in "." or "!" is left as it came.
        if (const char last = text.back(); std::isalnum(static_cast<unsigned char>(last)))
            sentence += ".";
        return sentence;
    }
    case Kind::malformedResponse:
        if (!text.empty())
            return "The generation service answered with " + text + ".";
        return "Unexpected response from the generation service.";
    case Kind::noImageInResponse:
        return "No image was returned.";
    case Kind::timedOut:
        return "The generation job timed out.";
    case Kind::notAnswering:
    {
        std::string last = text;
        // Drops one trailing period so the sentence does not read "(Timed out.)." but "(Timed
        // out)."
        if (!last.empty() && last.back() == '.')
            last.pop_back();
        return "The generation service did not answer for " + spanText(seconds) + " (" + last + ").";
    }
    }
    // Reached only for a value outside the enumerators, and gives an empty sentence.
    return {};
}

} // namespace vl
