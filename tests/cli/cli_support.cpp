#include "cli_support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "ffutil/ffmpeg.hpp"
#include "orvane/paths.hpp"
#include "support/test_platform.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

fs::path scratchFolder(const std::string& name)
{
    // Under the running test's own name: ctest runs tests in parallel processes. Outside a test
    // (a suite's set-up, which every process of the suite runs), under the process's id.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string owner = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                        : "process-" + std::to_string(processId());
    std::replace(owner.begin(), owner.end(), '/', '_');
    const fs::path dir = fs::path(ORVANE_BINARY_DIR) / "test-scratch" / "cli" / owner / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

namespace {

#ifdef _WIN32

// A file the child inherits as its stdout or stderr (created afresh), or as its stdin (NUL).
HANDLE inheritableFile(const fs::path& file, bool input)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(file.c_str(), input ? GENERIC_READ : GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       input ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The processes started and not yet waited for, by id: waitOrvane needs the handle.
std::mutex childrenLock;
std::map<int, HANDLE> children;

// Starts orvane with its stdout and stderr in those files and its stdin on NUL.
int spawn(const std::vector<std::string>& arguments, const fs::path& outFile, const fs::path& errFile,
          const fs::path& workDir)
{
    const fs::path program = cli::pathOf(ORVANE_CLI_PATH);
    std::wstring commandLine = windowsCommandLine(program, arguments);
    const HANDLE in = inheritableFile(L"NUL", true);
    const HANDLE out = inheritableFile(outFile, false);
    const HANDLE err = inheritableFile(errFile, false);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const bool started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        workDir.empty() ? nullptr : workDir.c_str(), &startup, &process);
    const DWORD error = GetLastError();
    for (const HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);  // the child has its own copies
        }
    }
    if (!started) {
        ADD_FAILURE() << "cannot start " << ORVANE_CLI_PATH << ": error " << error;
        return -1;
    }
    CloseHandle(process.hThread);
    const int pid = static_cast<int>(process.dwProcessId);
    std::lock_guard guard(childrenLock);
    children[pid] = process.hProcess;
    return pid;
}

}  // namespace

int startOrvane(const std::vector<std::string>& arguments, const fs::path& errFile)
{
    return spawn(arguments, L"NUL", errFile, {});
}

int waitOrvane(int pid)
{
    HANDLE process = nullptr;
    {
        std::lock_guard guard(childrenLock);
        const auto it = children.find(pid);
        if (it == children.end()) {
            return -1;
        }
        process = it->second;
        children.erase(it);
    }
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ended ? static_cast<int>(code) : -1;
}

uint64_t testProcessId()
{
    return GetCurrentProcessId();
}

#else

// Starts orvane, after `prefix` when given (a program that runs the rest of the command line).
int spawn(const std::vector<std::string>& arguments, const fs::path& outFile, const fs::path& errFile,
          const fs::path& workDir, const std::vector<std::string>& prefix = {})
{
    std::vector<std::string> argv = prefix;
    argv.push_back(ORVANE_CLI_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (std::string& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << raw[0];
        return -1;
    }
    return pid;
}

}  // namespace

int startOrvane(const std::vector<std::string>& arguments, const fs::path& errFile)
{
    return spawn(arguments, "/dev/null", errFile, {});
}

