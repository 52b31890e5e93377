/*
 * Tests the installer's update-subscription step: what profile it sends, which HTTP answers count
 * as accepted, which redirects it follows, how the shared suite settings file is kept private, and
 * how a failed save is reported. Most cases drive a ModelHarness through install() and
 * waitForEnd(). They then inspect the recording server, the suite settings, the model's failure
 * text and the per-step states. ScriptedHttp replaces HttpClient so subscribeForUpdates can be run
 * against a fixed script of answers while it records every request. Table-driven tests build a
 * fresh harness or sandbox per case, so nothing carries from one case to the next.
 */
#include "ModelHarness.h"

#include "fakes/FileSizeLimit.h"
#include "installer/SharedSuiteFile.h"
#include "installer/UpdateSubscription.h"
#include "model/Json.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::installer {
namespace {

namespace fs = std::filesystem;

using test::ModelHarness;
using test::SmallDisk;

TEST(UpdateSubscription, sendsTheTrimmedProfileAsJson)
{
    ModelHarness h;
    // The padding of spaces, tab and newline, and the mixed-case email, show that both fields are
    // trimmed but only the email is lower-cased: "Ann" keeps its capital.
    h.model->setFirstName(QStringLiteral("  Ann \t"));
    h.model->setEmail(QStringLiteral(" ANN@Example.ORG\n"));
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    ASSERT_TRUE(h.model->finished()) << h.model->failure().toStdString();

    const auto requests = h.server.requests();
    // Exactly one request is expected, so a successful subscription is never retried.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/updates/subscribe");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Both sides are parsed before comparing, so key order and whitespace in the body do not
    // matter.
    EXPECT_EQ(json::parse(request.body), json::parse(R"({"firstName": "Ann", "email": "ann@example.org",
        "source": "quillmarsh-verseloom-installer", "consent": true})"));

    EXPECT_EQ(h.box.suite.string(kSubscriberFirstNameKey), "Ann");
    EXPECT_EQ(h.box.suite.string(kSubscriberEmailKey), "ann@example.org");
    EXPECT_EQ(h.box.suite.string(kDefaultExportDestinationKey), "") << "the app-managed folder is stored as empty";
    EXPECT_EQ(h.detail("profile"), "Updates enabled \u00b7 app-managed exports");
    // Trimming and lower-casing apply only to what is sent and stored, never to the model's own
    // field.
    EXPECT_EQ(h.model->email(), " ANN@Example.ORG\n") << "the field keeps what was typed";
}

// Only a 2xx status stores the profile; every other outcome leaves the earlier stored email in
// place and stops the run.
TEST(UpdateSubscription, anyTwoHundredIsAcceptedAndNothingElseStoresAnything)
{
    const struct {
        const char* what;
        std::function<void(ModelHarness&)> arrange;
        // Failures are matched as prefixes, because a network error carries extra text after
        // "Network error: ".
        std::string failure; // empty: accepted
    } cases[] = {
        {"201", [](ModelHarness& h) { h.server.setStatus(201); }, ""},
        {"204", [](ModelHarness& h) { h.server.setStatus(204); }, ""},
        {"404", [](ModelHarness& h) { h.server.setStatus(404); }, kSubscriptionRejectedMessage},
        {"500", [](ModelHarness& h) { h.server.setStatus(500); }, kSubscriptionRejectedMessage},
        {"refused", [](ModelHarness& h) { h.box.context.updatesBaseUrl = "http://127.0.0.1:1"; }, "Network error: "},
        {"silent", [](ModelHarness& h) {
             h.server.setSilent(true);
             // The one-second timeout keeps the case with the silent server short.
             h.box.context.subscribeTimeout = std::chrono::seconds(1);
         },
         "The request timed out."},
        {"not an address", [](ModelHarness& h) { h.box.context.updatesBaseUrl = "not a url"; }, kInvalidProfileMessage},
    };
    for (const auto& c : cases) {
        ModelHarness h;
        // Seeding an earlier email makes it visible whether a failed attempt overwrote it.
        h.box.suite.setString(kSubscriberEmailKey, "earlier@example.org");
        c.arrange(h);
        h.install();
        ASSERT_TRUE(h.waitForEnd()) << c.what;
        if (c.failure.empty()) {
            EXPECT_TRUE(h.model->finished()) << c.what << ": " << h.model->failure().toStdString();
            EXPECT_EQ(h.box.suite.string(kSubscriberEmailKey), "ann@example.org") << c.what;
            continue;
        }
        EXPECT_TRUE(h.model->failure().toStdString().starts_with(c.failure))
            << c.what << ": " << h.model->failure().toStdString();
        EXPECT_EQ(h.box.suite.string(kSubscriberEmailKey), "earlier@example.org") << c.what << ": nothing stored";
        // A missing target shows the run stopped at the profile step, before anything was copied.
        EXPECT_FALSE(fs::exists(h.box.target())) << c.what << ": stopped before the copy";
    }
}

// Answers each request with the next scripted status and Location, and keeps what it was asked.
class ScriptedHttp : public HttpClient {
public:
    // One scripted reply; an empty location means the response carries no Location header.
    struct Answer {
        long status;
        std::string location;
    };
    explicit ScriptedHttp(std::vector<Answer> answers) : answers_(std::move(answers)) {}

