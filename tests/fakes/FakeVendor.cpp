/*
 * Runs a fake of the vendor's HTTP API on a loopback port, where every GET, POST, PUT and DELETE
 * goes through handle. handle classifies the path into a Route and has answer pick a reply under
 * the mutex: an injected reply first, otherwise the route's usual behaviour over the job table,
 * scripts and served files. It then logs the request and, after any delay, sends the reply whole,
 * chunked or dropped. Test threads and server threads share all state behind mutex_, and changed_
 * wakes waiters for the log, for releases and for shutdown.
 */
#include "fakes/FakeVendor.h"

#include "fakes/VendorReplies.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

namespace vl::fakes {

namespace {

// The unsigned char parameter keeps std::tolower defined for bytes above 127; lower-cased header
// names let lookups ignore case.
std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

} // namespace

Reply Reply::json(const nlohmann::json& value, int status)
{
    Reply reply;
    reply.status = status;
    // The body is compact JSON, and contentType keeps its application/json default.
    reply.body = value.dump();
    return reply;
}

Reply Reply::drop()
{
    Reply reply;
    // The 64 spaces only set the Content-Length the client waits for; send's provider never writes
    // them.
    reply.body = std::string(64, ' ');
    reply.dropped = true;
    return reply;
}

Reply Reply::redirect(std::string location, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

Reply Reply::text(std::string body, int status, std::string contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const
{
    // Names were lower-cased when logged, so lower-casing the wanted name makes the match
    // case-insensitive; when a name repeats, the first one wins.
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (key == wanted)
            return value;
    return std::nullopt;
}

FakeVendor::FakeVendor() : server_(std::make_unique<httplib::Server>())
{
    // The pattern .* matches any path, so handle does all routing itself.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // A wider pool and accept queue than the library's: a frame batch opens a dozen
    // connections at once, and a full queue of five costs a dropped SYN and a
    // one-second retry that the real vendor would never charge.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The hook captures the listening socket while bind_to_any_port creates it, so its backlog can
    // be widened afterwards.
    socket_t listening = -1;
    server_->set_socket_options([&listening](socket_t socket) {
        listening = socket;
        httplib::default_socket_options(socket);
    });
    // The system picks the free port; zero or less means binding failed.
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("the fake vendor could not bind a loopback port");
    // The hook captures a local of this constructor by reference, so it must not run after the
    // constructor returns.
    server_->set_socket_options(httplib::default_socket_options); // drop the hook on this frame
    if (listening >= 0)
        ::listen(listening, SOMAXCONN); // on a listening socket this only widens its queue
    base_ = "http://127.0.0.1:" + std::to_string(port);
    // Results point at this image by default, so a completed job's image can be fetched without a
    // test serving anything.
    files_["/media/frame.png"] = Reply::text(pngBytes(), 200, "image/png");
    // listen_after_bind blocks on this thread until stop is called.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server that is not running yet, so a fake torn down
    // at once would leave its thread listening forever.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeVendor::~FakeVendor()
{
    {
        std::lock_guard lock(mutex_);
        // Setting stopping_ and notifying before stop wakes any handler sleeping in
        // sleepUnlessStopping, so the join below does not wait out long delays.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

void FakeVendor::scriptNextJob(JobScript script)
{
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void FakeVendor::setJobDuration(std::chrono::milliseconds duration)
{
    std::lock_guard lock(mutex_);
    // Jobs already taken keep their readyAt, which is fixed at submission.
    jobDuration_ = duration;
}

void FakeVendor::release(const std::string& requestID)
{
    {
        std::lock_guard lock(mutex_);
        // An unknown ID is ignored.
        if (auto it = jobs_.find(requestID); it != jobs_.end())
            it->second.held = false;
    }
    changed_.notify_all();
}

void FakeVendor::releaseAll()
{
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, job] : jobs_)
            job.held = false;
    }
    changed_.notify_all();
}

std::string FakeVendor::lastRequestID() const
{
    std::lock_guard lock(mutex_);
    return lastRequestID_;
}

void FakeVendor::setQueueAddressBase(std::string base)
{
    std::lock_guard lock(mutex_);
    queueAddressBase_ = std::move(base);
}

void FakeVendor::inject(Route route, Reply reply, int times)
{
    std::lock_guard lock(mutex_);
    // Each route holds a queue of replies with remaining counts, so a later inject waits until
    // earlier ones are used up.
    injected_[route].emplace_back(std::move(reply), times);
}

void FakeVendor::clearInjected(Route route)
{
    std::lock_guard lock(mutex_);
    injected_.erase(route);
}

void FakeVendor::serveFile(std::string path, Reply reply)
{
    std::lock_guard lock(mutex_);
    files_[std::move(path)] = std::move(reply);
}

int FakeVendor::jobsTaken() const
{
    std::lock_guard lock(mutex_);
    // Only submits that created a job count; an injected submit reply creates none.
    return static_cast<int>(jobs_.size());
}

Route FakeVendor::routeOf(std::string_view method, std::string_view address) const
{
    // The base is stripped and the query dropped so the path looks like httplib's request.path in
    // handle.
    std::string path(address);
    if (path.starts_with(base_))
        path.erase(0, base_.size());
    path = path.substr(0, path.find('?'));
    // This is only classify's out-parameter; the ID is not needed here.
    std::string jobID;
    return classify(std::string(method), path, jobID);
}

std::vector<LoggedRequest> FakeVendor::requests() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while server threads keep appending.
    return log_;
}

std::vector<LoggedRequest> FakeVendor::requests(Route route) const
{
    std::lock_guard lock(mutex_);
    std::vector<LoggedRequest> result;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(result),
                 [route](const LoggedRequest& r) { return r.route == route; });
    return result;
}

std::size_t FakeVendor::requestCount() const
{
    std::lock_guard lock(mutex_);
    return log_.size();
}

bool FakeVendor::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Every logged request notifies changed_; the predicate also covers spurious wakeups.
    return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

std::string FakeVendor::pngBytes()
{
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
        0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00,
        0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
        0x42, 0x60, 0x82};
    // sizeof covers the whole array, so the zero bytes inside it are kept.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

Reply FakeVendor::status(std::string word, std::optional<int> queuePosition)
{
    nlohmann::json body = {{"status", std::move(word)}};
    // For example, status("IN_PROGRESS", 3) gives {"status":"IN_PROGRESS","queue_position":3}.
    if (queuePosition)
        body["queue_position"] = *queuePosition;
    return Reply::json(body);
}

Route FakeVendor::classify(const std::string& method, const std::string& path, std::string& jobID) const
{
    // The greedy .* lets any model path come before /requests/<id>/status.
    static const std::regex statusPath(R"(.*/requests/([^/]+)/status)");
    // This is tried after statusPath; [^/]+ keeps a status path from matching as a result fetch.
    static const std::regex resultPath(R"(.*/requests/([^/]+))");
    std::smatch match;
    if (method == "POST") {
        if (path == "/storage/auth/token")
            return Route::storageToken;
        if (path.ends_with("/files/upload"))
            return Route::fileUpload;
        if (path.ends_with("/fal-upload"))
            return Route::relayUpload;
        // Any other POST counts as a job submission, whatever its path.
        return Route::submit;
    }
    if (method == "GET") {
        if (path == "/v1/models")
            return Route::verifyKey;
        if (std::regex_match(path, match, statusPath)) {
            jobID = match[1];
            return Route::status;
        }
        if (std::regex_match(path, match, resultPath)) {
            jobID = match[1];
            return Route::result;
        }
        // files_ is also written by serveFile from test threads, and classify is reached without
        // the lock held, so it locks here.
        std::lock_guard lock(mutex_);
        if (files_.count(path))
            return Route::file;
    }
    // PUT, DELETE and GETs of unserved paths end here.
    return Route::unknown;
}

std::optional<Reply> FakeVendor::takeInjected(Route route)
{
    // Called with mutex_ already held by answer.
    auto it = injected_.find(route);
    if (it == injected_.end() || it->second.empty())
        return std::nullopt;
    auto& [reply, times] = it->second.front();
    // The reply is copied before pop_front destroys it. With times 2, the first call leaves 1 and
    // keeps the entry; the second reaches 0 and removes it.
    Reply result = reply;
    if (--times <= 0)
        it->second.pop_front();
    return result;
}

Reply FakeVendor::answer(Route route, const httplib::Request& request, const std::string& jobID)
{
    std::unique_lock lock(mutex_);
    // An injected reply replaces the usual behaviour, so an injected submit creates no job and an
    // injected status does not advance a job's statuses.
    if (auto injected = takeInjected(route))
        return *injected;

    switch (route) {
    case Route::submit: {
        std::string vendorPath = request.path;
        // With kRelayPath "/api/fal", a relayed "/api/fal/model/x" becomes "/model/x", the path
        // that status and result addresses are built from.
        if (vendorPath.starts_with(std::string(kRelayPath) + "/"))
            vendorPath.erase(0, kRelayPath.size());
        // IDs run req-1, req-2 and so on within one fake.
        const std::string id = "req-" + std::to_string(nextJob_++);
        Job job;
        job.path = vendorPath;
        if (!scripts_.empty()) {
            JobScript script = std::move(scripts_.front());
            scripts_.pop_front();
            job.statuses.assign(script.statuses.begin(), script.statuses.end());
            job.result = std::move(script.result);
            job.held = script.held;
        }
        job.readyAt = std::chrono::steady_clock::now() + jobDuration_;
        // With no script, or a script without statuses, the job completes at its first status poll
        // once it is due.
        if (job.statuses.empty())
            job.statuses.push_back(status("COMPLETED"));
        jobs_[id] = std::move(job);
        lastRequestID_ = id;
        const std::string base = queueAddressBase_.value_or(base_) + vendorPath + "/requests/" + id;
        return replies::submitted(id, base);
    }
    case Route::status: {
        auto it = jobs_.find(jobID);
        if (it == jobs_.end())
            return replies::refusal(404, "Request not found");
        // A job that is held or not yet due answers IN_PROGRESS and consumes no scripted status.
        if (it->second.held || std::chrono::steady_clock::now() < it->second.readyAt)
            return status("IN_PROGRESS");
        Reply reply = it->second.statuses.front();
        // The last status is never popped, so it repeats for every later poll, and the deque never
        // empties because submit always gave it one entry.
        if (it->second.statuses.size() > 1)
            it->second.statuses.pop_front();
        return reply;
    }
    case Route::result: {
        auto it = jobs_.find(jobID);
        if (it == jobs_.end())
            return replies::refusal(404, "Request not found");
        if (it->second.held || std::chrono::steady_clock::now() < it->second.readyAt)
            return replies::refusal(400, "Request is still in progress");
        if (it->second.result)
            return *it->second.result;
        return replies::imageResult(defaultImageURL());
    }
    case Route::storageToken:
        return replies::storageToken("storage-token-1", url("/cdn"));
    case Route::fileUpload:
        // An absent header gives an empty name, since get_header_value defaults to an empty
        // string.
        return replies::storedFile(url("/media/uploads/" + request.get_header_value("X-Fal-File-Name")));
    case Route::relayUpload:
        return replies::relayStoredFile(url("/media/relay/" + request.get_header_value("x-file-name")));
    case Route::verifyKey:
        return replies::keyAccepted();
    case Route::file:
        // classify picks this route only for paths present in files_, and entries are never
        // removed, so at() finds it.
        return files_.at(request.path);
    case Route::unknown:
        break;
    }
    return replies::refusal(404, "Not found");
}

bool FakeVendor::sleepUnlessStopping(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    // Returns true when the whole duration passed, and false as soon as the destructor sets
    // stopping_.
    return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void FakeVendor::send(const Reply& reply, httplib::Response& response)
{
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    if (reply.dropped) {
        // Headers promising a body, then the line goes dead.
        response.set_content_provider(reply.body.size(), reply.contentType,
                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (reply.chunkBytes == 0) {
        response.set_content(reply.body, reply.contentType.c_str());
        return;
    }
    response.set_chunked_content_provider(
        reply.contentType, [this, reply](std::size_t offset, httplib::DataSink& sink) {
            // offset is how much has already gone out; at the body's end the chunked stream is
            // finished.
            if (offset >= reply.body.size()) {
                sink.done();
                return true;
            }
            // No pause comes before the first chunk, and a stop during a pause aborts the
            // transfer.
            if (offset > 0 && !sleepUnlessStopping(reply.chunkDelay))
                return false;
            // For example, a 10-byte body with chunkBytes 4 goes out as 4, 4 and 2 bytes.
            const std::size_t size = std::min(reply.chunkBytes, reply.body.size() - offset);
            return sink.write(reply.body.data() + offset, size);
        });
}

void FakeVendor::handle(const httplib::Request& request, httplib::Response& response)
{
    std::string jobID;
    // jobID is filled only for the status and result routes.
    const Route route = classify(request.method, request.path, jobID);

    LoggedRequest entry;
    entry.at = std::chrono::steady_clock::now();
    entry.route = route;
    entry.method = request.method;
    entry.path = request.path;
    // request.path carries no query, so the raw query is taken from target after the first "?".
    if (const auto mark = request.target.find('?'); mark != std::string::npos)
        entry.query = request.target.substr(mark + 1);
    for (const auto& [name, value] : request.headers)
        entry.headers.emplace_back(lower(name), value);
    entry.body = request.body;

    // Answered before it is logged: once a test sees a submit in the log, its job
    // exists and can be released.
    const Reply reply = answer(route, request, jobID);
    {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
    changed_.notify_all();

    // A stop during the delay ends the request with a bare 503 instead of the reply.
    if (reply.delay.count() > 0 && !sleepUnlessStopping(reply.delay)) {
        response.status = 503;
        return;
    }
    send(reply, response);
}

} // namespace vl::fakes
