// Fetching a large result over loopback from an in-process peer:
//
// - CursorFetchall: execute, then fetchall of 1M rows x 10 integer columns
//   sent in blocks of 1000 rows, with the read-ahead of the next block.
// - RawBlocksFloor: the same blocks read off a socket (header, then body)
//   and every item walked (its header decoded), nothing else.
// Counter: rows/s. The peer's `delay` argument (microseconds per block)
// shows the overlap of the peer's production with the client's decoding.

#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"
#include "DBList.h"
#include "ListItem.h"
#include "ListWriter.h"
#include "dbapi/Cursor.h"
#include "LoopbackIO.h"
#include "transport_fixture.h"

using namespace zorvo;
using zorvo_bench::exactly;
using zorvo_bench::noDelay;

namespace {

constexpr int kColumns = 10;
constexpr int kRowsPerBlock = 1000;
constexpr int kBlocks = 1000;
constexpr double kRows = static_cast<double>(kRowsPerBlock) * kBlocks;

std::vector<unsigned char> fromHex(const char* hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Login reply and a prepare reply of ten INTEGER columns and no parameters,
// made with the fake server's list codec.
const char* kLoginReply =
    "31015441564f205365727665722056657273696f6e20323032342e312e3020284275696c642035297c2f6f70742f737276030401030409"
    "030401060134373131030178030420";
const char* kPrepareReply =
    "03040a0401433003040403040a020403040104014330030154090153514c55736572020102010401433103040403040a02040304010401"
    "4331030154090153514c55736572020102010401433203040403040a020403040104014332030154090153514c55736572020102010401"
    "433303040403040a020403040104014333030154090153514c55736572020102010401433403040403040a020403040104014334030154"
    "090153514c55736572020102010401433503040403040a020403040104014335030154090153514c557365720201020104014336030404"
    "03040a020403040104014336030154090153514c55736572020102010401433703040403040a020403040104014337030154090153514c"
    "55736572020102010401433803040403040a020403040104014338030154090153514c55736572020102010401433903040403040a0204"
    "03040104014339030154090153514c557365720201020102040204";

bool sendMessage(int fd, int seq, int status, const std::vector<unsigned char>& body) {
    unsigned char header[14] = {};
    const int length = static_cast<int>(body.size());
    std::memcpy(header, &length, 4);
    std::memcpy(header + 4, &seq, 4);
    header[12] = static_cast<unsigned char>(status & 0xFF);
    header[13] = static_cast<unsigned char>((status >> 8) & 0xFF);
    std::vector<unsigned char> m(header, header + 14);
    m.insert(m.end(), body.begin(), body.end());
    return exactly(fd, m.data(), m.size(), true);
}

// One block: kRowsPerBlock rows of kColumns small integers.
std::vector<unsigned char> blockBody() {
    ListWriter w(Unicode, false);
    for (int r = 0; r < kRowsPerBlock; ++r)
        for (int c = 0; c < kColumns; ++c) w.set(static_cast<long>((r * kColumns + c) % 100 + 1));
    return std::vector<unsigned char>(w.getBuffer(), w.getBuffer() + w.getOffset());
}

// Answers the handshake, the login, "PP", and every "PQ" / "FD" with the
// next block of the result (status 100 on the last), until "DC"; in raw
// mode it sends kBlocks blocks for every request.
class Peer : public zorvo_bench::LoopbackPeer {
public:
    Peer(bool raw, int delayMicros)
        : LoopbackPeer([raw, delayMicros](int fd) {
              const std::vector<unsigned char> block = blockBody(), login = fromHex(kLoginReply),
                                               prepare = fromHex(kPrepareReply), handshake = {0x45, 0, 3, 0};
              unsigned char header[14];
              std::vector<unsigned char> body;
              int sent = 0;
              while (exactly(fd, header, sizeof header, false)) {
                  int length = 0, seq = 0;
                  std::memcpy(&length, header, 4);
                  std::memcpy(&seq, header + 4, 4);
                  body.resize(static_cast<size_t>(length));
                  if (length > 0 && !exactly(fd, body.data(), body.size(), false)) break;
                  const std::string type(reinterpret_cast<char*>(header + 12), 2);
                  bool ok = true;
                  if (raw) {
                      for (int b = 0; b < kBlocks && ok; ++b) ok = sendMessage(fd, seq, b + 1 == kBlocks ? 100 : 0, block);
                  } else if (type == "HS") {
                      ok = sendMessage(fd, seq, 0, handshake);
                  } else if (type == "CN") {
                      ok = sendMessage(fd, seq, 0, login);
                  } else if (type == "PP") {
                      ok = sendMessage(fd, seq, 0, prepare);
                  } else if (type == "PQ" || type == "FD") {
                      if (type == "PQ") sent = 0;
                      if (delayMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
                      ++sent;
                      ok = sendMessage(fd, seq, sent == kBlocks ? 100 : 0, block);
                  } else {
                      break;  // "DC"
                  }
                  if (!ok) break;
              }
          }) {}
};

struct Release {
    void operator()(CoreObject* o) const { o->decrement_reference_count(); }
};

void CursorFetchall(benchmark::State& state) {
    Peer peer(false, static_cast<int>(state.range(0)));
    std::unique_ptr<Connection, Release> connection(Connection::createConnection());
    connection->connect(L"127.0.0.1", peer.port(), L"USER", L"_SYSTEM", L"SYS", 10, false, L"", nullptr, true, 0,
                        L"");
    std::unique_ptr<Cursor, Release> cursor(new Cursor(connection.get()));
    std::unique_ptr<Variable> args(Variable::new_array(2));
    args->set_array_item(0, Variable::new_string(L"SELECT * FROM T"));
    args->set_array_item(1, Variable::new_array(0));
    for (auto _ : state) {
        std::unique_ptr<Variable> n(cursor->execute(args.get()));
        std::unique_ptr<Variable> rows(cursor->fetchall());
        // What a binding reads: every row an ARRAY of its ten values.
        const Variable* last = rows->get_array_item(static_cast<size_t>(kRows) - 1);
        if (rows->get_length() != static_cast<size_t>(kRows) || last == nullptr || last->get_length() != kColumns ||
            last->get_array_item(kColumns - 1)->get_int64() != ((kRowsPerBlock - 1) * kColumns + kColumns - 1) % 100 + 1) {
            state.SkipWithError("wrong rows");
            break;
        }
    }
    state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
    cursor.reset();
    connection->disconnect();
}

void RawBlocksFloor(benchmark::State& state) {
    Peer peer(true, 0);
    const int fd = zorvo_bench::connectLoopback(peer.port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    unsigned char request[14] = {};
    request[12] = 'F';
    request[13] = 'D';
    std::vector<unsigned char> body;
    for (auto _ : state) {
        exactly(fd, request, sizeof request, true);
        size_t items = 0;
        for (int b = 0; b < kBlocks; ++b) {
            unsigned char header[14];
            int length = 0;
            if (!exactly(fd, header, sizeof header, false)) break;
            std::memcpy(&length, header, 4);
            body.resize(static_cast<size_t>(length));
            exactly(fd, body.data(), body.size(), false);
            ListItem item(body.data(), body.size());
            while (item.hasNext()) {
                DBList::getListElement(&item);
                ++items;
            }
        }
        if (items != static_cast<size_t>(kRows) * kColumns) {
            state.SkipWithError("items missed");
            break;
        }
    }
    state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
    ::close(fd);
}

}  // namespace

BENCHMARK(CursorFetchall)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawBlocksFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
