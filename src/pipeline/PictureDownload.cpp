/*
 * Downloads a job's picture into a ".part" file beside the destination and checks that it decodes.
 * Only then is it renamed into place; on any failure the partial file is removed and the error
 * rethrown.
 */
#include "pipeline/PictureDownload.h"

#include "media/PictureFile.h"
#include "model/Files.h"

namespace vl {

void downloadPicture(const FalClient& client, const FalClient::SubmitResponse& job, std::string_view address,
                     const std::filesystem::path& destination, std::stop_token stop)
{
    const auto partial = files::temporarySibling(destination, ".part");
    try {
        client.download(job, address, partial, stop);
        verifyPictureFile(partial, FalClient::kDownloadedPictureSubject);
        // Renaming only after verification means the destination never holds an unchecked picture.
        std::filesystem::rename(partial, destination);
    } catch (...) {
        // This overload reports through an error code, so cleanup cannot throw over the original
        // exception that `throw;` passes on.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

} // namespace vl
