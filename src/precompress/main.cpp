// Build step: the compressed forms and the entity tag of one console file.
//   precompress IN OUT    writes OUT.gz, OUT.br (empty when not worth
//                         sending) and OUT.etag
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "precompress/forms.hpp"

namespace {

bool fail(const std::string& what) {
  std::fprintf(stderr, "precompress: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

// Through a temporary file, so that a failed run leaves no output that looks
// finished.
bool writeFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) return fail(tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail(path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: precompress IN OUT\n");
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  std::ifstream file(in, std::ios::binary);
  if (!file) {
    fail(in);
    return 1;
  }
  const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) {
    fail(in);
    return 1;
  }
  const auto forms = corvane::precompress::makeForms(in, data);
  if (!forms) {
    std::fprintf(stderr, "precompress: %s: compression failed\n", in.c_str());
    return 1;
  }
  if (!writeFile(out + ".gz", forms->gzip) || !writeFile(out + ".br", forms->br) ||
      !writeFile(out + ".etag", forms->etag))
    return 1;
  return 0;
}
