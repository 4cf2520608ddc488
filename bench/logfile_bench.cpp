// Throughput of the protocol log in MB/s of message bodies, against two
// floors in the same run: formatting the dump alone, and writing the same
// number of file bytes with no formatting. With logging off, a message costs
// one check; its floor is a single relaxed atomic load.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "HexDump.h"
#include "LogFileStream.h"

using namespace zorvo;

namespace {

const unsigned char s_HEADER[14] = {0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'A', 'Q'};

std::vector<unsigned char> body(size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    return bytes;
}

std::string benchPath() { return "/tmp/zorvo_logfile_bench." + std::to_string(getpid()) + ".log"; }

// Bytes a file may grow to before it is started afresh (outside the timing).
constexpr off_t s_MAX_FILE = 256 << 20;

void BM_LogMessage(benchmark::State& state) {
    const std::vector<unsigned char> bytes = body(static_cast<size_t>(state.range(0)));
    const std::string path = benchPath();
    const std::wstring name = L"+" + std::wstring(path.begin(), path.end());
    LogFileStream log;
    log.createLogFile(name);
    int device = 0;
    size_t sinceReset = 0;
    for (auto _ : state) {
        // As the streams log a message: head line, header and body in one write.
        log.logWholeMessage(LogFileStream::SENT, L"1234", &device, s_HEADER, sizeof s_HEADER, bytes.data(),
                            bytes.size());
        sinceReset += 100 + 12 * bytes.size();
        if (sinceReset > static_cast<size_t>(s_MAX_FILE)) {
            state.PauseTiming();
            log.setLogFile(name);
            sinceReset = 0;
            state.ResumeTiming();
        }
    }
    log.closeLogFile();
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Floor 1: composing the body's dump in memory (as UTF-16, like the log),
// with no file.
void BM_HexDumpOnly(benchmark::State& state) {
    const std::vector<unsigned char> bytes = body(static_cast<size_t>(state.range(0)));
    std::u16string out;
    for (auto _ : state) {
        out.clear();
        appendHexDump(out, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Floor 2: writing as many file bytes as the log writes for the body, with
// no formatting at all.
void BM_RawFileWrite(benchmark::State& state) {
    const std::vector<unsigned char> bytes = body(static_cast<size_t>(state.range(0)));
    std::u16string dump;
    appendHexDump(dump, bytes.data(), bytes.size());
    const std::string fileBytes(2 * dump.size() + 200, 'x');
    const std::string path = benchPath();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    size_t sinceReset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, fileBytes.data(), fileBytes.size()));
        sinceReset += fileBytes.size();
        if (sinceReset > static_cast<size_t>(s_MAX_FILE)) {
            state.PauseTiming();
            benchmark::DoNotOptimize(ftruncate(fd, 0));
            sinceReset = 0;
            state.ResumeTiming();
        }
    }
    ::close(fd);
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// A whole message (header and body call) with logging off.
void BM_LogOffPerMessage(benchmark::State& state) {
    const std::vector<unsigned char> bytes = body(1024);
    LogFileStream log;
    int device = 0;
    for (auto _ : state) {
        log.logHeader(s_HEADER, sizeof s_HEADER, LogFileStream::SENT, L"1234", &device);
        log.logMessage(bytes.data(), bytes.size());
    }
}

// Floor: the two calls a message makes, each an out-of-line function that
// does nothing but the one check a closed log makes (a relaxed load).
[[gnu::noinline]] bool closedCheck(const std::atomic<bool>& open) {
    return open.load(std::memory_order_relaxed);
}

void BM_OneCheckPerCallFloor(benchmark::State& state) {
    std::atomic<bool> open{false};
    for (auto _ : state) {
        benchmark::DoNotOptimize(closedCheck(open));
        benchmark::DoNotOptimize(closedCheck(open));
    }
}

}  // namespace

BENCHMARK(BM_LogMessage)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536);
BENCHMARK(BM_HexDumpOnly)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536);
BENCHMARK(BM_RawFileWrite)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536);
BENCHMARK(BM_LogOffPerMessage);
BENCHMARK(BM_OneCheckPerCallFloor);
