#include "cloud/FalClient.h"

#include "cloud/FalAnswers.h"
#include "model/Cancellation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

// How the client's requests are tried and asked again, and how a job the vendor took
// is followed to its result within the job's time.
namespace vl {

using json::Json;
using falAnswers::kMaxJsonAnswerBytes;
using falAnswers::readObjectOrEmpty;
using falAnswers::textField;

namespace {

// Pauses; a stop request ends the pause at once.
void pause(std::chrono::nanoseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    throwIfCancelled(stop);
}

} // namespace

std::chrono::milliseconds FalRetrySchedule::pauseAfter(int failures,
                                                       std::optional<std::chrono::seconds> retryAfter) const
{
    auto wait = firstPause;
    for (int i = 1; i < failures && wait < longestPause; ++i)
        wait *= 2;
    wait = std::min(wait, longestPause);
    // The vendor may ask for a longer pause, never a shorter one: "0" or a date already
    // past would otherwise ask again at once, again and again.
    if (retryAfter)
        wait = std::max(wait, std::min(std::chrono::milliseconds(*retryAfter), longestPause));
    return wait;
}

// One try of a request: its answer when that passed the check, or else what it met
// instead, to be tried again: a passing failure, or for a request of a job an answer
// that is not the vendor's last word. Every other failure is thrown.
struct FalClient::Try {
    // What a try of a request of a job met instead of what it asked for.
    enum class Miss {
        passing,         // no answer, or one that says "not now"
        notDone,         // the vendor says the job is not done yet
        notWhatWasAsked, // a 404, a web page, an empty body: said as it came at the job's end
    };
    std::optional<HttpResponse> answer;
    std::exception_ptr failure;
    Miss miss = Miss::passing;
    std::optional<std::chrono::seconds> retryAfter; // what the vendor asked us to wait
    bool notTaken = false;                          // 429: the vendor took nothing
};

namespace {

// Answers that say "not now" rather than "no": a proxy or the vendor in passing trouble.
bool passingStatus(long status)
{
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

} // namespace

std::exception_ptr FalClient::jobEnding(const Try& last, std::exception_ptr passing)
{
    switch (last.miss) {
    case Try::Miss::notDone:
        return std::make_exception_ptr(FalError::timedOut());
    case Try::Miss::notWhatWasAsked:
        return last.failure;
    case Try::Miss::passing:
        break;
    }
    return passing;
}

FalClient::Try FalClient::tryOnce(const HttpRequest& original, std::stop_token stop, const Patience& patience) const
{
    // A try of a request of a job is cut at the job's end (to the second), whatever
    // its own deadline.
    HttpRequest capped;
    const HttpRequest* chosen = &original;
    if (patience.jobEndsAt) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(*patience.jobEndsAt - now());
        if (left < original.deadline) {
            capped = original;
            capped.deadline = std::max(left, std::chrono::seconds(1));
            chosen = &capped;
        }
    }
    const HttpRequest& request = *chosen;
    // A redirect is followed only over a secure line to where the request already
    // went, or from one vendor host to another: whatever the request carries (the
    // key, a storage token) never reaches any other host.
    const bool fromVendor = endpoints_.isVendorAddress(request.url);
    const auto mayFollow = [&](std::string_view target) {
        return endpoints_.isSecureAddress(target)
            && (sameOrigin(request.url, target) || (fromVendor && endpoints_.isVendorAddress(target)));
    };
    Try result;
    HttpResponse response;
    try {
        response = request.followRedirects ? session_->perform(request, stop)
                                           : performFollowingRedirects(*session_, request, mayFollow, stop);
    } catch (const HttpError& error) {
        // An answer too big to be one of the vendor's is not one of the vendor's.
        if (error.kind() == HttpError::Kind::tooLarge && request.maxResponseBytes == kMaxJsonAnswerBytes)
            throw FalError::malformedResponse();
        if (error.kind() != HttpError::Kind::transport && error.kind() != HttpError::Kind::timedOut)
            throw;
        result.failure = std::current_exception();
        return result;
    }
    if (passingStatus(response.status)) {
        result.failure = std::make_exception_ptr(
            falAnswers::refusalOf(response, patience.asks ? falAnswers::askedInWords(*patience.asks) : "the result"));
        result.retryAfter = response.retryAfter(std::chrono::system_clock::now());
        result.notTaken = response.status == 429;
        return result;
    }
    if (!patience.asks) {
        validate(response);
        result.answer = std::move(response);
        return result;
    }
    // Throws the vendor's last word about the job.
    const falAnswers::JobReading reading = falAnswers::readJobAnswer(response, *patience.asks);
    switch (reading.kind) {
    case falAnswers::JobReading::Kind::asked:
        result.answer = std::move(response);
        return result;
    case falAnswers::JobReading::Kind::notDone:
        result.miss = Try::Miss::notDone;
        break;
    case falAnswers::JobReading::Kind::notWhatWasAsked:
        result.miss = Try::Miss::notWhatWasAsked;
        break;
    }
    result.failure = std::make_exception_ptr(*reading.said);
    return result;
}

// One spell of passing failures of a request: tells the schedule's notice before each
// pause once the spell has lasted (or will have, by the next try) longer than a few
// seconds, again at each whole second of the pause, and that the spell is over when it
// ends, however it ends.
class FalClient::Silence {
public:
    explicit Silence(const FalClient& client) : client_(client), schedule_(client.retry_) {}
    ~Silence() { end(); }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

