#pragma once

namespace zuvo::share_app {

// Points the process's standard error at /dev/null while it lives, and back at the real one
// when it goes or when restore() is called first. For the start of Qt's platform, where
// libraries print diagnostics of their own straight to stderr (libwayland-client does, when it
// finds no compositor), past any Qt message handler; the program then says the cause itself.
class MutedStderr {
  public:
    // Throws std::system_error when standard error cannot be redirected.
    MutedStderr();
    ~MutedStderr();
    MutedStderr(const MutedStderr&) = delete;
    MutedStderr& operator=(const MutedStderr&) = delete;

    // The real standard error again; calling it twice does nothing.
    void restore() noexcept;

  private:
    int saved_ = -1;
};

}  // namespace zuvo::share_app
