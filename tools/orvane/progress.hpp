// Progress of a render on stderr: a redrawn bar with fields/s and time left on a terminal,
// plain lines (every tenth) otherwise, nothing when quiet.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::cli {

class Progress {
public:
    enum class Style { None, Lines, Bar };
    // The style for stderr as it is: Bar on a terminal, Lines otherwise; None when quiet.
    static Style styleFor(bool quiet);

    Progress(Style style, uint32_t total);
    // `done` fields of `total` are finished.
    void update(uint32_t done);
    // Ends the bar's line.
    void finish();
    double elapsedSeconds() const;

private:
    Style style_;
    uint32_t total_;
    int lastTenth_ = -1;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace orvane::cli