    // A try that began at `tried` failed in passing; the next one follows `pause`.
    void failed(RetrySchedule::TimePoint tried, std::chrono::milliseconds pause)
    {
        if (!began_)
            began_ = tried;
        if (silentFor() + pause < schedule_.noticeAfter)
            return;
        long_ = true;
        shown_ = static_cast<bool>(schedule_.notice);
        tell(pause);
    }

    // Part of the pause is over: the notice is told what is left of it.
    void tell(std::chrono::milliseconds nextTry) const
    {
        if (shown_)
            schedule_.notice(RetrySchedule::Waiting{silentFor(), nextTry});
    }

    // Whether the notice is being told, and so counts down.
    bool counting() const { return shown_; }

    // A try was answered.
    void answered()
    {
        const bool wasLong = long_;
        end();
        if (wasLong && schedule_.answeredAgain)
            schedule_.answeredAgain();
    }

    void end()
    {
        began_.reset();
        long_ = false;
        if (std::exchange(shown_, false))
            schedule_.notice(std::nullopt);
    }

    // What to give up with: after a long spell, how long the vendor did not answer and
    // what it said last; after a short one, the failure itself.
    std::exception_ptr givingUp(std::exception_ptr failure) const
    {
        if (!long_ || !began_)
            return failure;
        std::string last;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            last = error.what();
        } catch (...) {
            return failure;
        }
        return std::make_exception_ptr(FalError::notAnswering(
            std::chrono::duration_cast<std::chrono::seconds>(silentFor()).count(), std::move(last)));
    }

    // What a job whose time is up during this spell ends with: the vendor's silence
    // when it has lasted a while, or else the job's own time-out, however the last
    // few asks went.
    std::exception_ptr jobTimeUp(std::exception_ptr failure) const
    {
        if (began_ && silentFor() >= kLongSilence)
            return givingUp(std::move(failure));
        return std::make_exception_ptr(FalError::timedOut());
    }

private:
    static constexpr std::chrono::minutes kLongSilence{1};

    std::chrono::milliseconds silentFor() const
    {
        return began_ ? std::chrono::duration_cast<std::chrono::milliseconds>(client_.now() - *began_)
                      : std::chrono::milliseconds(0);
    }

    const FalClient& client_;
    const RetrySchedule& schedule_;
    std::optional<RetrySchedule::TimePoint> began_;
    bool long_ = false;  // the spell lasted longer than the schedule's noticeAfter
    bool shown_ = false; // the notice was told of it
};

// The result of a job whose status cannot be read, asked now and then.
struct FalClient::ResultAsk {
    std::string_view responseURL;
    RetrySchedule::TimePoint jobEndsAt{};
    RetrySchedule::TimePoint dueAt{};
    std::optional<Json> result;
};

// What following a job's status came to: the failure it could not read the status
// through (nothing once the job is complete), or the result, asked meanwhile.
struct FalClient::Followed {
    std::exception_ptr unread;
    std::optional<Json> result;
};

FalRetrySchedule::TimePoint FalClient::now() const
{
    return retry_.now ? retry_.now() : std::chrono::steady_clock::now();
}

std::chrono::milliseconds FalClient::jobTime() const
{
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::duration<double>(pollInterval_ * kMaxStatusRequests));
}

