/*
 * Turns the count of finished fields into output on stderr, in a style fixed at construction.
 * Calls to update pass the running count, not an increment, and most of the throttling happens
 * there; finish then ends the bar's line. Rate and time left are averages since construction.
 */
#include "orvane/progress.hpp"

#include <cstdio>
#include <string>

#include "orvane/platform.hpp"

namespace orvane::cli {

Progress::Style Progress::styleFor(bool quiet)
{
    if (quiet) {
        return Style::None;
    }
    return platform::stderrIsTerminal() ? Style::Bar : Style::Lines;
}

// A total of 0 becomes 1, as update divides by it.
Progress::Progress(Style style, uint32_t total)
    : style_(style), total_(total == 0 ? 1 : total), start_(std::chrono::steady_clock::now())
{
}

double Progress::elapsedSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// done must not exceed total_: the unsigned subtraction below would wrap.
void Progress::update(uint32_t done)
{
    if (style_ == Style::None) {
        return;
    }
    const double elapsed = elapsedSeconds();
    const double rate = elapsed > 0.0 ? done / elapsed : 0.0;
    const double left = rate > 0.0 ? (total_ - done) / rate : 0.0;
    if (style_ == Style::Lines) {
        // Widened so that done * 10 cannot overflow; 50 of 200 gives 2. lastTenth_ starts at -1,
        // so the first call prints even at 0.
        const int tenth = static_cast<int>(static_cast<uint64_t>(done) * 10 / total_);
        if (tenth != lastTenth_) {
            lastTenth_ = tenth;
            std::fprintf(stderr, "orvane: %u/%u fields, %.1f fields/s\n", done, total_, rate);
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The final count skips the wait, so the bar ends full.
    if (done != total_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDraw_ = now;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(static_cast<uint64_t>(done) * kWidth / total_);
    const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                            std::string(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r[%s] %u/%u fields  %.1f fields/s  %.0f s left ", bar.c_str(), done, total_,
                 rate, left);
    std::fflush(stderr);
}

void Progress::finish()
{
    if (style_ == Style::Bar) {
        std::fputc('\n', stderr);
    }
}

}  // namespace orvane::cli