int waitOrvane(int pid)
{
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

uint64_t testProcessId()
{
    return static_cast<uint64_t>(::getpid());
}

#endif

namespace {

#ifdef _WIN32
using Prefix = std::nullptr_t;  // no program runs orvane for the tests on Windows
#else
using Prefix = std::vector<std::string>;
#endif

RunResult run(const std::vector<std::string>& arguments, const fs::path& workDir, const Prefix& prefix)
{
    static int counter = 0;
    const fs::path logs = fs::path(ORVANE_BINARY_DIR) / "test-scratch" / "cli-logs";
    fs::create_directories(logs);
    const std::string stem = std::to_string(testProcessId()) + "-" + std::to_string(++counter);
    const fs::path outFile = logs / (stem + ".out");
    const fs::path errFile = logs / (stem + ".err");
    RunResult result;
#ifdef _WIN32
    static_cast<void>(prefix);
    result.exitCode = waitOrvane(spawn(arguments, outFile, errFile, workDir));
#else
    result.exitCode = waitOrvane(spawn(arguments, outFile, errFile, workDir, prefix));
#endif
    result.out = slurp(outFile);
    result.err = slurp(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return result;
}

}  // namespace

RunResult runOrvane(const std::vector<std::string>& arguments, const fs::path& workDir)
{
    return run(arguments, workDir, {});
}

#ifndef _WIN32
RunResult runOrvaneWithFileSizeLimit(const std::vector<std::string>& arguments, int blocks)
{
    // SIGXFSZ ignored, so that a write beyond the limit fails instead of ending the process.
    return run(arguments, {},
               {"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + " && trap '' XFSZ && exec \"$0\" \"$@\""});
}
#endif

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        names.push_back(cli::utf8Of(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

DecodedVideo decodeVideo(const fs::path& file, bool keepPlanes)
{
    DecodedVideo video;
    AVFormatContext* opened = nullptr;
    // FFmpeg takes file names in UTF-8 on every system.
    if (avformat_open_input(&opened, cli::utf8Of(file).c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return video;
    }
    const ffutil::InputPtr input(opened);
    AVFormatContext* format = input.get();
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        ADD_FAILURE() << file << ": no video stream";
        return video;
    }
    const AVStream* stream = format->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    video.codec = avcodec_get_name(par->codec_id);
    video.width = par->width;
    video.height = par->height;
    video.rateNum = stream->avg_frame_rate.num != 0 ? stream->avg_frame_rate.num : stream->r_frame_rate.num;
    video.rateDen = stream->avg_frame_rate.num != 0 ? stream->avg_frame_rate.den : stream->r_frame_rate.den;
    switch (par->field_order) {
    case AV_FIELD_TT: video.fieldOrder = "tt"; break;
    case AV_FIELD_BB: video.fieldOrder = "bb"; break;
    case AV_FIELD_TB: video.fieldOrder = "tb"; break;
    case AV_FIELD_BT: video.fieldOrder = "bt"; break;
    case AV_FIELD_PROGRESSIVE: video.fieldOrder = "progressive"; break;
    default: video.fieldOrder = "unknown"; break;
    }
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    const ffutil::CodecPtr codecContext(avcodec_alloc_context3(codec));
    AVCodecContext* ctx = codecContext.get();
    if (ctx == nullptr || avcodec_parameters_to_context(ctx, par) < 0 || codec == nullptr ||
        avcodec_open2(ctx, codec, nullptr) < 0) {
        ADD_FAILURE() << file << ": cannot open decoder";
        return video;
    }
    const ffutil::PacketPtr packetHolder(av_packet_alloc());
    const ffutil::FramePtr frameHolder(av_frame_alloc());
    AVPacket* packet = packetHolder.get();
    AVFrame* frame = frameHolder.get();
    if (packet == nullptr || frame == nullptr) {
        ADD_FAILURE() << file << ": out of memory";
        return video;
    }
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            video.pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
            std::vector<std::vector<uint8_t>> planes;
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
            if (keepPlanes && desc != nullptr && desc->comp[0].depth == 8) {
                const int count = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format));
                for (int p = 0; p < count; ++p) {
                    // The bytes of a row without padding: the width for a planar plane, the
                    // width times the pixel's size for a packed format (rgba, rgb24).
                    const int w = av_image_get_linesize(static_cast<AVPixelFormat>(frame->format), frame->width, p);
                    const int h = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
                    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h);
                    for (int y = 0; y < h; ++y) {
                        std::copy_n(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], w,
                                    bytes.data() + static_cast<size_t>(y) * w);
                    }
                    planes.push_back(std::move(bytes));
                }
            }
            video.frames.push_back(std::move(planes));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(ctx, packet);
            drain();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    return video;
}

}  // namespace orvane::test