    HttpResponse perform(const HttpRequest& request, std::stop_token) override
    {
        requests.push_back(request);
        // Once the script runs out, every further call answers 500 with no Location, so a client
        // that keeps asking is rejected instead of reading past the vector.
        const Answer answer = next_ < answers_.size() ? answers_[next_++] : Answer{500, ""};
        HttpResponse response;
        response.status = answer.status;
        // The header name is lower-case, so the client under test must look it up as "location".
        if (!answer.location.empty())
            response.headers = {{"location", answer.location}};
        return response;
    }

    // Public, so the test can read back each request in the order it was sent.
    std::vector<HttpRequest> requests;

private:
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
};

TEST(UpdateSubscription, followsAFewRedirectsThatResendTheProfileOverHttpsToTheSameOrigin)
{
    const std::string base = "https://updates.example.org";
    // Relative Locations resolve against the current URL: "v2/subscribe" against
    // /api/updates/subscribe gives /api/updates/v2/subscribe, and "../v2/subscribe" gives
    // /api/v2/subscribe. A different host spelling or an explicit :443 still counts as the same
    // origin.
    const struct {
        const char* what;
        std::vector<ScriptedHttp::Answer> answers;
        bool accepted;
        std::vector<std::string> asked; // the addresses requested, in order
    } cases[] = {
        {"moved for good, same host", {{308, base + "/v2/subscribe"}, {201, ""}}, true,
         {base + "/api/updates/subscribe", base + "/v2/subscribe"}},
        {"a path on the same host", {{307, "/api/v2/updates/subscribe"}, {200, ""}}, true,
         {base + "/api/updates/subscribe", base + "/api/v2/updates/subscribe"}},
        {"the host in other letters", {{308, "https://UPDATES.example.org/new"}, {204, ""}}, true,
         {base + "/api/updates/subscribe", "https://UPDATES.example.org/new"}},
        {"a path beside this one", {{307, "v2/subscribe"}, {200, ""}}, true,
         {base + "/api/updates/subscribe", base + "/api/updates/v2/subscribe"}},
        {"a path one up", {{308, "../v2/subscribe?from=installer"}, {200, ""}}, true,
         {base + "/api/updates/subscribe", base + "/api/v2/subscribe?from=installer"}},
        {"the default port named", {{307, "https://updates.example.org:443/v3"}, {200, ""}}, true,
         {base + "/api/updates/subscribe", "https://updates.example.org:443/v3"}},
        // These would come back as a GET without the profile: a 2xx to that is no subscription.
        {"moved for good as a GET", {{301, base + "/new"}, {200, ""}}, false, {base + "/api/updates/subscribe"}},
        {"found as a GET", {{302, "/new"}, {200, ""}}, false, {base + "/api/updates/subscribe"}},
        {"see other", {{303, base + "/thanks"}, {200, ""}}, false, {base + "/api/updates/subscribe"}},
        {"to another port", {{307, "https://updates.example.org:8443/api/updates/subscribe"}, {200, ""}}, false,
         {base + "/api/updates/subscribe"}},
        {"down to http", {{307, "http://updates.example.org/api/updates/subscribe"}}, false,
         {base + "/api/updates/subscribe"}},
        {"to another host", {{307, "https://collector.example.net/subscribe"}}, false,
         {base + "/api/updates/subscribe"}},
        {"round and round", std::vector<ScriptedHttp::Answer>(10, {307, base + "/again"}), false,
         {base + "/api/updates/subscribe", base + "/again", base + "/again", base + "/again", base + "/again",
          base + "/again"}},
    };
    // In "round and round", ten 307s are scripted but only six requests are expected: the original
    // plus five followed redirects, after which the client gives up with a rejection.
    for (const auto& c : cases) {
        ScriptedHttp http(c.answers);
        // The body built here is the one every followed request must resend unchanged.
        const HttpRequest request = subscriptionRequest(base, "Ann", "ann@example.org");
        std::string failure;
        try {
            // Rejection surfaces as an exception, so on acceptance failure stays empty.
            subscribeForUpdates(http, request);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Refused redirects (301, 302, 303, another port, plain http, another host) fail without a
        // second request, as the asked list confirms.
        EXPECT_EQ(failure, c.accepted ? "" : kSubscriptionRejectedMessage) << c.what;
        std::vector<std::string> asked;
        for (const auto& sent : http.requests)
            asked.push_back(sent.url);
        EXPECT_EQ(asked, c.asked) << c.what;
        for (const auto& sent : http.requests) {
            EXPECT_EQ(sent.method, "POST") << c.what;
            EXPECT_EQ(sent.body, request.body) << c.what << ": every request carries the profile";
        }
    }
}

// keepSettingsFilePrivate must leave the file at 0600, and any folder it had to create at 0700,
// whether the file is new or was left readable by others.
TEST(UpdateSubscription, theSharedSuiteFileIsTheUsersAlone)
{
    const struct {
        const char* what;
        std::function<void(const fs::path& file)> arrange;
    } cases[] = {
        {"a first install", [](const fs::path&) {}},
        {"written open by an earlier installer", [](const fs::path& file) {
             test::writeText(file, "[General]\nsubscriberEmail=earlier@example.org\nkeep=1\n");
             // Mode 0644: readable by group and others, which the call must narrow.
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
         }},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        const fs::path folder = box.root.path() / "config/pro.quillmarsh.verseloom";
        const fs::path file = folder / "shared.conf";
        c.arrange(file);
        // The folder's mode is checked only when keepSettingsFilePrivate created it.
        const bool folderWasThere = fs::exists(folder);
        keepSettingsFilePrivate(file);
        {
            // The scope destroys this QSettings after sync, before the file is stat'ed and reread.
            QSettings suite(QString::fromStdString(file.string()), QSettings::IniFormat);
            suite.setValue(kSubscriberEmailKey, "ann@example.org");
            suite.sync();
            ASSERT_EQ(suite.status(), QSettings::NoError) << c.what;
        }
        struct stat info{};
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << c.what;
        // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << c.what;
        if (!folderWasThere) {
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u) << c.what;
        }
        QSettings reread(QString::fromStdString(file.string()), QSettings::IniFormat);
        EXPECT_EQ(reread.value(kSubscriberEmailKey).toString(), "ann@example.org") << c.what;
        // Only the pre-existing file held "keep", so this checks that its other entries survive.
        if (folderWasThere) {
            EXPECT_EQ(reread.value("keep").toString(), "1") << c.what << ": what was there stays";
        }
    }

    // The run itself keeps it so before it saves the profile.
    ModelHarness h;
    // A fresh path means the install run itself creates the file, and the test checks it leaves it
    // at 0600.
    h.box.context.sharedSuiteFile = h.box.root.path() / "config/shared.conf";
    h.make();
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    ASSERT_TRUE(h.model->finished()) << h.model->failure().toStdString();
    struct stat info{};
    ASSERT_EQ(::stat(h.box.context.sharedSuiteFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The suite's file cannot take the save: the step stops there and says which file and
// why, and the file keeps what it held.
TEST(UpdateSubscription, aSaveThatIsNotWrittenStopsTheStepNamingTheFileAndWhy)
{
    // The file's contents before the run; after each failure they must be the same byte for byte.
    const std::string earlier = "[General]\nsubscriberFirstName=Bea\nsubscriberEmail=bea@example.org\n"
                                "defaultExportDestination=/srv/exports\n";
    enum class Cause { folderInItsPlace, fileSizeLimit, fullDisk, notPermitted };
    const struct {
        const char* what;
        Cause cause;
        std::string reason;
    } cases[] = {
        {"a folder in the file's place", Cause::folderInItsPlace, "a folder is in its place"},
        {"no file may grow past a few bytes", Cause::fileSizeLimit,
         "it would grow past the largest file this process may write"},
        {"a full disk", Cause::fullDisk, "no space is left on its disk"},
        {"a folder the user may not write in", Cause::notPermitted, "writing there is not permitted"},
    };
    for (const auto& c : cases) {
        ModelHarness h;
        const fs::path config = h.box.root.path() / "config";
        const fs::path file = config / "pro.quillmarsh.verseloom/shared.conf";
        std::optional<HomeOwner> owner;
        std::optional<SmallDisk> disk;
        // The full-disk and not-permitted causes need root; without it they are reported as
        // skipped and the loop moves on rather than failing.
        if (c.cause == Cause::fullDisk || c.cause == Cause::notPermitted) {
            if (::geteuid() != 0) {
                std::cout << "[ SKIPPED ] " << c.what << ": needs root\n";
                continue;
            }
        }
        if (c.cause == Cause::fullDisk) {
            // SmallDisk is mounted over the config folder, so the settings file sits on its own
            // small disk, which is filled only after the earlier contents are written.
            disk.emplace(config);
            if (!disk->mounted()) {
                std::cout << "[ SKIPPED ] " << c.what << ": no disk of its own could be mounted\n";
                continue;
            }
        }
        // A directory created at the file's own path makes the save impossible.
        if (c.cause == Cause::folderInItsPlace)
            fs::create_directories(file);
        else
            test::writeText(file, earlier);
        if (c.cause == Cause::fullDisk)
            disk->fill();
        if (c.cause == Cause::notPermitted) {
            // Root installing for nobody, whose settings folder is root's.
            fs::permissions(h.box.root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
            owner = HomeOwner{65534, 65534, "nobody", h.box.home, {}};
            h.box.context.homeOwner = owner;
        }
        // The context gets this suite and the same path, so the save goes through SharedSuiteFile,
        // which is also given the owner.
        SharedSuiteFile suite(file, owner);
        h.box.context.sharedSuite = &suite;
        h.box.context.sharedSuiteFile = file;
        h.make();
        h.model->setExportDestination(QStringLiteral("/home/ann/Videos"));
        {
            // The size limit is held only while install runs and waits, and is dropped before the
            // checks read the file back.
            std::optional<vl::test::FileSizeLimit> full;
            if (c.cause == Cause::fileSizeLimit)
                full.emplace(8);
            h.install();
            ASSERT_TRUE(h.waitForEnd()) << c.what;
        }
        EXPECT_FALSE(h.model->finished()) << c.what;
        // The message names the file and ends with the cause-specific reason and a full stop.
        EXPECT_EQ(h.model->failure().toStdString(),
                  "Could not save your update preferences to " + file.string() + ": " + c.reason + ".")
            << c.what;
        // Verify completes, the profile step fails, and every later step stays pending.
        EXPECT_EQ(h.states(), (std::vector<std::string>{"verify:done", "profile:failed", "renderer:pending",
                                                        "depthflow:pending", "fonts:pending"}))
            << c.what;
        EXPECT_EQ(h.detail("profile"), "") << c.what << ": no \u201cUpdates enabled\u201d";
        EXPECT_FALSE(fs::exists(h.box.target())) << c.what << ": the run stopped before the copy";
        // The folder case has no file contents to compare, so it skips these checks.
        if (c.cause != Cause::folderInItsPlace) {
            EXPECT_EQ(test::readText(file), earlier) << c.what;
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(file.parent_path()))
                left.push_back(entry.path().filename().string());
            // Only shared.conf may remain, so no temporary or partial file is left beside it.
            EXPECT_EQ(left, std::vector<std::string>{"shared.conf"}) << c.what << ": nothing else is left beside it";
        }
    }
}

// The order of precedence is an explicit argument, then VL_UPDATES_BASE_URL, then the built-in
// default; the variable is unset again at the end so no other test sees it.
TEST(UpdateSubscription, theBaseAddressComesFromTheContextTheEnvironmentOrOurs)
{
    ::unsetenv("VL_UPDATES_BASE_URL");
    EXPECT_EQ(updatesBaseUrl(""), kDefaultUpdatesBaseUrl);
    EXPECT_EQ(updatesBaseUrl("http://127.0.0.1:9"), "http://127.0.0.1:9");
    ::setenv("VL_UPDATES_BASE_URL", "http://127.0.0.1:8", 1);
    EXPECT_EQ(updatesBaseUrl(""), "http://127.0.0.1:8");
    EXPECT_EQ(updatesBaseUrl("http://127.0.0.1:9"), "http://127.0.0.1:9");
    ::unsetenv("VL_UPDATES_BASE_URL");
    // A trailing slash on the base does not produce a double slash in the subscribe path.
    EXPECT_EQ(subscriptionRequest("https://example.org/", "Ann", "a@b.c").url,
              "https://example.org/api/updates/subscribe");
    // The built-in default must use https.
    EXPECT_TRUE(std::string(kDefaultUpdatesBaseUrl).starts_with("https://"));
}

} // namespace
} // namespace vl::installer
