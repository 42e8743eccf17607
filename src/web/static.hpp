#pragma once
// The console's files, served from the binary at the root of the URL space.
#include <span>

#include "http/message.hpp"
#include "web/embedded.hpp"

namespace corvane::web {

// The static console handler over the embedded files.
http::Handler Handler();
// The same over any file set, for tests. Answers point into the files'
// bytes and forms (Response::staticBody), which must outlive every answer.
http::Handler makeFileServer(std::span<const EmbeddedFile> files);

}  // namespace corvane::web
