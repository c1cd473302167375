// carvell: cuts a picture into a pyramid of JPEG tiles. With arguments it cuts from a
// terminal, where the first Ctrl-C is the window's Stop and a second one ends the
// program. Without arguments it becomes the cutter window, a program of its own, so
// that a cut from the command line never loads the window's libraries.
#include "command_line.h"
#include "cut_it.h"
#include "errors.h"
#include "layouts/layout_unit.h"
#include "outside_text.h"
#include "window_display.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// Set by the first SIGINT; the handler is reset by the kernel, so the second one
// takes the default action and ends the program.
volatile std::sig_atomic_t g_stopRequested = 0;

void onInterrupt(int)
{
    g_stopRequested = 1;
}

class TerminalProgress : public pano::CutProgress {
public:
    explicit TerminalProgress(bool show) : m_show(show), m_start(Clock::now()) {}
    ~TerminalProgress() override
    {
        if (m_drawn)
            std::fputc('\n', stderr);
    }

    bool keepGoing() override { return g_stopRequested == 0; }
    void setMaximum(std::int64_t total) override { m_total = total; }
    void setPosition(std::int64_t written) override
    {
        m_written = written;
        const auto now = Clock::now();
        if (m_show && (written == m_total || now - m_lastDraw >= std::chrono::milliseconds(100))) {
            m_lastDraw = now;
            draw(now);
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    void draw(Clock::time_point now)
    {
        constexpr int barWidth = 30;
        const double fraction = m_total > 0 ? static_cast<double>(m_written) / static_cast<double>(m_total) : 1.0;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double rate = seconds > 0 ? static_cast<double>(m_written) / seconds : 0.0;
        const long left = rate > 0 ? static_cast<long>(static_cast<double>(m_total - m_written) / rate + 0.5) : 0;
        std::string bar(barWidth, ' ');
        bar.replace(0, static_cast<std::size_t>(fraction * barWidth), static_cast<std::size_t>(fraction * barWidth),
                    '#');
        std::fprintf(stderr, "\r[%s] %lld/%lld tiles  %.0f tiles/s  %ld:%02ld left ", bar.c_str(),
                     static_cast<long long>(m_written), static_cast<long long>(m_total), rate, left / 60, left % 60);
        std::fflush(stderr);
        m_drawn = true;
    }

    bool m_show;
    bool m_drawn = false;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw{};
    std::int64_t m_total = 0;
    std::int64_t m_written = 0;
};

// Replaces this process by the window program, which lies beside this one in a build
// and in the package's private folder once installed. Returns only on failure.
int startWindow()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "carvell: cannot start the cutter window: %s\n", error.message().c_str());
        return 1;
    }
    const std::filesystem::path folder = self.parent_path();
    const std::filesystem::path candidates[] = {folder / "carvell-window",
                                                folder / ".." / "libexec" / "carvell" / "carvell-window"};
    for (const std::filesystem::path& window : candidates) {
        if (access(window.c_str(), X_OK) != 0)
            continue;
        char* const arguments[] = {const_cast<char*>(window.c_str()), nullptr};
        execv(window.c_str(), arguments);
        std::fprintf(stderr, "carvell: cannot start the cutter window %s: %s\n",
                     pano::escapeOutsideText(window.string()).c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "carvell: cannot start the cutter window: no %s\n",
                 pano::escapeOutsideText(candidates[1].lexically_normal().string()).c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1) {
        // Told first: the window program would abort without a display.
        if (pano::displayAvailable())
            return startWindow();
        std::fputs(pano::cutUsage().c_str(), stderr);
        std::fputs("\ncarvell: the cutter window needs a display (none is set: DISPLAY, WAYLAND_DISPLAY "
                   "or QT_QPA_PLATFORM); give a picture to cut without a window\n",
                   stderr);
        return 2;
    }

    const pano::CutCommand command = pano::parseCutCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
    case pano::CutCommand::Action::Help: std::fputs(pano::cutUsage().c_str(), stdout); return 0;
    case pano::CutCommand::Action::Version: std::puts("carvell " PANO_VERSION); return 0;
    case pano::CutCommand::Action::Usage:
        if (!command.error.empty())
            std::fprintf(stderr, "carvell: %s\n\n", command.error.c_str());
        std::fputs(pano::cutUsage().c_str(), stderr);
        return 2;
    case pano::CutCommand::Action::Cut: break;
    }

    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    try {
        TerminalProgress progress(!command.quiet && isatty(STDERR_FILENO));
        pano::CutOptions options;
        options.root = command.outputRoot;
        const pano::CutResult result = pano::cutPyramid(command.settings, progress, options);
        if (!result.complete() && g_stopRequested) {
            std::fprintf(stderr, "Stopped: %lld of %lld tiles written, %s complete\n",
                         static_cast<long long>(result.tilesWritten), static_cast<long long>(result.tilesTotal),
                         pano::layoutUnit(command.settings.layout).panoTxt ? "pano.txt" : "the descriptors");
            return 3;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::fputs("Not enough memory to cut this picture\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
