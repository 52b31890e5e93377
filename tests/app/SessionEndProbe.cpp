// Stands in for the program's run in the session-end test: a store over the projects
// folder given as the first argument, set up to end as the program's does, with an
// edit the autosave would not write for an hour. With "--held-keyring" after the folder,
// its keyring holds the start's reading of the key until the probe ends (or for ten
// minutes). It prints "ready <project id>" once a signal would be handled (and the
// reading waits), and runs until it is ended.

#include "app/SessionEnd.h"
#include "cloud/FalKeyStore.h"
#include "fakes/HeldSecretStore.h"
#include "model/Settings.h"
#include "pipeline/ProjectStore.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    vl::MemorySettings settings;
    vl::StoreContext context;
    context.settings = &settings;
    context.projectsRoot = argv[1];
    context.autosaveDelay = std::chrono::hours(1);
    vl::fakes::HeldSecretStore keyring(std::chrono::minutes(10));
    const bool held = argc > 2 && std::strcmp(argv[2], "--held-keyring") == 0;
    if (held) {
        keyring.hold();
        context.loadKey = [&keyring] { return vl::FalKeyStore(keyring).loadKey(); };
        context.secrets = &keyring;
    }
    vl::ProjectStore store(vl::ProjectStore::defaultNewProject(), {}, context);
    vl::app::SessionEnd sessionEnd(store);
    store.editProject([](vl::Project& p) { p.title = "Edited just before the end"; });
    while (held && keyring.waiting() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("ready %s\n", store.project().id.text().c_str());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