HttpResponse FalClient::send(HttpRequest request, std::stop_token stop, Patience patience) const
{
    using std::chrono::seconds;
    const auto started = now();
    const auto deadline = request.deadline;
    const auto left = [&] { return deadline - (now() - started); };
    if (patience.jobEndsAt && started >= *patience.jobEndsAt)
        throw FalError::timedOut();
    Silence silence(*this);
    for (int failures = 1;; ++failures) {
        const auto tried = now();
        Try attempt = tryOnce(request, stop, patience);
        if (attempt.answer) {
            silence.answered();
            return std::move(*attempt.answer);
        }
        const auto wait = retry_.pauseAfter(failures, attempt.retryAfter);
        // A request of a job is asked again while the job's time lasts, and no try of
        // it starts after that.
        if (patience.jobEndsAt) {
            if (now() + wait >= *patience.jobEndsAt)
                std::rethrow_exception(jobEnding(attempt, silence.givingUp(attempt.failure)));
            silence.failed(tried, wait);
            pauseThrough(wait, silence, nullptr, stop);
            continue;
        }
        // Any other request gets a few tries, all within the deadline it has itself: the
        // next gets what remains of it after the pause, at least a second.
        const bool fewTries = (patience.repeat == Repeat::afterPassingFailure || attempt.notTaken)
            && failures < retry_.tries && left() - wait >= seconds(1);
        if (!fewTries)
            std::rethrow_exception(silence.givingUp(attempt.failure));
        silence.failed(tried, wait);
        pauseThrough(wait, silence, nullptr, stop);
        const auto remaining = std::chrono::duration_cast<seconds>(left());
        if (remaining < seconds(1))
            std::rethrow_exception(silence.givingUp(attempt.failure));
        request.deadline = remaining;
    }
}

HttpResponse FalClient::send(HttpRequest request, std::stop_token stop) const
{
    return send(std::move(request), std::move(stop), Patience{});
}

std::string FalClient::waitingText(const RetrySchedule::Waiting& waiting)
{
    const auto seconds = std::max<long long>(std::chrono::ceil<std::chrono::seconds>(waiting.nextTry).count(), 1);
    return "The generation service is not answering \u2014 trying again in " + std::to_string(seconds) + " s";
}

void FalClient::waitFor(std::chrono::milliseconds duration, std::stop_token stop) const
{
    if (retry_.wait)
        retry_.wait(duration, stop);
    else
        pause(duration, stop);
    throwIfCancelled(stop);
}

bool FalClient::pauseThrough(std::chrono::milliseconds duration, Silence& silence, ResultAsk* resultAsk,
                             std::stop_token stop) const
{
    using std::chrono::milliseconds;
    constexpr milliseconds kSecond{1000};
    // Counted by what was waited, not read off the clock again, so every pause ends.
    const auto start = now();
    milliseconds waited{0};
    while (waited < duration) {
        const milliseconds remaining = duration - waited;
        milliseconds step = remaining;
        if (silence.counting() && remaining > kSecond) {
            step = remaining % kSecond; // afterwards what is left is whole seconds
            if (step == milliseconds(0))
                step = kSecond;
        }
        if (resultAsk)
            step = std::min(step, std::max(std::chrono::ceil<milliseconds>(resultAsk->dueAt - start) - waited,
                                           milliseconds(0)));
        if (step > milliseconds(0))
            waitFor(step, stop);
        waited += step;
        if (resultAsk && start + waited >= resultAsk->dueAt) {
            resultAsk->result = askResult(*resultAsk, stop);
            if (resultAsk->result)
                return true;
            resultAsk->dueAt = start + waited + kResultAskWhileUnread;
        }
        if (waited < duration)
            silence.tell(duration - waited);
    }
    return false;
}

void FalClient::waitForCompletion(std::string_view statusAddress, const StatusCallback& onStatus,
                                  std::stop_token stop) const
{
    const Followed followed = followStatus(statusAddress, now() + jobTime(), nullptr, onStatus, stop);
    if (followed.unread)
        std::rethrow_exception(followed.unread);
}

