#pragma once

// The main window over a store with an in-memory keyring and clipboard, the vendor's
// pages and the maker's server on loopback, and a key watch the test ticks by hand.

#include "AppFixtures.h"

#include "app/AppShell.h"
#include "cloud/MemorySecretStore.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakeMakerServer.h"
#include "fakes/WindowHarness.h"

#include <gtest/gtest.h>

namespace vl::testing {

using app::AppShell;
using app::ShellContext;


// The vendor's keys page as the fake serves it: it keeps a cookie, opens a link in a new
// window, and goes on to a page of its own when it finds the cookie from an earlier view.
constexpr const char* kKeysPage = R"html(<!doctype html><html><head><title>keys</title></head><body>
<a id="elsewhere" href="/account/billing" target="_blank"
   style="display:block;width:400px;height:300px;background:#234">Billing</a>
<script>
if (document.cookie.indexOf('vlsession=1') >= 0) { location.replace('/dashboard/keys/again'); }
else { document.cookie = 'vlsession=1; max-age=3600; path=/'; }
</script></body></html>)html";

// The main window over a store with an in-memory keyring and clipboard, the vendor's
// pages on loopback, and a watch the test ticks by hand.
struct ShellHarness : test::WindowHarness {
    // `onboarded`: the first-run guide was finished in an earlier run.
    // `engines`: the store's services (no transcriber unless given). `keyLoader`: how the
    // store reads the key, when the keyring is not to answer at once. `launchesBefore`:
    // the program's starts counted before this one.
    explicit ShellHarness(bool onboarded = true, PipelineServices engines = {},
                          std::function<std::optional<std::string>()> keyLoader = {}, int launchesBefore = 0)
    {
        if (onboarded)
            h.settings.setInteger("sharewareOnboardingVersion", 2);
        if (launchesBefore > 0)
            h.settings.setInteger("supportLaunchCount", launchesBefore);
        const bool keyringAnswers = !keyLoader;
        h.keyLoader = std::move(keyLoader);
        for (const char* path : {"/dashboard/keys", "/dashboard/keys/again", "/account/billing"})
            h.vendor.serveFile(path, fakes::Reply::text(kKeysPage, 200, "text/html"));
        store = h.make(ProjectStore::sampleProject(), std::move(engines));
        // The start's reading of the key (on a worker) has landed.
        if (keyringAnswers) {
            EXPECT_TRUE(waitUntil([&] { return store->keyState() != KeyState::checking; }));
        }
        ShellContext c;
        c.secrets = &secrets;
        c.clipboard = &clipboard;
        c.desktop = &desktop;
        c.keysURL = QUrl(QString::fromStdString(h.vendor.url("/dashboard/keys")));
        c.keyWatchInterval = std::chrono::milliseconds(0);
        c.engineLookInterval = std::chrono::milliseconds(10);
        c.sharedSuite = &shared;
        c.supportBaseURL = maker.baseURL();
        c.supportPollInterval = std::chrono::milliseconds(10);
        c.supportIsTest = true;
        maker.script("/api/support/checkout",
                     {fakes::Reply::json({{"sessionId", "cs_1"}, {"url", maker.url("/pay/cs_1")}})});
        maker.script("/api/support/status", {fakes::Reply::json({{"paid", false}})});
        shell = std::make_unique<AppShell>(*store, c);
        load([this](QQmlApplicationEngine& e) { return shell->load(e); });
    }
    ~ShellHarness() { unload(); }

    QQuickWindow* settingsWindow() const { return window->findChild<QQuickWindow*>("settingsWindow"); }
    QQuickWindow* keySheet() const { return window->findChild<QQuickWindow*>("settingsKeySheet"); }

    QQuickWindow* openSettings()
    {
        QMetaObject::invokeMethod(window, "showSettings");
        QQuickWindow* w = settingsWindow();
        // Offscreen, a window with a transient parent is never reported exposed.
        if (w) {
            EXPECT_TRUE(waitUntil([&] { return w->isVisible(); }));
            settle(w); // laid out and ready for input
        }
        return w;
    }

    StoreHarness h;
    fakes::FakeMakerServer maker;
    MemorySettings shared;
    MemorySecretStore secrets;
    MemoryClipboard clipboard;
    test::FakeDesktop desktop;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<AppShell> shell;
};

inline void typeText(QWindow* w, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(w, *c);
}


} // namespace vl::testing
