/*
 * Fills the StoreContext from the desktop: the settings, the default projects folder, a key loader
 * and secret store over the system keyring, and one clipboard.
 */
#include "app/ProgramContext.h"

#include "cloud/FalKeyStore.h"
#include "cloud/KeyringSecretStore.h"
#include "model/MediaLibrary.h"
#include "pipeline/SystemClipboard.h"

namespace vl::app {

StoreContext programStoreContext(Settings& settings)
{
    // Static, so the pointer stored in every returned context stays valid for the whole run.
    static SystemClipboard clipboard;
    StoreContext context;
    context.settings = &settings;
    context.projectsRoot = defaultProjectsRoot();
    context.loadKey = [] { return FalKeyStore(systemSecretStore()).loadKey(); };
    context.secrets = &systemSecretStore();
    context.clipboard = &clipboard;
    return context;
}

} // namespace vl::app
