#include "cloud/FalAnswers.h"

#include "model/Text.h"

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
