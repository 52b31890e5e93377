#pragma once

#include "cloud/FalClient.h"

#include <filesystem>
#include <stop_token>
#include <string_view>

namespace vl {

// Downloads the picture a job made, as patiently as the job's other requests, and
// decodes it whole before it takes its place at `destination`, so a picture that
// would only fail later (in motion, in the lightbox) is refused now with the reason:
// FalError, HttpError or ImageError. Nothing is left behind on failure.
void downloadPicture(const FalClient& client, const FalClient::SubmitResponse& job, std::string_view address,
                     const std::filesystem::path& destination, std::stop_token stop);

} // namespace vl
