/*
 * Turns hosted workflows into jobs on the vendor's queue, reached directly or through a relay.
 * submit encodes the input, sends it with no repeat except after a 429, and checks the three
 * fields of the answer. The run methods then follow the job and take the first image address from
 * its result. makeRequest builds the submit's request and attaches the key only on a direct line
 * to a vendor address. proxiedURL moves the vendor's status and result addresses onto the relay's
 * host. The static input builders give each workflow's JSON body its shape.
 */
#include "cloud/FalClient.h"

#include "cloud/FalAnswers.h"
#include "cloud/FalKeyStore.h"
#include "cloud/Url.h"
#include "model/Cancellation.h"
#include "model/Text.h"

#include <chrono>
#include <cmath>
#include <functional>

namespace vl {

using json::Json;
using falAnswers::kMaxJsonAnswerBytes;
using falAnswers::readJson;
using falAnswers::textField;

namespace {

// A whole queue request's limit: its answer is small.
constexpr std::chrono::seconds kJsonRequestDeadline{300};

// Writes an input object; non-finite numbers and broken UTF-8 cannot go on the wire.
std::string encodeInput(const Json& input)
{
    // Only an object can be a workflow input, so an array or a scalar is refused before any
    // further check.
    if (!input.is_object())
        throw json::EncodeError("the workflow input is not a JSON object");
    // Walks the whole tree before dump so that a NaN or infinity anywhere fails with its own clear
    // EncodeError; the std::function is what lets the lambda call itself.
    std::function<void(const Json&)> check = [&](const Json& value) {
        if (value.is_number_float() && !std::isfinite(value.get<double>()))
            throw json::EncodeError("the workflow input holds a number that is not finite");
        // is_structured holds for objects and arrays, and iterating an object yields its values,
        // so every nested number is reached; keys are never numbers.
        if (value.is_structured())
            for (const auto& element : value)
                check(element);
    };
    check(input);
    // Broken UTF-8 in any string, keys included, makes nlohmann's dump throw, and that error is
    // rethrown as an EncodeError carrying its text.
    try {
        return input.dump();
    } catch (const nlohmann::json::exception& error) {
        throw json::EncodeError(std::string("the workflow input cannot be written as JSON: ") + error.what());
    }
}

} // namespace

FalClient::FalClient(Transport transport, HttpClient& session, double pollInterval, FalEndpoints endpoints,
                     RetrySchedule retry)
    : transport_(std::move(transport)), session_(&session), pollInterval_(pollInterval),
      endpoints_(std::move(endpoints)), retry_(std::move(retry))
{
    // NaN and infinities fail isfinite; -0.0 passes because it is not below zero.
    if (!std::isfinite(pollInterval) || pollInterval < 0)
        throw std::invalid_argument("poll interval must be finite and not negative");
}

HttpRequest FalClient::makeRequest(std::string_view address) const
{
    HttpRequest request;
    request.url = std::string(address);
    // Each try is limited to 60 s, and the whole request, retries included, to
    // kJsonRequestDeadline.
    request.timeout = std::chrono::seconds(60);
    request.deadline = kJsonRequestDeadline;
    // 32 << 20 bytes, that is 32 MiB.
    request.maxResponseBytes = kMaxJsonAnswerBytes;
    // The key goes only to the vendor's own hosts over a secure line, and only in
    // its well-formed shape, so nothing else can ride along in the header.
    if (transport_.isDirect() && endpoints_.isVendorAddress(address)) {
        // A key that does not normalize adds no Authorization header at all; submit has already
        // refused that case with missingAPIKey.
        if (const auto key = FalKeyStore::normalizedKey(transport_.apiKey()))
            request.headers.emplace_back("Authorization", "Key " + *key);
    }
    return request;
}

std::string FalClient::statusURL(std::string_view address)
{
    // When the query item cannot be added, the address is used unchanged rather than failing.
    return url::appendQueryItem(address, "logs", "1").value_or(std::string(address));
}

std::string FalClient::proxiedURL(std::string_view address) const
{
    if (transport_.isDirect())
        return std::string(address);
    // Keeps the relay's scheme and host but joins the paths: a relay path "/api" and a queue path
    // "/x/requests/7" give "/api/x/requests/7". A relay path of "/" is dropped, so the result is
    // "/x/requests/7" and not "//x/requests/7".
    const auto relay = url::parse(transport_.relayURL());
    const auto queue = url::parse(address);
    // If either address fails to parse, the queue address goes out unchanged.
    if (!relay || !queue)
        return std::string(address);
    url::Parts rewritten = *relay;
    rewritten.path = (relay->path == "/" ? std::string() : relay->path) + queue->path;
    rewritten.query = queue->query;
    rewritten.fragment.reset();
    return url::build(rewritten).value_or(std::string(address));
}

void FalClient::validate(const HttpResponse& response)
{
    // A status of zero or below passes, like any 2xx; every other status is thrown as the FalError
    // that refusalOf builds from the response.
    if (response.status <= 0 || (response.status >= 200 && response.status <= 299))
        return;
    throw falAnswers::refusalOf(response);
}

bool FalClient::looksLikeImageURL(std::string_view text, const FalEndpoints& endpoints)
{
    // The "http" prefix also covers "https". The rest is a case-insensitive substring test, so an
    // address that merely contains ".JPG" in its path or query also counts as an image.
    if (!text.starts_with("http"))
        return false;
    const std::string lower = text::asciiLower(text);
    for (const std::string_view needle : {std::string_view(endpoints.mediaDomain), std::string_view(endpoints.runDomain), std::string_view(".png"),
                                          std::string_view(".jpg"), std::string_view(".jpeg"),
                                          std::string_view(".webp")})
        if (lower.find(needle) != std::string::npos)
            return true;
    return false;
}

namespace {

// Depth-first search that returns the first hit in the order described in the header.
std::optional<std::string> searchImageURL(const Json& value, const FalEndpoints& endpoints, int depth)
{
    if (depth > json::kMaxDepth)
        return std::nullopt;
    if (value.is_object()) {
        // Each member is searched once: "images" and "image" first, then the rest in order.
        const auto images = value.find("images");
        // "images" is taken first only when it is an array; when it is not, the general loop below
        // reaches it in its turn.
        const bool imagesSearched = images != value.end() && images->is_array();
        if (imagesSearched)
            if (auto hit = searchImageURL(*images, endpoints, depth + 1))
                return hit;
        const auto image = value.find("image");
        if (image != value.end())
            if (auto hit = searchImageURL(*image, endpoints, depth + 1))
                return hit;
        // A "url" member wins over later siblings only when it is text that looks like an image. A
        // failing "url" is tried again in the loop, and fails again.
        if (const auto* address = textField(value, "url"); address && FalClient::looksLikeImageURL(*address, endpoints))
            return *address;
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Skips exactly the members already searched, so no subtree is walked twice. For
            // example, {"data":{"url":"a.png"},"images":[{"url":"b.jpg"}]} yields b.jpg.
            if (it == image || (imagesSearched && it == images))
                continue;
            if (auto hit = searchImageURL(*it, endpoints, depth + 1))
                return hit;
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (auto hit = searchImageURL(element, endpoints, depth + 1))
                return hit;
        return std::nullopt;
    }
    if (value.is_string() && FalClient::looksLikeImageURL(value.get_ref<const std::string&>(), endpoints))
        return value.get<std::string>();
    return std::nullopt;
}

} // namespace

std::optional<std::string> FalClient::firstImageURL(const Json& value, const FalEndpoints& endpoints)
{
    return searchImageURL(value, endpoints, 0);
}

void FalClient::requireVendorAddress(std::string_view address) const
{
    // With our key on board, an address on any other host is not the vendor's answer.
    if (transport_.isDirect() && !endpoints_.isVendorAddress(address))
        throw FalError::malformedResponse();
}

FalClient::SubmitResponse FalClient::submit(std::string_view path, const Json& input, std::stop_token stop) const
{
    // A missing or malformed key fails before any request is built or sent.
    if (transport_.isDirect() && !FalKeyStore::normalizedKey(transport_.apiKey()))
        throw FalError::missingAPIKey();

    const std::string& base = transport_.isDirect() ? endpoints_.queueBaseURL : transport_.relayURL();
    const std::string address = base + "/" + std::string(path);
    // A path that makes the joined address unparseable, or carries it off the vendor's hosts while
    // our key is attached, is refused as badURL.
    if (!url::parse(address) || (transport_.isDirect() && !endpoints_.isVendorAddress(address)))
        throw FalError::badURL(std::string(path));

    HttpRequest request = makeRequest(address);
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = encodeInput(input);
    // Cancellation is checked after the body is encoded and just before sending.
    throwIfCancelled(stop);

    // A submit that may have started a job is never sent again: only a 429 says it did not.
    const HttpResponse response = send(std::move(request), stop, {.repeat = Repeat::whenNotTaken});
    // The job's time starts when the answer arrives, on the schedule's clock, not when the request
    // went out.
    const auto acceptedAt = now();
    const Json answer = readJson(response.body);
    if (!answer.is_object())
        throw FalError::malformedResponse();
    const auto* requestID = textField(answer, "request_id");
    const auto* status = textField(answer, "status_url");
    const auto* result = textField(answer, "response_url");
    // All three fields must be text, and both addresses must parse; otherwise the answer counts as
    // malformed.
    if (!requestID || !status || !result || !url::parse(*status) || !url::parse(*result))
        throw FalError::malformedResponse();
    // Both addresses are checked against the vendor's hosts before any rewrite onto the relay.
    requireVendorAddress(*status);
    requireVendorAddress(*result);
    if (transport_.isDirect())
        return {*requestID, *status, *result, acceptedAt};
    return {*requestID, proxiedURL(*status), proxiedURL(*result), acceptedAt};
}

FalClient::ImageResult FalClient::runImageURLsWorkflow(std::string_view path, const std::vector<std::string>& imageURLs,
                                                       const StatusCallback& onStatus, std::stop_token stop) const
{
    SubmitResponse job = submit(path, imageURLsInput(imageURLs), stop);
    const Json result = followJob(job, onStatus, stop);
    auto image = firstImageURL(result, endpoints_);
    if (!image)
        throw FalError::noImageInResponse();
    return {std::move(*image), std::move(job)};
}

Json FalClient::runTranscriptionWorkflow(std::string_view path, std::string_view audioURL,
                                         const StatusCallback& onStatus, std::stop_token stop) const
{
    const SubmitResponse job = submit(path, transcriptionInput(audioURL), stop);
    return followJob(job, onStatus, stop);
}

FalClient::ElementResult FalClient::runElementWorkflow(std::string_view path, std::string_view shotPlan,
                                                       std::string_view elementID, const StatusCallback& onStatus,
                                                       std::stop_token stop) const
{
    SubmitResponse job = submit(path, elementInput(shotPlan, elementID), stop);
    const Json result = followJob(job, onStatus, stop);
    auto image = firstImageURL(result, endpoints_);
    if (!image)
        throw FalError::noImageInResponse();
    const auto* echoed = textField(result, "element_id");
    // The element ID echoed in the result wins; when there is none, the ID that was sent is kept.
    return {std::move(*image), echoed ? *echoed : std::string(elementID), std::move(job)};
}

Json FalClient::imageURLsInput(const std::vector<std::string>& imageURLs)
{
    return Json{{"image_urls", imageURLs}};
}

Json FalClient::transcriptionInput(std::string_view audioURL)
{
    return Json{{"song_audio_file", audioURL}};
}

Json FalClient::planInput(std::string_view artist, std::int64_t durationSeconds, std::string_view transcript,
                          std::string_view styleGuidance, const std::vector<std::string>& imageURLs)
{
    // duration_seconds goes out as a decimal string: 185 becomes "185", not a JSON number.
    return Json{{"artist", artist},
                {"duration_seconds", std::to_string(durationSeconds)},
                {"transcript", transcript},
                {"style_guidance", styleGuidance},
                {"image_urls", imageURLs}};
}

Json FalClient::elementInput(std::string_view shotPlan, std::string_view elementID)
{
    return Json{{"shot_plan", shotPlan}, {"element_id", elementID}};
}

Json FalClient::frameInput(std::string_view prompt, std::string_view stylePreset,
                           const std::vector<std::string>& referenceImageURLs)
{
    return Json{{"image_prompt", prompt}, {"style_preset", stylePreset}, {"reference_image_urls", referenceImageURLs}};
}

Json FalClient::editInput(std::string_view frameURL, std::string_view editRequest)
{
    // The frame to edit is wrapped in a one-element array.
    return Json{{"frame_to_edit", Json::array({frameURL})}, {"users_edit_request", editRequest}};
}

} // namespace vl
