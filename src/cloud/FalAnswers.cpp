#include "cloud/FalAnswers.h"

#include "model/ImageHeader.h"
#include "model/Log.h"
#include "model/Text.h"

#include <cctype>
#include <exception>

namespace vl::falAnswers {

using json::Json;

Json readJson(const std::string& body)
{
    try {
        return json::parse(body);
    } catch (const json::DecodeError& e) {
        throw json::DecodeError("The generation service answered with something that is not JSON (" + std::string(e.what())
                                + ").");
    }
}

Json readObjectOrEmpty(const std::string& body)
{
    try {
        Json value = json::parse(body);
        if (value.is_object())
            return value;
    } catch (const std::exception&) {
    }
    return Json::object();
}

const std::string* textField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string*>();
}

std::string plainText(std::string_view text)
{
    std::string plain;
    plain.reserve(text.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C0 controls, DEL and the C1 controls (U+0080 to U+009F, written C2 80 to C2 9F).
        const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
            && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (c <= 0x20 || c == 0x7f || c1) {
            pendingSpace = !plain.empty();
            if (c1)
                ++i;
            continue;
        }
        if (pendingSpace)
            plain += ' ';
        pendingSpace = false;
        plain += static_cast<char>(c);
    }
    return plain;
}

namespace {

// Cut at the last word that fits, with an ellipsis, so a long reason still reads.
std::string cutAtWord(const std::string& text, std::size_t characters)
{
    if (text::characterCount(text) <= characters)
        return text;
    std::string cut = text::cutToCharacters(text, characters);
    if (const auto space = cut.rfind(' '); space != std::string::npos && space >= cut.size() / 2)
        cut.erase(space);
    while (!cut.empty() && (cut.back() == ' ' || cut.back() == ',' || cut.back() == ';' || cut.back() == ':'))
        cut.pop_back();
    return cut + "\u2026";
}

// One entry of a validation list: "where: what", where is the location without its "body" root.
std::optional<std::string> validationMessage(const Json& entry)
{
    if (entry.is_string())
        return entry.get<std::string>();
    if (!entry.is_object())
        return std::nullopt;
    const auto* message = textField(entry, "msg");
    if (!message)
        return std::nullopt;
    std::string where;
    if (const auto loc = entry.find("loc"); loc != entry.end() && loc->is_array()) {
        bool first = true;
        for (const auto& part : *loc) {
            std::string name;
            if (part.is_string())
                name = part.get<std::string>();
            else if (part.is_number_integer())
                name = part.dump();
            else
                continue;
            if (first && name == "body" && loc->size() > 1) {
                first = false;
                continue;
            }
            first = false;
            where += (where.empty() ? "" : ".") + name;
        }
    }
    return where.empty() ? *message : where + ": " + *message;
}

} // namespace

std::optional<std::string> errorReason(const std::string& body)
{
    if (!text::isValidUtf8(body))
        return std::nullopt;
    const Json answer = readObjectOrEmpty(body);
    const auto detail = answer.find("detail");
    if (detail == answer.end())
        return std::nullopt;
    std::string reason;
    if (detail->is_string()) {
        reason = detail->get<std::string>();
    } else if (detail->is_array()) {
        for (const auto& entry : *detail)
            if (const auto message = validationMessage(entry))
                reason += (reason.empty() ? "" : "; ") + plainText(*message);
    }
    reason = plainText(reason);
    if (reason.empty())
        return std::nullopt;
    return cutAtWord(reason, kReasonCharacters);
}

} // namespace vl::falAnswers

namespace vl::falAnswers {

namespace {

// Markup: a tag opening or closing, a comment or a doctype.
bool looksLikeMarkup(std::string_view text)
{
    for (std::size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('<', at + 1)) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (std::isalpha(next) || next == '/' || next == '!' || next == '?')
            return true;
    }
    return false;
}

// The log keeps what a page said, for whoever has to find out why it came.
constexpr std::size_t kLoggedPageCharacters = 300;

} // namespace

std::string_view askedInWords(JobAsk asked)
{
    switch (asked) {
    case JobAsk::status:
        return "the job's status";
    case JobAsk::result:
        return "the result";
    case JobAsk::picture:
        return "the picture";
    }
    return "the result";
}

namespace {

bool isNotDoneWord(const std::string* word)
{
    return word && (*word == "IN_QUEUE" || *word == "IN_PROGRESS");
}

} // namespace

std::optional<std::string> oddBodyInWords(const std::string& body)
{
    if (!text::isValidUtf8(body))
        return "something unreadable";
    const std::string plain = plainText(body);
    if (plain.empty())
        return "nothing";
    if (looksLikeMarkup(plain)) {
        logLine("Generation", "the service answered with a web page: " + text::cutToCharacters(plain, kLoggedPageCharacters));
        return "a web page";
    }
    return std::nullopt;
}

namespace {

// refusalOf, with the vendor's reason already read from the body.
FalError refusalWith(const HttpResponse& response, std::string_view asked, const std::optional<std::string>& reason)
{
    if (response.status == 401 || response.status == 403)
        return FalError::unauthorized(reason.value_or(std::string()));
    const int status = static_cast<int>(response.status);
    if (reason)
        return FalError::http(status, *reason);
    if (const auto odd = oddBodyInWords(response.body))
        return FalError::http(status, "the service answered with " + *odd + " instead of " + std::string(asked) + ".");
    return FalError::http(status, text::cutToCharacters(plainText(response.body), 500));
}

} // namespace

FalError refusalOf(const HttpResponse& response, std::string_view asked)
{
    // The vendor's own reason, when its body gives one, says more than any status.
    return refusalWith(response, asked, errorReason(response.body));
}

JobReading readJobAnswer(const HttpResponse& response, JobAsk asked)
{
    using Kind = JobReading::Kind;
    const bool ok = response.status >= 200 && response.status <= 299;
    if (ok && asked == JobAsk::status)
        return {}; // any body: one that does not read says the job is in progress
    if (response.status == 401 || response.status == 403)
        throw refusalOf(response, askedInWords(asked));
    if (asked == JobAsk::result) {
        const Json body = readObjectOrEmpty(response.body);
        if (response.status == 202 || isNotDoneWord(textField(body, "status")))
            return {Kind::notDone, FalError::timedOut()};
        if (ok && !body.empty())
            return {};
    }
    if (ok) {
        if (asked == JobAsk::picture && imageFormatOf(response.body))
            return {};
        // A 200 that is not what was asked: a portal's page, an empty body, a
        // result that is not JSON. The vendor's own answer comes on a later ask.
        const std::string what = oddBodyInWords(response.body).value_or("something else");
        return {Kind::notWhatWasAsked, FalError::malformedResponse(what + " instead of " + std::string(askedInWords(asked)))};
    }
    const auto reason = errorReason(response.body);
    if (reason && text::asciiLower(*reason).find("still in progress") != std::string::npos)
        return {Kind::notDone, FalError::timedOut()};
    FalError said = refusalWith(response, askedInWords(asked), reason);
    // A refusal in the vendor's own words is its last word; a 404 is a result or a
    // picture not in place yet, and anything else came from somewhere between.
    if (reason && response.status != 404)
        throw said;
    return {Kind::notWhatWasAsked, std::move(said)};
}

} // namespace vl::falAnswers
