#pragma once

#include <streambuf>
#include <string>

namespace zuvo::cli {

// The tool's standard output: a stream buffer on a descriptor that writes through, so that what
// sputn reports written has reached the descriptor, and take can count the lines that a short
// write left whole. Single characters wait in a small buffer for the next write or flush.
class DescriptorOutput : public std::streambuf {
  public:
    explicit DescriptorOutput(int fd);

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    // Writes what waits; false when not all of it reached the descriptor.
    bool writePending();

    int fd_;
    char pending_[64];
};

}  // namespace zuvo::cli