FalClient::Followed FalClient::followStatus(std::string_view statusAddress, RetrySchedule::TimePoint endsAt,
                                            ResultAsk* resultAsk, const StatusCallback& onStatus,
                                            std::stop_token stop) const
{
    using std::chrono::milliseconds;
    requireVendorAddress(statusAddress);
    const auto interval = std::chrono::ceil<milliseconds>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(pollInterval_ * 1e9))));
    // The job runs on, and is billed, whether or not we can read its status for a
    // while: it is followed for its time, however answers and failures mix.
    int failures = 0;
    Silence silence(*this);
    for (;;) {
        throwIfCancelled(stop);
        const auto tried = now();
        Try reading = tryOnce(makeRequest(statusURL(statusAddress)), stop,
                              {.jobEndsAt = endsAt, .asks = falAnswers::JobAsk::status});
        if (!reading.answer) {
            if (++failures == 1 && resultAsk)
                resultAsk->dueAt = tried + kResultAskWhileUnread;
            // Never asked sooner than a poll that was answered would be, and never
            // after the job's end: the last pause runs out with the job's time.
            const auto wait = std::max(retry_.pauseAfter(failures, reading.retryAfter), interval);
            const auto left = std::chrono::ceil<milliseconds>(endsAt - now());
            const bool last = left <= wait;
            const auto paused = std::clamp(left, milliseconds(0), wait);
            silence.failed(tried, paused);
            if (pauseThrough(paused, silence, resultAsk, stop))
                return {nullptr, std::move(resultAsk->result)};
            if (last)
                return {jobEnding(reading, silence.jobTimeUp(reading.failure)), std::nullopt};
            continue;
        }
        failures = 0;
        silence.answered();
        const Json answer = readObjectOrEmpty(reading.answer->body);

        StatusUpdate update;
        const auto* status = textField(answer, "status");
        update.status = status ? *status : "IN_PROGRESS";
        if (const auto logs = answer.find("logs"); logs != answer.end() && logs->is_array()) {
            bool allObjects = true;
            for (const auto& entry : *logs)
                allObjects = allObjects && entry.is_object();
            if (allObjects)
                for (const auto& entry : *logs)
                    if (const auto* message = textField(entry, "message"))
                        update.logs.push_back(*message);
        }
        if (const auto position = answer.find("queue_position");
            position != answer.end() && position->is_number_integer()
            && (position->is_number_unsigned() ? position->get<std::uint64_t>() <= INT64_MAX : true))
            update.queuePosition = position->get<std::int64_t>();
        if (onStatus)
            onStatus(update);

        if (update.status == "COMPLETED")
            return {};
        if (update.status != "IN_QUEUE" && update.status != "IN_PROGRESS")
            throw FalError::jobFailed(update.status);

        const auto left = std::chrono::ceil<milliseconds>(endsAt - now());
        if (left > milliseconds(0))
            waitFor(std::min(interval, left), stop);
        if (now() >= endsAt)
            throw FalError::timedOut();
    }
}

std::optional<Json> FalClient::askResult(const ResultAsk& ask, std::stop_token stop) const
{
    if (now() >= ask.jobEndsAt)
        return std::nullopt;
    // Anything but the result (the job not done, a passing failure) leaves the job
    // followed; the vendor's last word about it ends it here.
    const Try asked =
        tryOnce(makeRequest(ask.responseURL), stop, {.jobEndsAt = ask.jobEndsAt, .asks = falAnswers::JobAsk::result});
    if (!asked.answer)
        return std::nullopt;
    return readObjectOrEmpty(asked.answer->body);
}

Json FalClient::followJob(const SubmitResponse& job, const StatusCallback& onStatus, std::stop_token stop) const
{
    requireVendorAddress(job.responseURL);
    const auto endsAt = jobEndsAt(job);
    ResultAsk resultAsk{job.responseURL, endsAt, {}, std::nullopt};
    Followed followed = followStatus(job.statusURL, endsAt, &resultAsk, onStatus, stop);
    if (followed.result)
        return std::move(*followed.result);
    // The status never read to its end, and the result was asked every minute meanwhile:
    // the job's time is up.
    if (followed.unread)
        std::rethrow_exception(followed.unread);
    const Patience patience{.jobEndsAt = endsAt, .asks = falAnswers::JobAsk::result};
    return readObjectOrEmpty(send(makeRequest(job.responseURL), stop, patience).body);
}

Json FalClient::fetchResult(std::string_view responseURL, std::stop_token stop) const
{
    requireVendorAddress(responseURL);
    throwIfCancelled(stop);
    const HttpResponse response = send(makeRequest(responseURL), stop);
    return readObjectOrEmpty(response.body);
}

} // namespace vl
